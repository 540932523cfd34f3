#pragma once
// Installed-base steps of the start-up and shutdown. The tracking itself
// comes with its own work; until then these steps do nothing and succeed.
#include <cstdint>

namespace nkl {

uint16_t usSPInitConfig();
uint16_t usSPEcrireComposants(const char* repertoireTravail);
uint16_t usVORInit();
uint16_t usSPLibererConfig();
uint16_t usVORLibererConfig();

}  // namespace nkl
