#!/usr/bin/env bash
# Fails, naming each file, when a tracked C++ file does not match the committed .clang-format.
#   tools/check-format.sh [TREE]    the .cpp and .hpp files git tracks in TREE (default: this
#                                   checkout); outside a git checkout, every such file below TREE
# CLANG_FORMAT names the formatter (default: clang-format-14, else clang-format). The tree's layout
# is that of Debian's clang-format 14, which tools/install-deps.sh installs; another version may
# lay some lines out differently.
set -euo pipefail

tree="${1:-$(dirname "$0")/..}"
cd "$tree"

formatter="${CLANG_FORMAT:-}"
if [ -z "$formatter" ]; then
  formatter="$(command -v clang-format-14 || command -v clang-format || true)"
fi
if [ -z "$formatter" ]; then
  echo "check-format: no clang-format found; tools/install-deps.sh installs it" >&2
  exit 2
fi

list_files() {
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -z -- '*.cpp' '*.hpp'
  else
    find . -path ./build -prune -o \( -name '*.cpp' -o -name '*.hpp' \) -type f -print0
  fi
}

# The files in batches, several batches at once; the formatter names each place that differs.
report="$(mktemp)"
trap 'rm -f "$report"' EXIT
status=0
list_files | xargs -0 -r -n 64 -P "$(nproc)" "$formatter" --dry-run --Werror >"$report" 2>&1 ||
  status=$?
unformatted="$(sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p' \
  "$report" | sort -u)"

if [ -n "$unformatted" ]; then
  echo "These files do not match .clang-format ($("$formatter" --version)):" >&2
  sed 's/^/  /' <<<"$unformatted" >&2
  echo "Format them with: $formatter -i FILE..." >&2
  exit 1
fi
if [ "$status" -ne 0 ]; then
  echo "check-format: $formatter failed:" >&2
  cat "$report" >&2
  exit 2
fi
