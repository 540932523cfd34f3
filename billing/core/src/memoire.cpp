/*
 * Allocates, frees and duplicates blocks through the common module; requests beyond 32 bits, like
 * a null text to duplicate, give null.
 */
#include "memoire.h"

#include <commod.h>

#include <cstring>

namespace nkl {

void* allouer(size_t n) { return n > 0xFFFFFFFFu ? nullptr : MC_Allouer(static_cast<uint32_t>(n)); }
void liberer(void* p) {
  if (p) MC_Liberer(p);
}
char* dupliquer(const char* texte) {
  if (!texte) return nullptr;
  const size_t n = std::strlen(texte) + 1;
  char* p = static_cast<char*>(allouer(n));
  if (p) std::memcpy(p, texte, n);
  return p;
}

}  // namespace nkl
