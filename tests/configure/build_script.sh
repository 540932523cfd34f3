#!/bin/sh
# The test command's script (tools/build.sh) run in a copy of the tools
# folder with every program it calls replaced by one that notes its
# arguments: on a machine without any of its packages it installs clang and
# its runtimes with the rest, and KORVA_JOBS sets the jobs of every build and
# test step (the fuzz build reads it from the environment).
# usage: build_script.sh <source dir>
set -eu
src=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAILED: $*"; cat "$tmp/log" 2>/dev/null; exit 1; }
mkdir -p "$tmp/tree/tools" "$tmp/bin"
cp "$src/tools/build.sh" "$tmp/tree/tools/build.sh"
log=$tmp/log
for tool in cmake ctest apt-get; do
  printf '#!/bin/sh\necho "%s $*" >>"%s"\n' "$tool" "$log" >"$tmp/bin/$tool"
done
# No package installed.
printf '#!/bin/sh\nexit 1\n' >"$tmp/bin/dpkg-query"
printf '#!/bin/sh\necho "format.sh $*" >>"%s"\n' "$log" >"$tmp/tree/tools/format.sh"
printf '#!/bin/sh\necho "fuzz.sh $* jobs=${KORVA_JOBS:-unset}" >>"%s"\n' "$log" >"$tmp/tree/tools/fuzz.sh"
chmod +x "$tmp/bin/"*

PATH="$tmp/bin:$PATH" KORVA_JOBS=3 bash "$tmp/tree/tools/build.sh" test >"$tmp/out" 2>&1 || { cat "$tmp/out"; fail "build.sh test"; }
installed=$(grep '^apt-get install' "$log" || true)
for p in clang libclang-rt-dev clang-format g++ cmake; do
  echo "$installed" | tr ' ' '\n' | grep -qx "$p" || fail "package $p not installed"
done
grep -qx 'cmake --build --preset test -j 3' "$log" || fail "test build not given 3 jobs"
grep -qx 'ctest --preset test -j 3' "$log" || fail "tests not given 3 jobs"
grep -qx 'cmake --build --preset check -j 3' "$log" || fail "check build not given 3 jobs"
grep -qx 'ctest --preset check -j 3' "$log" || fail "check tests not given 3 jobs"
grep -qx 'cmake --build --preset tsan -j 3' "$log" || fail "ThreadSanitizer build not given 3 jobs"
grep -qx 'ctest --preset tsan -j 3' "$log" || fail "ThreadSanitizer tests not given 3 jobs"
grep -qx 'fuzz.sh smoke 5 jobs=3' "$log" || fail "fuzz build not given 3 jobs"

: >"$log"
if PATH="$tmp/bin:$PATH" KORVA_JOBS=many bash "$tmp/tree/tools/build.sh" test >"$tmp/out" 2>&1; then
  fail "KORVA_JOBS=many accepted"
fi
[ ! -s "$log" ] || fail "KORVA_JOBS=many: something ran before the refusal"
grep -q KORVA_JOBS "$tmp/out" || fail "no reason given for refusing KORVA_JOBS=many"
echo "build.sh installs clang and its runtimes; KORVA_JOBS sets every step's jobs"
