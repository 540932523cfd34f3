#!/bin/sh
# Builds a fuzz target with undefined behaviour using the fuzz build's
# compile and link flags and fuzzes it from a seed that reaches it: the run
# must stop at the report with a failure. Exits 77 (skipped) where clang has
# no libFuzzer.
# usage: run.sh <this test's sources> "<compile flags>" "<link flags>"
set -eu
here=$1; cflags=$2; lflags=$3
command -v clang++ >/dev/null 2>&1 || { echo "no clang++: skipped"; exit 77; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# shellcheck disable=SC2086
if ! clang++ $(echo "$cflags" | tr ';' ' ') -fsanitize=fuzzer -o "$tmp/target" "$here/ub_target.cpp" \
     $(echo "$lflags" | tr ';' ' ') 2>"$tmp/build.log"; then
  echo "clang++ cannot build a libFuzzer target: skipped"; cat "$tmp/build.log"; exit 77
fi
mkdir "$tmp/corpus" "$tmp/findings"
printf 'UB\001' >"$tmp/corpus/seed"
status=0
(cd "$tmp" && ASAN_OPTIONS=detect_leaks=0 ./target -runs=100 -artifact_prefix="$tmp/findings/" corpus) \
  >"$tmp/run.log" 2>&1 || status=$?
cat "$tmp/run.log" | grep -E 'runtime error|SUMMARY|Done|deadly' || true
if [ "$status" -eq 0 ]; then
  echo "the fuzz run went on past the undefined behaviour (exit status 0)"; exit 1
fi
grep -q 'runtime error: signed integer overflow' "$tmp/run.log" || { echo "no report of the overflow"; exit 1; }
[ -n "$(ls "$tmp/findings")" ] || { echo "no crash input kept"; exit 1; }
echo "the fuzz run stopped on the report (exit status $status) and kept its input"
