/*
 * Reports a broken condition on stderr with its place in the source, then aborts the process.
 */
#include "Assertion.h"

#include <cstdio>
#include <cstdlib>

namespace tarifref {

void echecAssertion(const char* texte, const char* fichier, int ligne, const char* fonction) noexcept {
  std::fprintf(stderr, "%s:%d: %s: Assertion `%s' failed.\n", fichier, ligne, fonction, texte);
  std::fflush(stderr);
  std::abort();
}

}  // namespace tarifref
