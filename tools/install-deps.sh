#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the benchmarks need. Idempotent: it asks apt
# only for what is missing, and runs `apt-get update` at most once.
#   tools/install-deps.sh           what `make test` needs
#   tools/install-deps.sh --fuzz    that, and the toolchain of the fuzz preset
#   tools/install-deps.sh --lint    that, and the clang-tidy of `make lint`
set -euo pipefail

fuzz=0
lint=0
for arg in "$@"; do
  case "$arg" in
    --fuzz) fuzz=1 ;;
    --lint) lint=1 ;;
    *) echo "usage: $0 [--fuzz] [--lint]" >&2; exit 2 ;;
  esac
done

packages=(
  build-essential cmake ninja-build pkg-config git
  nlohmann-json3-dev libpcre2-dev libutf8proc-dev
  libcmark-gfm-dev libcmark-gfm-extensions-dev cmark-gfm libssl-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  python3 python3-dev python3-jsonschema
  libvterm-dev libicu-dev tmux
  libxcb1-dev xvfb
  clang-format
)
if [ "$fuzz" -eq 1 ]; then
  # clang 16 with libc++ (which has <expected>); libclang-rt-16-dev holds the libFuzzer engine and
  # the sanitizer runtimes that -fsanitize=fuzzer,address,undefined links.
  packages+=(clang-16 libc++-16-dev libc++abi-16-dev libclang-rt-16-dev)
fi
if [ "$lint" -eq 1 ]; then
  # clang-tidy 14, the Debian default, cannot parse the C++23 of these sources, and clang 16 does not
  # see libstdc++'s <expected>; 19 reads them as GCC compiles them.
  packages+=(clang-tidy-19)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -eq 0 ]; then
  exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
