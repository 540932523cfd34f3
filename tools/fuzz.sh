#!/usr/bin/env bash
# Fuzzing with libFuzzer (clang). The seed corpora are those the test build
# generated (run `bash tools/build.sh test` first).
#   tools/fuzz.sh build              build every target in build/fuzz
#   tools/fuzz.sh run NAME SECONDS   fuzz one target; findings in build/fuzz/findings/NAME
#   tools/fuzz.sh smoke SECONDS      fuzz every target for a few seconds (the test command)
#   tools/fuzz.sh check-report       a failed check of the billing targets is reported (smoke runs it)
# Exits 0 without doing anything when clang or its libFuzzer is not installed.
# The targets stop at the first report of AddressSanitizer or
# UndefinedBehaviorSanitizer (the build does not recover), which fails the
# run and keeps the input in the findings. KORVA_JOBS sets the build's jobs.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

have_libfuzzer() {
  command -v clang++ >/dev/null 2>&1 || return 1
  echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' \
    | clang++ -x c++ -fsanitize=fuzzer -o /dev/null - >/dev/null 2>&1
}

build() {
  cmake -S . -B build/fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVA_FUZZ_ENGINE=libfuzzer -DKORVA_BUILD_TESTS=OFF \
    -DKORVA_BUILD_BENCH=OFF -DKORVA_ETC_DIR="$root/build/fuzz/etc" -DKORVA_TREMO_DIR="$root/build/fuzz/tremo/" >/dev/null
  cmake --build build/fuzz --target korva_fuzzers -j "${KORVA_JOBS:-$(nproc)}"
}

run() {
  local name=$1 seconds=$2
  local list=build/test/fuzz/$name.corpus
  [ -f "$list" ] || { echo "no corpus list $list (run the test build first)" >&2; exit 2; }
  local work=build/fuzz/work/$name findings=build/fuzz/findings/$name
  mkdir -p "$work" "$findings"
  # Corpus directories that hold nothing yet (no crash input committed) are left out.
  seeds=()
  while IFS= read -r d; do [ -n "$d" ] && [ -e "$d" ] && seeds+=("$d"); done < "$list"
  LD_LIBRARY_PATH="$root/build/fuzz/lib" ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "build/fuzz/bin/fuzz_$name" -max_total_time="$seconds" -artifact_prefix="$findings/" -print_final_stats=1 \
    "$work" "${seeds[@]}"
}

# A failed check of the billing dialogue targets, which run with the script
# engine's signal handlers installed: fuzz_billsvc_check_report (built with
# them, fuzz/billing/check_report.cpp) fed the input that fails its check
# must stop with a report that names the check, and keep the input.
check_report() {
  local bin=build/fuzz/bin/fuzz_billsvc_check_report
  [ -x "$bin" ] || { echo "no $bin: the billing dialogue targets were not built"; return 0; }
  local tmp status=0
  tmp=$(mktemp -d)
  mkdir "$tmp/corpus" "$tmp/findings"
  printf '8642        ' >"$tmp/corpus/code"
  LD_LIBRARY_PATH="$root/build/fuzz/lib" ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$bin" -max_total_time=60 -artifact_prefix="$tmp/findings/" "$tmp/corpus" >"$tmp/log" 2>&1 || status=$?
  local kept=0 f
  for f in "$tmp"/findings/*; do [ -f "$f" ] && cmp -s "$f" "$tmp/corpus/code" && kept=1; done
  local fault=""
  [ "$status" -ne 0 ] || fault="the run went on past the failed check"
  grep -q 'billfuzz: check failed: !holds_code' "$tmp/log" || fault="${fault:-the report does not name the check}"
  [ "$kept" -eq 1 ] || fault="${fault:-the input was not kept}"
  if [ -n "$fault" ]; then
    tail -40 "$tmp/log"
    echo "billing check report: $fault (exit status $status)"
    rm -rf "$tmp"
    return 1
  fi
  echo "billing check report: named, input kept (exit status $status)"
  rm -rf "$tmp"
}

case "${1:-}" in
  build) have_libfuzzer || { echo "clang with libFuzzer not installed: nothing to do"; exit 0; }; build ;;
  check-report) check_report ;;
  run) [ $# -eq 3 ] || { echo "usage: $0 run NAME SECONDS" >&2; exit 2; }; run "$2" "$3" ;;
  smoke)
    have_libfuzzer || { echo "clang with libFuzzer not installed: fuzzing skipped"; exit 0; }
    start=$SECONDS
    build
    echo "== fuzz build ($((SECONDS - start)) s)"
    check_report
    start=$SECONDS
    count=0
    for list in build/test/fuzz/*.corpus; do
      [ -e "$list" ] || continue
      name=$(basename "$list" .corpus)
      echo "== fuzz $name (${2:-5} s)"
      run "$name" "${2:-5}" >"build/fuzz/$name.log" 2>&1 || { tail -40 "build/fuzz/$name.log"; exit 1; }
      grep -E 'stat::number_of_executed_units' "build/fuzz/$name.log" || true
      count=$((count + 1))
    done
    echo "== $count targets fuzzed ($((SECONDS - start)) s)"
    ;;
  *) echo "usage: $0 build | run NAME SECONDS | smoke [SECONDS] | check-report" >&2; exit 2 ;;
esac
