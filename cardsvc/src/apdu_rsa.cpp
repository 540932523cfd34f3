// The card's private-key computation over one or more chunks, and the result
// read back in pieces.
#include <algorithm>

#include "frame_internal.h"

using namespace cardsvc;

uint16_t Calcul_RSA_ZRM(uint16_t session, uint16_t fu, const uint8_t* block, uint8_t p2, uint16_t len, uint8_t* result,
                        uint16_t* etat, uint16_t* cpt, uint16_t* cpt_saved, uint16_t* gest, uint16_t* lect,
                        uint16_t* sw) {
  if (!block || !result || !etat || !cpt || !cpt_saved || !gest || !lect || !sw) return ZRM_MAUVAIS_PARAMETRE;
  if (len > 256) return ZRM_MAUVAIS_PARAMETRE;
  uint16_t announced = 0;
  for (uint16_t pos = 0; pos < len;) {
    const uint16_t chunk = len - pos > 255 ? 240 : static_cast<uint16_t>(len - pos);
    uint16_t rlen = 0, more = 0;
    *cpt_saved = *cpt;
    uint16_t r = APDU_ZRM_Calcul_RSAx(session, fu, block + pos, static_cast<uint8_t>(chunk), p2, &rlen, &more, etat,
                                      cpt, gest, lect, sw);
    if (r != ZRM_OK) return r;
    pos = static_cast<uint16_t>(pos + chunk);
    if (!more) {  // 9F xx: the result is ready
      announced = rlen;
      break;
    }
  }
  if (announced != len) return ZRM_REFUSE;
  uint16_t got = 0, waiting = announced;
  while (waiting > 0) {
    uint16_t ask = waiting >= 256 ? 128 : waiting;
    uint16_t n = ask, pending = 0;
    uint8_t piece[256];
    *cpt_saved = *cpt;
    uint16_t r = APDU_ZRM_GetResponseX(session, fu, &n, piece, &pending, etat, cpt, gest, lect, sw);
    // Never more than the block's length into the caller's result.
    if (r == ZRM_OK && (n == 0 || n > len - got)) r = ZRM_REFUSE;
    if (r == ZRM_OK) std::copy(piece, piece + n, result + got);
    wipe(piece, sizeof piece);  // a private-key result
    if (r != ZRM_OK) return r;
    got = static_cast<uint16_t>(got + n);
    waiting = pending;
  }
  return got == len ? ZRM_OK : ZRM_REFUSE;
}
