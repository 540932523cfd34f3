#include "memoire.h"

#include <cstdlib>
#include <cstring>

namespace nkl {

void* allouer(size_t n) { return std::malloc(n ? n : 1); }
void liberer(void* p) { std::free(p); }
char* dupliquer(const char* texte) {
  if (!texte) return nullptr;
  const size_t n = std::strlen(texte) + 1;
  char* p = static_cast<char*>(allouer(n));
  if (p) std::memcpy(p, texte, n);
  return p;
}

}  // namespace nkl
