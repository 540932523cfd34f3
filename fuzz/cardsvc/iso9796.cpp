// ISO/IEC 9796-1 recovery of a message from a redundancy block given by the
// outside (a value deciphered with a card's public key). The block sits in a
// buffer of its exact size. A message of 1 to 32 bytes also goes through the
// library's own redundancy and back.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cardsvc_crypto.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 0xFFFF) return 0;
  std::vector<uint8_t> block(data, data + size);
  uint16_t len = static_cast<uint16_t>(size);
  ZRM_ISO9796INV(block.empty() ? nullptr : block.data(), &len);
  if (len > size) std::abort();  // recovered more than the block held

  if (size >= 1 && size <= 32) {
    std::vector<uint8_t> round(64);
    std::memcpy(round.data(), data, size);
    uint16_t n = static_cast<uint16_t>(size);
    ZRM_ISO9796(round.data(), &n);
    if (n != 64) std::abort();
    ZRM_ISO9796INV(round.data(), &n);
    if (n != size || std::memcmp(round.data(), data, size) != 0) std::abort();
  }
  return 0;
}
