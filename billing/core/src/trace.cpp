/*
 * Packs a printf-style call into a va_list and hands it to the common trace under this library's
 * module number.
 */
#include "trace.h"

#include <commod.h>

#include <cstdarg>

namespace nkl {

namespace {
constexpr uint16_t kModuleFacturation = 8;
}

void tracer_ligne(uint16_t sousModule, uint16_t type, const char* format, ...) {
  va_list args;
  va_start(args, format);
  MC_TraceEcrire2(kModuleFacturation, sousModule, type, format, args);
  va_end(args);
}

}  // namespace nkl
