#pragma once
// The billing library's lines in the common module's trace (module 8).
// Formats are always our own literals.
#include <cstdint>

namespace nkl {

// Kinds of the common trace: 0 entry of an exported call, 1 line, 2 open a
// block, 3 close a block, 4 detail, 5 error.
void tracer_ligne(uint16_t sousModule, uint16_t type, const char* format, ...) __attribute__((format(printf, 3, 4)));

#define tracer(sm, ...) ::nkl::tracer_ligne((sm), 1, __VA_ARGS__)
#define tracer_erreur(sm, ...) ::nkl::tracer_ligne((sm), 5, __VA_ARGS__)

}  // namespace nkl
