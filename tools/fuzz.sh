#!/usr/bin/env bash
# Fuzzing with libFuzzer (clang). The seed corpora are those the test build
# generated (run `bash tools/build.sh test` first).
#   tools/fuzz.sh build              build every target in build/fuzz
#   tools/fuzz.sh run NAME SECONDS   fuzz one target; findings in build/fuzz/findings/NAME
#   tools/fuzz.sh smoke SECONDS      fuzz every target for a few seconds (the test command)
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

case "${1:-}" in
  build) have_libfuzzer || { echo "clang with libFuzzer not installed: nothing to do"; exit 0; }; build ;;
  run) [ $# -eq 3 ] || { echo "usage: $0 run NAME SECONDS" >&2; exit 2; }; run "$2" "$3" ;;
  smoke)
    have_libfuzzer || { echo "clang with libFuzzer not installed: fuzzing skipped"; exit 0; }
    start=$SECONDS
    build
    echo "== fuzz build ($((SECONDS - start)) s)"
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
  *) echo "usage: $0 build | run NAME SECONDS | smoke [SECONDS]" >&2; exit 2 ;;
esac
