#!/bin/sh
# Compiles one public header alone as C11, warnings as errors.
# usage: check_c_header.sh <header> <include dir>...
set -eu
h=$1; shift
incs=""
for d in "$@"; do incs="$incs -I$d"; done
printf '#include "%s"\nint main(void) { return 0; }\n' "$h" | ${CC:-cc} -std=c11 -Wall -Wextra -Werror -pedantic $incs -x c -fsyntax-only -
echo "$h compiles as C11"
