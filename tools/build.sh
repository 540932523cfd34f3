#!/usr/bin/env bash
# Installs what is missing, builds, and runs the sample host or every test.
# usage: tools/build.sh host | test        (run from anywhere, as root on Debian 12)
# KORVA_JOBS sets the number of build and test jobs (default: every processor).
set -euo pipefail
cd "$(dirname "$0")/.."
case "${1:-}" in
  host | test) ;;
  *) echo "usage: $0 host|test" >&2; exit 2 ;;
esac
jobs=${KORVA_JOBS:-$(nproc)}
case "$jobs" in
  '' | *[!0-9]* | 0) echo "KORVA_JOBS must be a positive number of jobs" >&2; exit 2 ;;
esac
export KORVA_JOBS=$jobs

# clang and its runtimes (libFuzzer, sanitizers: a recommendation of clang's,
# which --no-install-recommends leaves out) build the fuzz targets.
packages=(g++ cmake make pkg-config binutils libgtest-dev libgmock-dev libbenchmark-dev
          libssl-dev libmozjs-102-dev libncurses-dev tmux locales clang-format clang libclang-rt-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y --no-install-recommends "${missing[@]}"
fi

# Runs one step and says how long it took.
step() {
  local start=$SECONDS
  "$@"
  echo "== $* ($((SECONDS - start)) s)"
}

case "${1:-}" in
  host)
    cmake --preset release
    cmake --build --preset release -j "$jobs"
    ./build/release/bin/korva-host
    ;;
  test)
    # One format for every source (.clang-format).
    step bash tools/format.sh check
    step cmake --preset test
    step cmake --build --preset test -j "$jobs"
    step ctest --preset test -j "$jobs"
    # Some faults show only as released (optimised, no sanitizer runtime,
    # --as-needed links): the same tests again in that configuration (without
    # what only the sanitizer build needs: fuzz targets, benchmarks, the
    # installation test).
    step cmake --preset check
    step cmake --build --preset check -j "$jobs"
    step ctest --preset check -j "$jobs"
    # An abort request reaches the serial plug-in from another thread: the
    # plug-in and its abort tests under ThreadSanitizer (only them: the
    # presets keep the build and the run to the plug-in's driver tests).
    step cmake --preset tsan
    step cmake --build --preset tsan -j "$jobs"
    # ThreadSanitizer's runtime refuses some kernels' address randomisation:
    # its tests run with randomisation off for them alone.
    step setarch "$(uname -m)" -R ctest --preset tsan -j "$jobs"
    # Every fuzz target for a few seconds (clang): the first report of either
    # sanitizer fails the run.
    step bash tools/fuzz.sh smoke 5
    ;;
  *)
    echo "usage: $0 host|test" >&2
    exit 2
    ;;
esac
