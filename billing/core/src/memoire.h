#pragma once
// Blocks of the billing library come from the common module's counting
// allocator and go back to it.
#include <cstddef>

namespace nkl {

void* allouer(size_t n);
void liberer(void* p);
char* dupliquer(const char* texte);

}  // namespace nkl
