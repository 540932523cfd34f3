// Engine 4's input zone from outside: rated, then helped.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine4.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 14) return 0;
  fuzz4::demarrer();
  std::vector<unsigned char> zone(data, data + size);
  fuzz4::appeler(zone);
  return 0;
}
