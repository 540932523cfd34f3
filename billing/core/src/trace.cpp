#include "trace.h"

namespace nkl {

void tracer_ligne(uint16_t, uint16_t, const char*, ...) {}

}  // namespace nkl
