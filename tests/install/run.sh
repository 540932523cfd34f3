#!/bin/sh
# Installs the build into a temporary prefix, then builds the tiny host
# against that installation twice (pkg-config, then find_package) and runs it.
# usage: run.sh <build dir> <source dir of this test> [extra C flags]
set -eu
build=$1; here=$2; extra=${3:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(dirname "$(find "$prefix" -name korva-commod.pc)")/..
# The platform's own libraries (stand-ins here) are found beside the build.
export LD_LIBRARY_PATH="$libdir:$build/lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"

echo "== pkg-config"
export PKG_CONFIG_PATH="$libdir/pkgconfig"
for pc in commod billsvc cardsvc serproto rateu rate rater rate4 tarifref; do
  pkg-config --exists "korva-$pc" || { echo "korva-$pc.pc missing"; exit 1; }
done
# shellcheck disable=SC2046,SC2086
${CC:-cc} -std=c11 -Wall -Wextra -Werror $extra -o "$work/host-pc" "$here/host.c" \
  $(pkg-config --cflags --libs korva-commod korva-cardsvc korva-billsvc korva-tarifref korva-rate)
"$work/host-pc"

echo "== find_package"
mkdir "$work/proj"
cp "$here/host.c" "$work/proj/host.c"
cp "$here/CMakeLists.txt.in" "$work/proj/CMakeLists.txt"
cmake -S "$work/proj" -B "$work/proj/build" -DCMAKE_PREFIX_PATH="$prefix" \
      -DCMAKE_C_FLAGS="$extra" >/dev/null
cmake --build "$work/proj/build" >/dev/null
"$work/proj/build/host"
