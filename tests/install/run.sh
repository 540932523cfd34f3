#!/bin/sh
# The installation as a host developer meets it. Builds the tree as the
# README has it installed (preset "install"), its system directories moved to
# a folder of this test outside every build tree; installs it into a
# temporary prefix; checks that no installed file names a build tree or the
# source directory (the checkout) or holds a test key, and that the build
# wrote no test key; then builds a host against the prefix alone, with
# pkg-config and with find_package, and runs it with nothing of the build
# tree in its environment: the platform stand-ins it needs are copied into a
# folder of their own, the data files into the test's folder.
# usage: run.sh <source dir> <build dir of the tests> <this test's sources>
set -eu
src=$(cd "$1" && pwd); outer=$(cd "$2" && pwd); here=$(cd "$3" && pwd)
# The libraries of the build running the tests stay out of every step.
unset LD_LIBRARY_PATH
inner=$outer/install-test/build
# The system directories are compiled in: a fixed folder per build, so that a
# second run rebuilds only what changed.
system=/tmp/korva-install-$(printf '%s' "$outer" | cksum | cut -d' ' -f1)
work=$(mktemp -d /tmp/korva-install-work.XXXXXX)
trap 'rm -rf "$work" "$system"' EXIT
rm -rf "$system"
prefix=$work/prefix
fail() { echo "FAILED: $*"; exit 1; }

echo "== build for installation"
cmake -S "$src" --preset install -B "$inner" -DKORVA_ETC_DIR="$system/etc" \
      -DKORVA_TREMO_DIR="$system/tremo/" >"$work/configure.log" 2>&1 \
  || { cat "$work/configure.log"; fail "configure"; }
cmake --build "$inner" -j "${KORVA_JOBS:-4}" >"$work/build.log" 2>&1 || { tail -50 "$work/build.log"; fail "build"; }
keys=$(find "$inner" "$system" \( -name '*.pem' -o -name '*.key' -o -name '*.priv' -o -name 'zrmaccre.bin' \) \
       2>/dev/null || true)
[ -z "$keys" ] || fail "the build for installation made test keys: $keys"
cmake --install "$inner" --prefix "$prefix" >/dev/null

echo "== installed files"
libdir=$(dirname "$(find "$prefix" -name korva-commod.pc)")/..
libdir=$(cd "$libdir" && pwd)
for tree in "$outer" "$inner" "$src"; do
  found=$(grep -rlF "$tree" "$prefix" || true)
  [ -z "$found" ] || fail "installed files naming $tree: $found"
done
found=$(find "$prefix" \( -name '*.pem' -o -name '*.key' -o -name '*.priv' -o -name '*.bin' \) -print)
[ -z "$found" ] || fail "key files installed: $found"
# The test keys of the build running the tests, searched in every installed
# file: a base64 line of each PEM key, 32 bytes of each binary key, and the
# first modulus of the authorities' table. Binary bytes are searched in a
# hexadecimal dump of each installed file, made once.
find "$prefix" -type f >"$work/installed"
mkdir -p "$work/hex"
n=0
while read -r f; do
  n=$((n + 1))
  od -An -v -tx1 "$f" | tr -d ' \n' >"$work/hex/$n"
  echo "$f" >"$work/hex/$n.name"
