// Card identification (issuer, card type, application revision), the code
// state, the update-completion check and the whole-file reads.
#include <algorithm>

#include "frame_internal.h"

using namespace cardsvc;

namespace {

// Finds, inside [p, end), the first element of `tag` (one-byte tags, BER
// lengths) whose value lies wholly inside; its value and length.
bool find_tlv(const uint8_t* p, const uint8_t* end, uint8_t tag, const uint8_t** value, size_t* len) {
  // Two bytes, a tag and the first length byte, must remain for an element to exist, so a single
  // trailing byte ends the search as not found.
  while (p + 2 <= end) {
    size_t l = 0, h = 0;
    if (!ber_length(p + 1, end, &l, &h)) return false;
    const uint8_t* v = p + 1 + h;
    // The length is compared with the bytes left rather than added to v, so a huge encoded length
    // cannot carry the pointer past end. An element that overruns stops the search even when its
    // tag is not the wanted one.
    if (l > static_cast<size_t>(end - v)) return false;
    if (p[0] == tag) {
      *value = v;
      *len = l;
      return true;
    }
    p = v + l;
  }
  return false;
}

CardIo io_for(uint16_t session, StatusService* st, const uint8_t* c, uint16_t* etat, uint16_t* cpt) {
  CardIo io;
  io.session = session;
  io.fu = ctx::le(c, ctx::kNumLAD);
  io.etat = *etat;
  io.cpt = *cpt;
  io.cpt_prev = *cpt;
  io.st = st;
  return io;
}

}  // namespace

// Reads file 2F00, checks the record's fixed bytes and issuer number, stores the identity in the
// context, then lets Trait_Etat refresh the code state. The identity is written only after every
// check has passed.
uint16_t Trait_IINPIX(uint16_t session, StatusService* st, uint8_t* c, uint16_t* etat, uint16_t* cpt) {
  if (!st || !c || !etat || !cpt) return ZRM_MAUVAIS_PARAMETRE;
  // Until this card is accepted, the context holds no identity: a refused
  // card must not pass for the one before it.
  ctx::clear_identity(c);
  PlatBuffer buf(kFileBufferSize);
  if (!buf) return ZRM_MANQUE_RESSOURCE;
  CardIo io = io_for(session, st, c, etat, cpt);
  uint16_t alen = 0, size = 0;
  uint16_t r = io.select_fetch(0x2F00, true, buf.data(), static_cast<uint16_t>(kFileBufferSize), &alen, &size);
  // The identification record: 79 0A 4F 08 IIN(5) FF type(2); a shorter
  // file cannot carry it.
  if (r == ZRM_OK && (size < 12 || size > kFileBufferSize)) r = ZRM_CARTE_NON_RECONNUE;
  if (r == ZRM_OK) r = io.read_file(0, size, buf.data());
  *etat = io.etat;
  *cpt = io.cpt;
  // Whatever went wrong in selection or reading, the caller gets the same code as for a foreign
  // card. The state and counter were written back just before, so they stay current on this path
  // too.
  if (r != ZRM_OK) return ZRM_CARTE_NON_RECONNUE;
  const uint8_t* b = buf.data();
  if (b[0] != 0x79 || b[1] != 0x0A || b[2] != 0x4F || b[3] != 0x08 || b[9] != 0xFF ||
      !std::equal(b + 4, b + 9, kIssuerIIN))
    return ZRM_CARTE_NON_RECONNUE;
  // The type is big-endian: bytes 00 02 give 2. Types 2 and 4 to 15 go on; 1 and 3 are refused
  // with API status 1, and 0 or anything above 15 with API status 2.
  uint16_t type = static_cast<uint16_t>(b[10] << 8 | b[11]);
  if (type == 1 || type == 3) {
    st->usStatusAPI = 1;
    return ZRM_CARTE_NON_RECONNUE;
  }
  if (type == 0 || type > 15) {
    st->usStatusAPI = 2;
    return ZRM_CARTE_NON_RECONNUE;
  }
  // Seven bytes are five of issuer number plus two of type. Ini_REV_PIX takes a length above 8 to
  // mean that a revision is present, so 7 makes it work the revision out for this card.
  ctx::set_le(c, ctx::kLgInfo, 7);
  std::copy(b + 4, b + 9, c + ctx::kIIN);
  c[ctx::kType] = b[10];
  c[ctx::kType + 1] = b[11];
  return Trait_Etat(session, st, c, 0, etat, cpt);
}

