#!/usr/bin/env bash
# Installs what is missing, builds, and runs the sample host or every test.
# usage: tools/build.sh host | test        (run from anywhere, as root on Debian 12)
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(g++ cmake make pkg-config binutils libgtest-dev libgmock-dev libbenchmark-dev
          libssl-dev libmozjs-102-dev libncurses-dev tmux locales clang-format)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y --no-install-recommends "${missing[@]}"
fi

jobs=$(nproc)
case "${1:-}" in
  host)
    cmake --preset release
    cmake --build --preset release -j "$jobs"
    ./build/release/bin/korva-host
    ;;
  test)
    # One format for every source (.clang-format).
    bash tools/format.sh check
    cmake --preset test
    cmake --build --preset test -j "$jobs"
    ctest --preset test -j "$jobs"
    # Some faults show only as released (optimised, no sanitizer runtime,
    # --as-needed links): the same tests again in that configuration.
    cmake --preset check
    cmake --build --preset check -j "$jobs"
    ctest --preset check -j "$jobs"
    bash tools/fuzz.sh smoke 5
    ;;
  *)
    echo "usage: $0 host|test" >&2
    exit 2
    ;;
esac
