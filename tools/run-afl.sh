#!/usr/bin/env bash
# Fuzzes the protocol targets with AFL++ for a while each (developer tool; needs `apt-get install afl++`).
#   tools/run-afl.sh [seconds-per-target]       default 300
# Builds every target under build/afl with afl-g++ (the assembler instrumentation: Debian's GCC plugin
# refuses the patched compiler) and the stdin driver of fuzz/fuzz_replay_main.cpp, seeds it from its
# committed corpus (nimb-protocol/fuzz/corpus/<target>), and leaves findings in build/afl/out/<target>.
# Inputs worth keeping are minimised with afl-cmin and copied into the committed corpus by hand.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-300}
out=build/afl
mkdir -p "$out/out"

cmake -S . -B "$out/lib" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNIMB_BUILD_TESTS=OFF \
  -DNIMB_COMPONENTS=nimb-protocol -DCMAKE_CXX_COMPILER=afl-g++ -DCMAKE_C_COMPILER=afl-gcc >/dev/null
cmake --build "$out/lib" --target nimb_protocol >/dev/null

includes="-Inimb-protocol/include -I$out/lib/nimb-protocol/wire_model/include -Ifuzz"
libs="$out/lib/nimb-protocol/libnimb_protocol.a $(pkg-config --libs libpcre2-8)"
for target in json_reader live_event handshake command; do
  # One input per process through the stdin driver: the assembler instrumentation brings its own fork
  # server, which knows no persistent mode, so AFL's persistent driver would wait forever in SIGSTOP.
  afl-g++ -std=c++23 -O2 -g $includes "nimb-protocol/fuzz/${target}_fuzz.cpp" fuzz/fuzz_replay_main.cpp \
    $libs -o "$out/${target}_fuzz"
  rm -rf "$out/out/$target"
  AFL_SKIP_CPUFREQ=1 AFL_I_DONT_CARE_ABOUT_MISSING_CRASHES=1 AFL_NO_UI=1 \
    timeout --preserve-status "$seconds" afl-fuzz -i "nimb-protocol/fuzz/corpus/$target" \
    -o "$out/out/$target" -m none -t 2000 -- "$out/${target}_fuzz" >"$out/${target}.log" 2>&1 || true
  crashes=$(ls "$out/out/$target/default/crashes" 2>/dev/null | grep -c '^id:' || true)
  hangs=$(ls "$out/out/$target/default/hangs" 2>/dev/null | grep -c '^id:' || true)
  execs=$(awk '/^execs_done/ {print $3}' "$out/out/$target/default/fuzzer_stats" 2>/dev/null || true)
  echo "$target: ${execs:-0} executions, $crashes crashes, $hangs hangs"
done
