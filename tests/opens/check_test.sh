#!/usr/bin/env bash
# The check of the one way to open, run on a scratch tree: the scanned folders
# holding only the files allowed.txt names. Clean, the tree passes; each form
# of opening a file, added in a library's source, fails the check, and the
# failure names the added file; what only looks like an open (a comment, a
# string, a member call, a longer name) passes.
# usage: check_test.sh <repository root> <check_opens.sh>
set -u
src=$(cd "$1" && pwd)
check=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
tree=$tmp/tree
status=0

mkdir -p "$tree/tests/opens"
for d in common billing cardsvc serproto rating srcommon cardprobe include/korva; do mkdir -p "$tree/$d"; done
cp "$src/tests/opens/allowed.txt" "$tree/tests/opens/"
grep -v '^#' "$src/tests/opens/allowed.txt" | cut -d'|' -f1 | sort -u | while read -r f; do
  [ -n "$f" ] || continue
  mkdir -p "$tree/$(dirname "$f")"
  cp "$src/$f" "$tree/$f"
done

if ! "$check" "$tree" >"$tmp/out" 2>&1; then
  cat "$tmp/out"
  echo "FAILED: the clean tree fails the check"
  status=1
fi

# with <name> <file in the tree>: the case's source read from the standard
# input; expect_fail/expect_pass then remove it.
added=""
with() {
  name=$1
  added=$tree/$2
  mkdir -p "$(dirname "$added")"
  cat >"$added"
}
expect_fail() {
  if "$check" "$tree" >"$tmp/out" 2>&1; then
    echo "FAILED: not caught: $name"
    status=1
  elif ! grep -qF "opened outside the shared helper: ${added#"$tree/"}:" "$tmp/out"; then
    cat "$tmp/out"
    echo "FAILED: $name: the failure does not name ${added#"$tree/"}"
    status=1
  fi
  rm -f "$added"
}
expect_pass() {
  if ! "$check" "$tree" >"$tmp/out" 2>&1; then
    cat "$tmp/out"
    echo "FAILED: taken for an open: $name"
    status=1
  fi
  rm -f "$added"
}

with "std::wifstream" srcommon/referent/lire.cpp <<'EOF'
#include <fstream>
void lire(const char* p) { std::wifstream in(p); }
EOF
expect_fail
with "std::basic_ifstream<char>" srcommon/referent/lire.cpp <<'EOF'
void lire(const char* p) { std::basic_ifstream<char> in(p); }
EOF
expect_fail
with "an ofstream without std::" billing/core/src/ecrire.cpp <<'EOF'
using namespace std;
void ecrire(const char* p) { ofstream out(p); }
EOF
expect_fail
with "a filebuf" billing/core/src/ecrire.cpp <<'EOF'
void ecrire(const char* p) { std::filebuf b; b.open(p, std::ios::out); }
EOF
expect_fail
with "popen" cardsvc/src/commande.cpp <<'EOF'
FILE* lancer(const char* c) { return popen(c, "r"); }
EOF
expect_fail
with "mkstemp" common/src/temporaire.cpp <<'EOF'
int creer(char* modele) { return mkstemp(modele); }
EOF
expect_fail
with "tmpfile" common/src/temporaire.cpp <<'EOF'
FILE* creer() { return std::tmpfile(); }
EOF
expect_fail
with "std::filesystem::copy_file" rating/front/src/copie.cpp <<'EOF'
void copier(const std::string& a, const std::string& b) { std::filesystem::copy_file(a, b); }
EOF
expect_fail
with "std::filesystem::copy" rating/front/src/copie.cpp <<'EOF'
namespace fs = std::filesystem;
void copier(const fs::path& a, const fs::path& b) { fs::copy(a, b); }
EOF
expect_fail
with "BIO_new_file" cardsvc/src/cle.cpp <<'EOF'
BIO* lire(const char* p) { return BIO_new_file(p, "rb"); }
EOF
expect_fail
with "syscall(SYS_openat, ...)" serproto/src/ligne.cpp <<'EOF'
long ouvrir(const char* p) { return syscall(SYS_openat, AT_FDCWD, p, O_RDONLY); }
EOF
expect_fail
with "a macro standing for fopen" srcommon/manip/macro.cpp <<'EOF'
#define OUVRIR fopen
FILE* lire(const char* p) { return OUVRIR(p, "rb"); }
EOF
expect_fail
with "a macro standing for open" srcommon/manip/macro.cpp <<'EOF'
#define OUVRIR(p) open((p), O_RDONLY)
EOF
expect_fail
with "open in a continued macro" srcommon/manip/macro.cpp <<'EOF'
#define OUVRIR(p) \
  open