// Packs the card's answer into one 16-bit state. The low four bits come from the exchange, with
// bit 3 added when b[11] is even; b[14], b[19] and b[18] fill the next three nibbles, each capped
// at 15. With a state of 3, b[11] = 0, b[14] = 3, b[19] = 10 and b[18] = 20, the result is 0xFA3B.
uint16_t Trait_Etat(uint16_t session, StatusService* st, uint8_t* c, uint16_t previous, uint16_t* etat, uint16_t* cpt) {
  if (!st || !c || !etat || !cpt) return ZRM_MAUVAIS_PARAMETRE;
  PlatBuffer buf(kFileBufferSize);
  if (!buf) return ZRM_MANQUE_RESSOURCE;
  uint8_t* b = buf.data();
  std::fill(b, b + kFileBufferSize, 0);
  // Own status words: reported only when this refresh fails first.
  CardIo io = io_for(session, nullptr, c, etat, cpt);
  uint16_t len = 0;
  uint16_t r = io.select(0x3F00, &len);
  if (r == ZRM_OK) r = io.select(0x0000, &len);
  if (r == ZRM_OK) r = io.get_response(&len, buf);
  // An empty answer would leave only the zeroed buffer to decode, which would look like a real
  // state, so it counts as a refusal.
  if (r == ZRM_OK && len == 0) r = ZRM_REFUSE;
  uint16_t e = io.etat;
  *cpt = io.cpt;
  if (r == ZRM_OK) {
    // Bytes past the answer read as 0 (the buffer was zeroed).
    if (!(b[11] & 1)) e |= 8;
    auto cap = [](uint8_t v) { return static_cast<uint16_t>(v > 15 ? 15 : v); };
    e = static_cast<uint16_t>((e & 0x000F) | cap(b[14]) << 4 | cap(b[19]) << 8 | cap(b[18]) << 12);
    *etat = e;
    return ZRM_OK;
  }
  // The failure path keeps the low nibble, sets the second to 15 and clears the upper two. A state
  // of 3 also gains bit 3, so it ends as 0x00FB.
  if (e == 3) e = 11;
  e = static_cast<uint16_t>((e & 0x000F) | 0x00F0);
  *etat = e;
  // When the caller already had a failure, its status words are left alone so that they still
  // describe the first error.
  if (previous == ZRM_OK) {
    st->usStatusGestionnaire = io.gest;
    st->usStatusLecteur = io.lect;
    st->usStatusCarte = io.sw;
  }
  return ZRM_REFUSE;
}

uint16_t Ini_REV_PIX(uint16_t session, StatusService* st, uint8_t* c, uint16_t select_mf, uint16_t* etat,
                     uint16_t* cpt) {
  if (!st || !c || !etat || !cpt) return ZRM_MAUVAIS_PARAMETRE;
  // A revision already settled for this card is reused without any exchange, so nothing is
  // selected even when select_mf is set. Callers that need a given folder must select it
  // themselves.
  if (ctx::le(c, ctx::kLgInfo) > 8 && ctx::be(c, ctx::kRev) != 0) return ZRM_OK;
  // Length 9 adds the two revision bytes, and the revision is zeroed before the card is used. If a
  // later step fails, the zero remains and the next call tries again instead of taking the
  // shortcut above.
  ctx::set_le(c, ctx::kLgInfo, 9);
  ctx::set_be(c, ctx::kRev, 0);
  PlatBuffer buf(kFileBufferSize);
  if (!buf) return ZRM_MANQUE_RESSOURCE;
  CardIo io = io_for(session, st, c, etat, cpt);
  uint16_t len = 0, result = ZRM_OK, rev = 0;
  if (select_mf) result = io.select(0x3F00, &len);
  if (result == ZRM_OK) {
    uint16_t type = ctx::be(c, ctx::kType);
    if (type == 2) {
      // Historical bytes: the last K bytes of the ATR (K = low nibble of T0).
      // A byte beyond the ATR counts as absent.
      const uint16_t n = std::min<uint16_t>(ctx::le(c, ctx::kLgAtr), ctx::kAtrMax);
      const uint8_t* atr = c + ctx::kAtr;
      // Index of the first historical byte: 17 ATR bytes with K = 12 give 5, so hist(7) reads
      // atr[12]. A negative start makes hist return -1, which matches neither test below and leads
      // to revision 1.
      int h = n >= 2 ? static_cast<int>(n) - (atr[1] & 0x0F) : -1000;
      auto hist = [&](int i) -> int {
        int at = h + i;
        return (h >= 0 && at < n) ? atr[at] : -1;
      };
      if (hist(7) == 3) {
        rev = 4;
      } else {
        // Revision 1 is the fallback. A byte 6 above 0x81 raises it to 2, and the presence of file
        // 1110 raises it to 3.
        rev = 1;
        if (hist(6) > 0x81) {
          rev = 2;
          uint16_t saved_sw = st->usStatusCarte;
          if (io.select(0x1110, &len) == ZRM_OK) {
            rev = 3;
          } else {
            st->usStatusCarte = saved_sw;  // an absent 1110 is not a failure
          }
        }
      }
    } else {
      // For other types the revision is the type itself: type 5 gives revision 5.
      rev = type;
    }
  }
  ctx::set_be(c, ctx::kRev, rev);
  *etat = io.etat;
  *cpt = io.cpt;
  // Only a failed master file selection is returned; the outcome of the 1110 probe shows in the
  // revision alone.
  return result;
}

