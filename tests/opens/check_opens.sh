#!/usr/bin/env bash
# Every file a library takes from outside is opened through
# include/korva/safe_open.h. This lists every other open in the libraries'
# sources and shared headers (tests, fuzz targets, tools and stand-ins
# aside; the helper itself and the tests' support too) and fails on any
# that allowed.txt does not name with its reason; an entry that no longer
# matches anything fails too, so the list stays true.
# usage: check_opens.sh <repository root>
set -u
root=${1:?repository root}
cd "$root" || exit 2
allowed="tests/opens/allowed.txt"

# Calls that open a path: the C library's and the streams of the C++ one.
# Member calls (x.open(), p->open()) are the stream classes' own and are
# caught by their type names instead.
pattern='(^|[^.>_A-Za-z0-9])(std::|::)?(fopen|fopen64|freopen|open|open64|openat|creat)[[:space:]]*\(|std::(i|o)?fstream|std::filebuf'

found=$(find common billing cardsvc serproto rating srcommon cardprobe include/korva \
          -path '*/tests' -prune -o -path 'cardsvc/testkeys' -prune -o \
          -path include/korva/safe_open.h -prune -o -path include/korva/test_support.h -prune -o \
          -type f \( -name '*.c' -o -name '*.cc' -o -name '*.cpp' -o -name '*.h' -o -name '*.hpp' \) -print |
        sort | while read -r f; do
          # Comments are not calls: drop what follows // before looking.
          sed -e 's#//.*$##' "$f" | grep -nE "$pattern" | sed "s#^#$f:#"
        done)

status=0
while IFS= read -r hit; do
  [ -n "$hit" ] || continue
  file=${hit%%:*}
  line=${hit#*:}
  line=${line#*:}
  ok=0
  while IFS='|' read -r afile afragment areason; do
    case "$afile" in ''|'#'*) continue ;; esac
    if [ "$afile" = "$file" ] && [[ "$line" == *"$afragment"* ]]; then ok=1; break; fi
  done < "$allowed"
  if [ $ok = 0 ]; then
    echo "opened outside the shared helper: $hit"
    status=1
  fi
done <<< "$found"

while IFS='|' read -r afile afragment areason; do
  case "$afile" in ''|'#'*) continue ;; esac
  if [ -z "$areason" ]; then
    echo "allowed without a reason: $afile|$afragment"
    status=1
  fi
  if ! grep -qF -- "$afragment" "$afile" 2>/dev/null; then
    echo "allowed but no longer there: $afile|$afragment"
    status=1
  fi
done < "$allowed"

[ $status = 0 ] && echo "every outside file of the libraries is opened through include/korva/safe_open.h"
exit $status