EOF
expect_fail
with "a pointer to ::open" srcommon/manip/pointeur.cpp <<'EOF'
int (*ouvrir)(const char*, int, ...) = ::open;
EOF
expect_fail
with "open taken as a function pointer" srcommon/manip/pointeur.cpp <<'EOF'
int (*ouvrir)(const char*, int, ...) = open;
EOF
expect_fail
with "open's address taken" srcommon/manip/pointeur.cpp <<'EOF'
int (*ouvrir)(const char*, int, ...) = &open;
EOF
expect_fail
with "open handed to a call" srcommon/manip/pointeur.cpp <<'EOF'
int lire(const char* p) { return appeler(p, open); }
EOF
expect_fail
with "open returned as a function pointer" srcommon/manip/pointeur.cpp <<'EOF'
auto ouvrir() { return open; }
EOF
expect_fail
with "std::filesystem::copy through another alias" rating/front/src/copie.cpp <<'EOF'
namespace stdfs = std::filesystem;
void copier(const stdfs::path& a, const stdfs::path& b) { stdfs::copy(a, b); }
EOF
expect_fail
with "an alias declared in a header, used elsewhere" rating/front/src/copie.cpp <<'EOF'
#include "chemins.h"
void copier(const sfs::path& a, const sfs::path& b) {
  sfs ::
      copy(a, b);
}
EOF
cat >"$tree/rating/front/src/chemins.h" <<'EOF'
namespace sfs = ::std::filesystem;
EOF
expect_fail
rm -f "$tree/rating/front/src/chemins.h"
with "fopen with its ( on the next line" rating/engine_r/src/lire.cpp <<'EOF'
FILE* lire(const char* p) {
  return std::fopen
      (p, "rb");
}
EOF
expect_fail
with "open with its ( on the next line" rating/engine_r/src/lire.cpp <<'EOF'
int lire(const char* p) {
  return open
      (p, O_RDONLY);
}
EOF
expect_fail
with "open split by a continued line" rating/engine_r/src/lire.cpp <<'EOF'
#define LIRE(p) ::ope\
n(p, O_RDONLY)
EOF
expect_fail
with "a \"//\" in a string earlier on the line" cardprobe/src/url.cpp <<'EOF'
FILE* lire(const char* p) { const char* u = "file://"; return fopen(p, "rb"); }
EOF
expect_fail
with "a comment ending earlier on the line" cardprobe/src/url.cpp <<'EOF'
FILE* lire(const char* p) { /* lire */ return fopen(p, "rb"); }
EOF
expect_fail
for ext in ipp inc tcc tpp inl hxx hh cxx cc c h.in; do
  with "fopen in a .$ext file" "include/korva/lire.$ext" <<'EOF'
FILE* lire(const char* p) { return fopen(p, "rb"); }
EOF
  expect_fail
done

with "opens named in comments and strings only" srcommon/manip/texte.cpp <<'EOF'
#include <fstream>
// fopen(p, "rb"), std::ifstream, open(p, O_RDONLY)
/* popen("ls", "r");
   mkstemp(modele); */
const char* a = "fopen(\"x\", \"rb\") open( // ";
const char* b = R"(std::ofstream out(p); open()";
char c = '(';
int d = 1'000;
EOF
expect_pass
with "member opens and longer names" srcommon/manip/texte.cpp <<'EOF'
void f(Ligne& l, Ligne* q) {
  l.open(1);
  q->open(2);
  IO_open(&d, &p);
  int reopen = ouvrir_open(3);
  bool opened = fopened;
  int open = 0;
  bool ouvert = open == 0, ferme = !open;
  std::copy(a, b, c);
}
namespace rf = rating::fichiers;
void copier() { rf::copy(1, 2); }
EOF
expect_pass
with "variables named open" cardprobe/src/crochets.cpp <<'EOF'
struct Crochets { int open, close; };
std::size_t fin(const std::string& l) {
  const std::size_t open = l.find('[');
  return l.find(']', open);
}
void dessiner(int open) { if (open) tracer(open); }
EOF
expect_pass

[ $status = 0 ] && echo "the check catches every form of open tried and passes the clean tree"
exit $status
