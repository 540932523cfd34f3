// Reader-manager information library stand-in: the table of configured
// reader resources, taken from the client stand-in.

#include <algorithm>
#include <cstring>

#include "tremo.h"

namespace {
constexpr uint16_t kBadParam = 0x4000, kSize = 0x0002;
}

uint16_t InitTremoInf(void) { return 0; }

uint16_t LitNombreResources(uint16_t* count) {
  if (!count) return kBadParam;
  *count = SIM_TremoResourceCount();
  return 0;
}

// 102-byte rows: name at 0, associated name at 80.
uint16_t LitTableResources(void* buf, uint16_t* size) {
  if (!buf || !size) return kBadParam;
  uint16_t n = SIM_TremoResourceCount();
  if (*size < 102u * n) return kSize;
  auto* b = static_cast<unsigned char*>(buf);
  std::memset(b, 0, 102u * n);
  for (uint16_t i = 0; i < n; ++i) {
    char name[32];
    uint8_t fu = 0;
    SIM_TremoResourceInfo(i, name, &fu);
    std::memcpy(b + 102 * i, name, std::strlen(name));
    std::memcpy(b + 102 * i + 80, name, std::strlen(name));
  }
  *size = static_cast<uint16_t>(102u * n);
  return 0;
}

uint16_t DonneNombreRessources(uint16_t* count) { return LitNombreResources(count); }

// 26-byte rows: name (NUL-terminated), unit at 18, PAD at 19, channel index
// at 20, channel type at 21. In: bytes; out: rows.
uint16_t DonneTableRessources(void* buf, uint16_t* size) {
  if (!buf || !size) return kBadParam;
  uint16_t n = SIM_TremoResourceCount();
  if (*size < 26u * n) return kSize;
  auto* b = static_cast<unsigned char*>(buf);
  std::memset(b, 0, 26u * n);
  for (uint16_t i = 0; i < n; ++i) {
    char name[32];
    uint8_t fu = 0;
    SIM_TremoResourceInfo(i, name, &fu);
    std::memcpy(b + 26 * i, name, std::min<size_t>(std::strlen(name), 17));
    uint8_t pad = 0, type = 0, canal = 0;
    SIM_TremoResourceChannel(i, &pad, &type, &canal);
    b[26 * i + 18] = fu;
    b[26 * i + 19] = pad;
    b[26 * i + 20] = canal;
    b[26 * i + 21] = type;
  }
  *size = n;
  return 0;
}

uint16_t Vox_LireVersion(char* text) {
  if (!text) return kBadParam;
  std::strcpy(text, "0402");
  return 0;
}