uint16_t analyseATR(uint16_t len, const uint8_t* atr) {
  if (!atr || len <= 13) return ZRM_CARTE_NON_RECONNUE;
  int k = atr[1] & 0x0F;
  if (k <= 11) return ZRM_CARTE_NON_RECONNUE;
  // With 14 bytes and K = 15 the start is -1, yet the lowest index read is h + 2 = 1. As K is at
  // least 12, h + 5 also stays below len, so these two length tests keep every access inside the
  // ATR.
  int h = static_cast<int>(len) - k;
  if (atr[h + 2] == 0x25 && atr[h + 3] < 0x10 && atr[h + 5] == 0x80) return ZRM_OK;
  return ZRM_CARTE_NON_RECONNUE;
}

// Compares two 7-byte values held in file 4002, tags 81 and 82 inside template EC. A card without
// that file passes.
uint16_t Test_EFactua(uint16_t session, StatusService* st, uint8_t* c, uint16_t* etat, uint16_t* cpt) {
  if (!st || !c || !etat || !cpt) return ZRM_MAUVAIS_PARAMETRE;
  PlatBuffer buf(kFileBufferSize);
  if (!buf) return ZRM_MANQUE_RESSOURCE;
  st->usStatusAPI = 0;
  CardIo io = io_for(session, st, c, etat, cpt);
  uint16_t len = 0;
  uint16_t r = io.select(0x3F00, &len);
  if (r == ZRM_OK) {
    r = io.select(0x4002, &len);
    if (r != ZRM_OK && st->usStatusCarte == 0x9404) {
      *etat = io.etat;
      *cpt = io.cpt;
      return ZRM_OK;  // no update record: nothing to check
    }
  }
  uint16_t size = 0;
  if (r == ZRM_OK) {
    uint16_t got = len;
    if (len > kFileBufferSize) r = ZRM_ERREUR_LOGICIELLE;
    if (r == ZRM_OK) r = io.get_response(&got, buf);
    if (r == ZRM_OK && got < 4) r = ZRM_ERREUR_TRANSMISSION;
    // The file size sits in bytes 2 and 3 of the selection answer, hence the minimum of 4. It has
    // to be taken out now because the read below overwrites the same buffer.
    if (r == ZRM_OK) size = static_cast<uint16_t>(buf.data()[2] << 8 | buf.data()[3]);
    if (r == ZRM_OK && size > kFileBufferSize) r = ZRM_ERREUR_LOGICIELLE;
    if (r == ZRM_OK && size > 0) r = io.read_file(0, size, buf.data());
  }
  *etat = io.etat;
  *cpt = io.cpt;
  if (r != ZRM_OK) return r;
  // Set ahead of the checks so that each malformed or incomplete record reports 34; it is cleared
  // only on success. An empty file also ends here, as no EC template is found.
  st->usStatusAPI = 34;
  const uint8_t* b = buf.data();
  const uint8_t *tpl = nullptr, *v81 = nullptr, *v82 = nullptr;
  size_t ltpl = 0, l81 = 0, l82 = 0;
  if (!find_tlv(b, b + size, 0xEC, &tpl, &ltpl)) return ZRM_FICHIER_INVALIDE;
  if (!find_tlv(tpl, tpl + ltpl, 0x82, &v82, &l82) || l82 != 7) return ZRM_FICHIER_INVALIDE;
  if (!find_tlv(tpl, tpl + ltpl, 0x81, &v81, &l81) || l81 != 7) return ZRM_FICHIER_INVALIDE;
  // Big-endian comparison: the update is complete when 82 is not below 81.
  if (std::lexicographical_compare(v82, v82 + 7, v81, v81 + 7)) return ZRM_FICHIER_INVALIDE;
  st->usStatusAPI = 0;
  return ZRM_OK;
}

