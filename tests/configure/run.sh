#!/bin/sh
# Configures the tree as an installation would:
# - with the tests off and system directories outside the build tree, it
#   must not need GoogleTest and must not create the system directories;
# - the preset "install" keeps the system directories "/usr/local/korva/etc"
#   and "/usr/local/tremo/", builds no tests and makes no test key;
# - a build whose configuration directory lies in its own tree (the presets
#   of the tests and of the sample host) refuses to be installed.
# usage: run.sh <source dir>
set -eu
src=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAILED: $*"; exit 1; }

if ! cmake -S "$src" -B "$work/build" -DKORVA_BUILD_TESTS=OFF -DKORVA_BUILD_BENCH=OFF \
     -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
     -DKORVA_ETC_DIR="$work/system/etc" -DKORVA_TREMO_DIR="$work/system/tremo/" >"$work/log" 2>&1; then
  cat "$work/log"; fail "configuring without the tests"
fi
[ ! -e "$work/system" ] || fail "configuring created the system directories"
echo "configured without GoogleTest, no system directory created"

# The preset the README installs, its values read back from the cache.
if ! cmake -S "$src" --preset install -B "$work/install" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
     >"$work/log" 2>&1; then
  cat "$work/log"; fail "configuring with the preset install"
fi
value() { sed -n "s/^$1:[A-Z]*=//p" "$work/install/CMakeCache.txt"; }
# (a setting of type PATH may lose the directory's final '/')
[ "$(value KORVA_TREMO_DIR | sed 's|/$||')" = "/usr/local/tremo" ] \
  || fail "preset install: KORVA_TREMO_DIR is '$(value KORVA_TREMO_DIR)', not '/usr/local/tremo/'"
for setting in "KORVA_ETC_DIR /usr/local/korva/etc" \
               "KORVA_CARD_ACCRE_FILE /usr/local/korva/etc/zrmaccre.bin" "KORVA_BUILD_TESTS OFF"; do
  name=${setting%% *}; want=${setting#* }
  [ "$(value "$name")" = "$want" ] || fail "preset install: $name is '$(value "$name")', not '$want'"
done
for target in korva_test_signing_key cardsvc_test_keys billsvc_donnees_cle; do
  if cmake --build "$work/install" --target help | grep -q "^\.\.\. $target\$"; then
    fail "preset install: the build makes test keys (target $target)"
  fi
done
echo "preset install: system directories, no test, no test key"

# A build reading its configuration from its own tree is not installed.
if ! cmake -S "$src" -B "$work/intree" -DKORVA_BUILD_TESTS=OFF -DKORVA_BUILD_BENCH=OFF \
     -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
     -DKORVA_ETC_DIR="$work/intree/etc" -DKORVA_TREMO_DIR="$work/intree/tremo/" >"$work/log" 2>&1; then
  cat "$work/log"; fail "configuring with the directories in the build tree"
fi
if cmake --install "$work/intree" --prefix "$work/prefix" >"$work/log" 2>&1; then
  fail "a build with its configuration directory in its tree was installed"
fi
grep -q "preset 'install'" "$work/log" || { cat "$work/log"; fail "no reason given for the refusal"; }
[ -z "$(find "$work/prefix" -type f 2>/dev/null)" ] || fail "files installed before the refusal"
echo "a build configured for its own tree refuses to be installed"
