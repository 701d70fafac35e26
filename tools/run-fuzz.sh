#!/usr/bin/env bash
# Runs one in-process libFuzzer target of the fuzz preset for a while (developer tool).
#   tools/run-fuzz.sh TARGET SECONDS [libFuzzer options...]
# TARGET is json_reader, live_event, handshake, command (nimb-protocol), input_decoder (nimb-term), or
# one of the client's: keybindings, history_projection, markdown, preferences, event_projection.
# Builds the target when needed (clang 16, libc++, ASan + UBSan: `tools/install-deps.sh --fuzz`
# installs the toolchain), seeds a writable copy of its committed corpus in
# build/fuzz-out/<target>/corpus, and leaves crashes, leaks and timeouts in build/fuzz-out/<target>/
# with the run's log. The committed corpus is only read: a finding worth keeping is minimised
# (-minimize_crash=1) and copied in by hand.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  echo "usage: $0 TARGET SECONDS [libFuzzer options...] (targets: see the head of this script)" >&2
  exit 2
}
[ $# -ge 2 ] || usage
target=$1
seconds=$2
shift 2
[[ "$seconds" =~ ^[0-9]+$ ]] || usage

case "$target" in
  json_reader | live_event | handshake | command)
    component=nimb-protocol corpus=nimb-protocol/fuzz/corpus/$target dict=nimb-protocol/fuzz/protocol.dict ;;
  input_decoder)
    component=nimb-term corpus=nimb-term/fuzz/corpus dict=nimb-term/fuzz/input_decoder.dict ;;
  keybindings | history_projection | markdown | preferences)
    component=nimb-tui corpus=nimb-tui/fuzz/corpus/$target dict=nimb-tui/fuzz/$target.dict ;;
  event_projection)
    component=nimb-tui corpus=nimb-tui/fuzz/corpus/$target dict=nimb-protocol/fuzz/protocol.dict ;;
  *) usage ;;
esac

# Runs of several targets side by side share the build tree: one builds at a time.
mkdir -p build
(
  flock 9
  if [ ! -f build/fuzz/CMakeCache.txt ]; then
    cmake --preset fuzz >/dev/null
  fi
  cmake --build --preset fuzz -j "${JOBS:-$(nproc)}" --target "fuzz_$target"
) 9>build/fuzz.lock

out=build/fuzz-out/$target
mkdir -p "$out/corpus"
find "$corpus" -type f -exec cp -n -t "$out/corpus" {} +

# Sanitizer reports stop the run with a stack; an input that takes seconds is a hang worth keeping.
UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1} \
  "build/fuzz/$component/fuzz_$target" "$out/corpus" -dict="$dict" -max_total_time="$seconds" \
  -timeout=10 -artifact_prefix="$out/" -print_final_stats=1 "$@" 2>&1 | tee "$out/fuzz.log"
