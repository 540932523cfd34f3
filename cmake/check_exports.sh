#!/bin/sh
# Compares a library's defined dynamic symbols with its exports.txt.
# usage: check_exports.sh <library> <exports.txt>
set -eu
lib=$1; list=$2
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
sed -e 's/#.*$//' -e 's/[[:space:]]//g' "$list" | grep -v '^$' | sort -u > "$tmp/want"
nm -D --defined-only "$lib" | awk 'NF >= 3 {print $3}' | sed 's/@.*$//' \
  | grep -Ev '^(_init|_fini|_edata|_end|__bss_start)$' | sort -u > "$tmp/have"
if ! cmp -s "$tmp/want" "$tmp/have"; then
  echo "exports of $lib differ from $list (< listed only, > exported only):"
  diff "$tmp/want" "$tmp/have" || true
  exit 1
fi
echo "$(wc -l < "$tmp/want") names exported as listed"
