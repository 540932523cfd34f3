#include "base_installee.h"

namespace nkl {

uint16_t usSPInitConfig() { return 0; }
uint16_t usSPEcrireComposants(const char*) { return 0; }
uint16_t usVORInit() { return 0; }
uint16_t usSPLibererConfig() { return 0; }
uint16_t usVORLibererConfig() { return 0; }

}  // namespace nkl
