#!/usr/bin/env bash
# Checks (default) or applies the tree's format (.clang-format) on every
# tracked C and C++ source.
# usage: tools/format.sh [check|fix]
set -euo pipefail
cd "$(dirname "$0")/.."
format=${CLANG_FORMAT:-clang-format}
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files '*.c' '*.cpp' '*.h' '*.hpp' '*.cc')
else
  mapfile -t files < <(find . -path ./build -prune -o -type f \( -name '*.c' -o -name '*.cpp' -o -name '*.h' \
                       -o -name '*.hpp' -o -name '*.cc' \) -print)
fi
case "${1:-check}" in
  check) "$format" --dry-run -Werror "${files[@]}" ;;
  fix) "$format" -i "${files[@]}" ;;
  *) echo "usage: $0 [check|fix]" >&2; exit 2 ;;
esac
