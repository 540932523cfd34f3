#!/bin/sh
# Configures the tree as an installation would:
# - with the tests off and system directories outside the build tree, it
#   must not need GoogleTest and must not create the system directories;
# - the preset "install" keeps the system directories "/usr/local/korva/etc"
#   and "/usr/local/tremo/", builds no tests and makes no test key;
# - a build with any compiled path (configuration directory, authority-key
#   file, reader manager directory) in its own tree or in the checkout (the
#   presets of the tests and of the sample host), reached through a link or
#   not, made yet or not, refuses to be installed, configured so at first or
#   again later; the key file follows the configuration directory unless set
#   on its own.
# usage: run.sh <source dir>
set -eu
src=$(cd "$1" && pwd)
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
in_tree() {  # cmake arguments: the build $work/intree configured (again) with them
  cmake -S "$src" -B "$work/intree" "$@" >"$work/log" 2>&1 || { cat "$work/log"; fail "configuring with $*"; }
}
refused() {  # what the refusal must name, then why the build is refused
  rm -rf "$work/prefix"
  if cmake --install "$work/intree" --prefix "$work/prefix" >"$work/log" 2>&1; then
    fail "installed, though $2"
  fi
  # (the message is wrapped at spaces)
  tr '\n' ' ' <"$work/log" | tr -s ' ' >"$work/joined"
  grep -q "preset 'install'" "$work/joined" || { cat "$work/log"; fail "no reason given for the refusal ($2)"; }
  grep -qF "$1" "$work/joined" || { cat "$work/log"; fail "the refusal does not name $1 ($2)"; }
  [ -z "$(find "$work/prefix" -type f 2>/dev/null)" ] || fail "files installed before the refusal ($2)"
}
# The authority-key file compiled into libcardsvc, in the cache and in the
# library's compile command.
key_file() {
  cached=$(sed -n 's/^KORVA_CARD_ACCRE_FILE:[A-Z]*=//p' "$work/intree/CMakeCache.txt")
  compiled=$(grep -o 'KORVA_CARD_ACCRE_FILE=[^ ]*' "$work/intree/compile_commands.json" | tr -d '\\"' | sort -u)
  [ "$cached" = "$1" ] || fail "$2: the key file is '$cached', not '$1'"
  [ "$compiled" = "KORVA_CARD_ACCRE_FILE=$1" ] || fail "$2: libcardsvc is compiled with '$compiled', not '$1'"
}
in_tree -DKORVA_BUILD_TESTS=OFF -DKORVA_BUILD_BENCH=OFF -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
  -DKORVA_ETC_DIR="$work/intree/etc" -DKORVA_TREMO_DIR="$work/intree/tremo/"
refused "$work/intree/etc" "its configuration directory is in its tree"
echo "a build configured for its own tree refuses to be installed"

# Configured again for the system directories, it reads the authorities' keys
# there, not the test keys of its tree.
in_tree -DKORVA_ETC_DIR=/usr/local/korva/etc -DKORVA_TREMO_DIR=/usr/local/tremo/
key_file /usr/local/korva/etc/zrmaccre.bin "reconfigured for the system directories"
echo "reconfigured for the system directories, the key file follows the configuration directory"

# Each compiled path alone in the build tree, or in the checkout (another
# build's tree), is refused; a key file set on its own stays where it is set.
in_tree -DKORVA_CARD_ACCRE_FILE="$work/intree/keys/zrmaccre.bin"
key_file "$work/intree/keys/zrmaccre.bin" "key file set on its own"
refused "$work/intree/keys/zrmaccre.bin" "its authority-key file is in its tree"
in_tree -DKORVA_ETC_DIR=/opt/korva/etc
key_file "$work/intree/keys/zrmaccre.bin" "configuration directory changed after the key file was set"
refused "$work/intree/keys/zrmaccre.bin" "its authority-key file is in its tree (set before)"
# (a relative path given without its type is taken from where cmake runs)
(cd "$work/intree" && in_tree -DKORVA_CARD_ACCRE_FILE=keys/relative.bin)
key_file "$work/intree/keys/relative.bin" "key file given as a relative path"
refused "$work/intree/keys/relative.bin" "its authority-key file is in its tree (given relative)"
in_tree -DKORVA_CARD_ACCRE_FILE=/opt/korva/keys/zrmaccre.bin -DKORVA_TREMO_DIR="$work/intree/tremo/"
refused "$work/intree/tremo" "its reader manager directory is in its tree"
in_tree -DKORVA_TREMO_DIR="$src/build/test/tremo/"
refused "$src/build/test/tremo" "its reader manager directory is in the checkout"
ln -s "$work/intree" "$work/link"
in_tree -DKORVA_TREMO_DIR=/usr/local/tremo/ -DKORVA_ETC_DIR="$work/link/etc"
refused "$work/link/etc" "its configuration directory is in its tree (through a link)"
# A path not made yet is resolved through its longest part that exists: a
# link into the checkout, then directories still to make.
ln -s "$src" "$work/checkout"
notyet="$work/checkout/build/notyet-$$/etc"
[ ! -e "$src/build/notyet-$$" ] || fail "$src/build/notyet-$$ is there already"
in_tree -DKORVA_ETC_DIR="$notyet"
[ ! -e "$src/build/notyet-$$" ] || fail "configuring created $notyet"
refused "$notyet" "its configuration directory is in the checkout (through a link, not made yet)"
in_tree -DKORVA_ETC_DIR=/usr/local/korva/etc -DKORVA_TREMO_DIR="$work/link/notyet/tremo/"
refused "$work/link/notyet/tremo" "its reader manager directory is in its tree (through a link, not made yet)"
ln -s "$src/build/notyet-$$" "$work/dangling"
in_tree -DKORVA_TREMO_DIR=/usr/local/tremo/ -DKORVA_ETC_DIR="$work/dangling/etc"
refused "$work/dangling/etc" "its configuration directory is in the checkout (through a link to what is not made yet)"
echo "a build with any compiled path in its tree or the checkout refuses to be installed"
