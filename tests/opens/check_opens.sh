#!/usr/bin/env bash
# Every file a library takes from outside is opened through
# include/korva/safe_open.h. This lists every other open in the libraries'
# sources and shared headers (tests, fuzz targets, tools and stand-ins
# aside; the helper itself and the tests' support too) and fails on any
# that allowed.txt does not name with its reason; an entry that no longer
# matches anything fails too, so the list stays true.
# usage: check_opens.sh <repository root>   (or a copy of its scanned folders
# and of tests/opens/allowed.txt)
set -u
here=$(cd "$(dirname "$0")" && pwd)
root=${1:?repository root}
cd "$root" || exit 2
allowed="tests/opens/allowed.txt"
[ -f "$allowed" ] || { echo "no $allowed in $root"; exit 2; }

# Every source file, whatever its extension (and the templates the build
# makes sources of, "<name>.h.in"); rating/tables/contract is the rating
# engines' shared test.
exts='c|cc|cp|cpp|cxx|c\+\+|h|hh|hp|hpp|hxx|h\+\+|ipp|inc|inl|tcc|tpp|txx|ixx|cppm|ccm|cxxm|i|ii'
mapfile -t files < <(find common billing cardsvc serproto rating srcommon cardprobe include/korva \
    -path '*/tests' -prune -o -path cardsvc/testkeys -prune -o -path rating/tables/contract -prune -o \
    -path include/korva/safe_open.h -prune -o -path include/korva/test_support.h -prune -o \
    -type f -print | grep -iE "\.($exts)(\.in)?\$" | sort)

# Every open in them (find_opens.pl says what it looks for and how).
found=$(perl "$here/find_opens.pl" "${files[@]}") || exit 2

status=0
while IFS= read -r hit; do
  [ -n "$hit" ] || continue
  file=${hit%%:*}
  line=${hit#*:}
  line=${line#*:}
  ok=0
  while IFS='|' read -r afile afragment areason; do
    case "$afile" in '' | '#'*) continue ;; esac
    if [ "$afile" = "$file" ] && [[ "$line" == *"$afragment"* ]]; then
      ok=1
      break
    fi
  done <"$allowed"
  if [ $ok = 0 ]; then
    echo "opened outside the shared helper: $hit"
    status=1
  fi
done <<<"$found"

while IFS='|' read -r afile afragment areason; do
  case "$afile" in '' | '#'*) continue ;; esac
  if [ -z "$areason" ]; then
    echo "allowed without a reason: $afile|$afragment"
    status=1
  fi
  if ! grep -qF -- "$afragment" "$afile" 2>/dev/null; then
    echo "allowed but no longer there: $afile|$afragment"
    status=1
  fi
done <"$allowed"

[ $status = 0 ] && echo "every outside file of the libraries is opened through include/korva/safe_open.h"
exit $status
