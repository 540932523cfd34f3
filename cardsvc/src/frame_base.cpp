// Shared pieces of the frame: status record, working buffers, the mapping of
// reader-manager status words, context creation and the text forms of the
// card records.
#include <string.h>

#include "frame_internal.h"

namespace cardsvc {

void wipe(void* p, size_t n) {
  if (p && n) explicit_bzero(p, n);
}

bool PlatBuffer::allocate(uint32_t size, bool secret) {
  release();
  p_ = static_cast<uint8_t*>(CAS_MEM_ALLOC(size));
  n_ = p_ ? size : 0;
  secret_ = secret;
  return p_ != nullptr;
}

uint16_t PlatBuffer::release() {
  if (!p_) return 0;
  if (secret_) wipe(p_, n_);
  uint16_t r = CAS_MEM_FREE(p_);
  p_ = nullptr;
  n_ = 0;
  return r;
}

bool begin(StatusService* st, uint16_t version, uint16_t number) {
  if (!st) return false;
  *st = StatusService{kVersionAPIs, version, number, 0, 0, 10, 0, 0};
  return true;
}

void ctx::init(uint8_t* c, uint16_t num_api, uint16_t lad) {
  std::memset(c, 0, kSize);
  std::memcpy(c, kDenominationText, 7);
  set_le(c, kLg, static_cast<uint16_t>(kSize));
  set_le(c, kVersion, kVersionAPIs);
  set_le(c, kNumAPI, num_api);
  set_le(c, kNumLAD, lad);
}

// The card records' text forms are the library's conversions.
void bcd_to_asc(const uint8_t* bcd, char* out, size_t digits) { BcdToAsc(bcd, out, static_cast<uint16_t>(digits)); }
void hex_to_asc(const uint8_t* b, char* out, size_t n) { HexToAsc(b, out, static_cast<uint16_t>(n)); }
void hex_to_asc_pad(const uint8_t* b, char* out, size_t n) { HexToAscPad(b, out, static_cast<uint16_t>(n)); }
void dec_to_asc(const uint8_t* b, char* out, size_t n) { DecToAsc(b, out, static_cast<uint16_t>(n)); }

bool ber_length(const uint8_t* p, const uint8_t* end, size_t* len, size_t* header) {
  if (p >= end) return false;
  size_t left = static_cast<size_t>(end - p);
  if (p[0] < 0x80) {
    *len = p[0];
    *header = 1;
  } else if (p[0] == 0x81 && left >= 2) {
    *len = p[1];
    *header = 2;
  } else if (p[0] == 0x82 && left >= 3) {
    *len = static_cast<size_t>(p[1] << 8 | p[2]);
    *header = 3;
  } else {
    return false;
  }
  return true;
}

}  // namespace cardsvc

using namespace cardsvc;

namespace {
// Reader-manager status words and their codes, tested in this order.
struct StatusMap {
  uint16_t status;
  uint16_t code;
};
constexpr StatusMap kStatusMap[] = {
    {0x0000, ZRM_OK},
    {0x1000, ZRM_SESSION_NON_OUVERTE},
    {0x0800, ZRM_SESSION_DEJA_OUVERTE},
    {0x2000, ZRM_LECTEUR_INCONNU},
    {0x0004, ZRM_LECTEUR_OCCUPE},
    {0x0040, ZRM_ERREUR_TRANSMISSION},
    {0x0080, ZRM_ERREUR_TRANSMISSION},
    {0x0200, ZRM_ERREUR_TRANSMISSION},
    {0x0100, ZRM_LECTEUR_MUET},
    {0x0400, ZRM_LECTEUR_MUET},
    {0x0002, ZRM_MANQUE_RESSOURCE},
    {0x0010, ZRM_ERREUR_LOGICIELLE},
    {0x4000, ZRM_ERREUR_LOGICIELLE},
    {0x0020, ZRM_ERREUR_LOGICIELLE},
    {0x8020, ZRM_ERREUR_LOGICIELLE},
    {0x0008, ZRM_ERREUR_LOGICIELLE},
    {0x0001, ZRM_ERREUR_LOGICIELLE},
};
}  // namespace

uint16_t CMD_GestionStatus(uint16_t status) {
  for (const StatusMap& m : kStatusMap)
    if (m.status == status) return m.code;
  // Taken as signed: negative words are configuration and loading faults.
  return static_cast<int16_t>(status) < 0 ? 128 : ZRM_ERREUR_LOGICIELLE;
}
