#!/bin/sh
# Each library given binds its calls to its own functions to itself: none of
# its dynamic relocations (PLT slots, GOT entries) names a function that the
# library itself defines, so that no other object's function of the same
# name can take its place.
# usage: check_self_binding.sh <library>...
set -eu
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
status=0
for lib in "$@"; do
  readelf -W --dyn-syms "$lib" | awk '$4 == "FUNC" && $7 != "UND" {sub(/@.*/, "", $8); print $8}' \
    | sort -u >"$tmp/defined"
  readelf -W -r "$lib" | awk '$3 ~ /^R_X86_64_(JUMP_SLOT|GLOB_DAT|64)$/ && NF >= 5 {sub(/@.*/, "", $5); print $5}' \
    | sort -u >"$tmp/relocated"
  comm -12 "$tmp/defined" "$tmp/relocated" >"$tmp/both"
  if [ -s "$tmp/both" ]; then
    echo "$(basename "$lib"): $(wc -l <"$tmp/both") of its own functions reached through the dynamic linker:"
    head -20 "$tmp/both" | sed 's/^/  /'
    status=1
  else
    echo "$(basename "$lib"): $(wc -l <"$tmp/defined") functions, all bound to itself"
  fi
done
exit $status