done <"$work/installed"
holding() {  # hexadecimal needle: the installed files that hold it
  for h in "$work"/hex/*[0-9]; do
    if grep -qF "$1" "$h"; then cat "$h.name"; fi
  done
}
for k in $(find "$outer" -maxdepth 3 \( -name '*.pem' -o -name '*.key' -o -name '*.priv' \) \
             -not -path "$outer/install-test/*"); do
  if head -c 11 "$k" | grep -qF -- '-----BEGIN'; then
    line=$(sed -n 2p "$k")
    [ ${#line} -ge 32 ] || continue
    found=$(grep -rlF -e "$line" "$prefix" || true)
  else
    needle=$(od -An -v -tx1 -j16 -N32 "$k" | tr -d ' \n')
    [ ${#needle} -eq 64 ] || continue
    found=$(holding "$needle")
  fi
  [ -z "$found" ] || fail "installed files holding the test key $k: $found"
done
# The test build's private keys are its owner's only.
open=$(find "$outer" -maxdepth 3 \( -name '*.priv' -o -name '*.key' -o -path '*/cardsvc-test-keys/*' \) \
       -type f ! -perm 0600 -not -path "$outer/install-test/*")
[ -z "$open" ] || fail "test private keys readable by others: $open"
table=$(find "$outer/etc" -name zrmaccre.bin 2>/dev/null | head -1)
if [ -n "$table" ]; then
  modulus=$(od -An -v -tx1 -j3 -N32 "$table" | tr -d ' \n')
  found=$(holding "$modulus")
  [ -z "$found" ] || fail "installed files holding a test authority key: $found"
fi
# The libraries and the console read the system directories given to the
# build, nothing else.
grep -qF "$system/etc/zrmaccre.bin" "$libdir/libcardsvc.so" || fail "libcardsvc.so does not read $system/etc"
grep -qF "$system/tremo" "$prefix/bin/cardprobe" || fail "cardprobe does not read $system/tremo/"

echo "== platform stand-ins and data files"
platform=$work/platform
mkdir -p "$platform"
for f in "$inner"/lib/lib*.so; do
  [ -e "$libdir/$(basename "$f")" ] || cp "$f" "$platform/"
done
data=$work/data
mkdir -p "$data/billing" "$data/rating" "$data/referentiel" "$data/travail" "$system/etc" "$system/tremo"
for f in tablebin.qtb tablebin.nkl scripts.nkl tablebin.vor; do cp "$outer/billing-data/$f" "$data/billing/"; done
cp "$outer"/share/host/*.trq "$data/rating/"
cp "$outer/share/host/referentiel/tablebin.vkd" "$outer/share/host/referentiel/modifref.vkd" "$data/referentiel/"
cp "$src/platform/readersim/profiles/zrm-rev1.card" "$data/"
# The deployment's configuration: the verification key of the signed scripts
# and "korva.ini", owned by the running user and writable by no one else.
cp "$outer/billing-data/cle.pem" "$system/etc/cle-hote.pem"
cat >"$system/etc/korva.ini" <<EOF
[commun]
repertoiretravail=$data/travail
repertoiretable=$data/billing
clepublique=cle-hote.pem

[nkl]
repertoiretable=$data/billing
tempoexclusivite=0
repetitionexclusivite=1

[trq]
repertoiretable=$data/rating

[VKD]
repertoiretable=$data/referentiel
EOF
chmod 0644 "$system/etc/korva.ini" "$system/etc/cle-hote.pem"
printf '[Protocole1]\n' >"$data/protocole.ini"
run_env="PATH=/usr/bin:/bin LD_LIBRARY_PATH=$libdir:$platform KORVA_TREMO_SIM_CARD=$data/zrm-rev1.card"

echo "== the installed console finds its libraries in the prefix"
# shellcheck disable=SC2086
env -i LD_LIBRARY_PATH="$platform" ldd "$prefix/bin/cardprobe" >"$work/ldd" 2>&1 || true
if grep -q 'not found' "$work/ldd" || ! grep -q "libcardsvc.so => $prefix/" "$work/ldd"; then
  cat "$work/ldd"; fail "cardprobe does not find the installed libraries"
fi

echo "== pkg-config, no other .pc file in sight"
export PKG_CONFIG_LIBDIR="$libdir/pkgconfig"
export PKG_CONFIG_PATH=""
for pc in commod billsvc cardsvc serproto rateu rate rater rate4 tarifref; do
  pkg-config --exists --print-errors "korva-$pc" || fail "pkg-config korva-$pc"
done
# The link names the platform's libraries' folder, as the README says.
# shellcheck disable=SC2046
${CC:-cc} -std=c11 -Wall -Wextra -Werror -o "$work/host-pc" "$here/host.c" \
  $(pkg-config --cflags --libs korva-commod korva-billsvc korva-cardsvc korva-serproto korva-rate korva-tarifref) \
  -Wl,-rpath-link,"$platform" || fail "link with pkg-config"
# shellcheck disable=SC2086
(cd "$work" && env -i $run_env ./host-pc "$data/protocole.ini") || fail "host built with pkg-config"

echo "== find_package"
mkdir "$work/proj"
cp "$here/host.c" "$work/proj/host.c"
cp "$here/CMakeLists.txt.in" "$work/proj/CMakeLists.txt"
cmake -S "$work/proj" -B "$work/proj/build" -DCMAKE_PREFIX_PATH="$prefix" \
      -DCMAKE_EXE_LINKER_FLAGS="-Wl,-rpath-link,$platform" >"$work/proj.log" 2>&1 || { cat "$work/proj.log"; fail "find_package"; }
cmake --build "$work/proj/build" >"$work/proj.log" 2>&1 || { cat "$work/proj.log"; fail "link with find_package"; }
# shellcheck disable=SC2086
(cd "$work" && env -i $run_env "$work/proj/build/host" "$data/protocole.ini") || fail "host built with find_package"
echo "installation checked"
