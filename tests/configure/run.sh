#!/bin/sh
# Configures the tree as an installation would (tests off, system directories
# outside the build tree): it must not need GoogleTest and must not create the
# system directories while configuring.
# usage: run.sh <source dir>
set -eu
src=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if ! cmake -S "$src" -B "$work/build" -DKORVA_BUILD_TESTS=OFF -DKORVA_BUILD_BENCH=OFF \
     -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
     -DKORVA_ETC_DIR="$work/system/etc" -DKORVA_TREMO_DIR="$work/system/tremo/" >"$work/log" 2>&1; then
  cat "$work/log"; echo "configuring without the tests failed"; exit 1
fi
if [ -e "$work/system" ]; then
  echo "configuring created the system directories"; exit 1
fi
echo "configured without GoogleTest, no system directory created"