// On entry *len is the room in buf, on exit the file size. It is 0 after a failure, except when
// the room is too small: then it gives the size needed.
uint16_t ZRM_ReadFile(uint16_t session, uint16_t fu, uint16_t fid, uint16_t select_mf, uint16_t offset, uint16_t* len,
                      uint8_t* buf, uint16_t* etat, uint16_t* cpt, uint16_t* cpt_prev, uint16_t* gest, uint16_t* lect,
                      uint16_t* sw) {
  if (!len || !buf || !etat || !cpt || !cpt_prev || !gest || !lect || !sw) return ZRM_MAUVAIS_PARAMETRE;
  const uint16_t capacity = *len;
  *len = 0;
  uint16_t alen = 0, r = ZRM_OK;
  // Run ahead of each command, so that after a failure *cpt_prev holds the counter as it was
  // before the last command sent.
  auto before = [&] { *cpt_prev = *cpt; };
  if (select_mf) {
    before();
    r = APDU_ZRM_Select(session, fu, 0x3F00, &alen, etat, cpt, gest, lect, sw);
  }
  if (r == ZRM_OK) {
    before();
    r = APDU_ZRM_Select(session, fu, fid, &alen, etat, cpt, gest, lect, sw);
  }
  if (r != ZRM_OK) return r;
  // The selection answer lands in the caller's buffer: it must fit too.
  uint8_t answer[256];
  uint16_t got = alen;
  before();
  r = APDU_ZRM_GetResponse(session, fu, &got, answer, etat, cpt, gest, lect, sw);
  if (r != ZRM_OK) return r;
  if (got < 4) return ZRM_ERREUR_TRANSMISSION;
  std::copy(answer, answer + std::min(got, capacity), buf);
  const uint16_t size = static_cast<uint16_t>(answer[2] << 8 | answer[3]);
  // With room for 200 bytes and a file of 300, *len becomes 300 and the call is refused without
  // reading. The caller's buffer then holds the start of the selection answer, not file data.
  if (capacity < size) {
    *len = size;
    return ZRM_MAUVAIS_PARAMETRE;
  }
  if (size > 0) {
    before();
    r = APDU_ZRM_ReadFile(session, fu, offset, size, buf, etat, cpt, gest, lect, sw);
    if (r != ZRM_OK) return r;
  }
  *len = size;
  return ZRM_OK;
}

uint16_t ZRM_ReadFirstSituationFile(uint16_t session, uint16_t fu, uint16_t* len, uint8_t* buf, uint16_t* etat,
                                    uint16_t* cpt, uint16_t* cpt_prev, uint16_t* gest, uint16_t* lect, uint16_t* sw) {
  if (!len) return ZRM_MAUVAIS_PARAMETRE;
  const uint16_t capacity = *len;
  uint16_t r = ZRM_MAUVAIS_PARAMETRE;
  // Tries sixteen files in turn and stops at the first one read, or at one that needs a code. Any
  // other failure moves on, so if none can be read the result is that of the last.
  for (uint16_t fid = 0x4010; fid <= 0x401F; ++fid) {
    *len = capacity;
    // The master file is selected on the first pass only. The length is restored before each pass
    // because ZRM_ReadFile overwrites it.
    r = ZRM_ReadFile(session, fu, fid, fid == 0x4010, 0, len, buf, etat, cpt, cpt_prev, gest, lect, sw);
    if (r == ZRM_OK || r == ZRM_CODE_REQUIS) break;
  }
  return r;
}
