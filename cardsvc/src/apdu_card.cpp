// Card commands: one APDU each, its answer length checked, the status word
// kept and mapped to a code through the group table of the command.
#include <algorithm>

#include "frame_internal.h"
#include "status_tables.h"

using namespace cardsvc;

namespace {

// The caller's five output pointers, bundled so that send() can check them in one place. The
// struct owns nothing: the targets must outlive the command.
struct Outs {
  uint16_t *etat, *cpt, *gest, *lect, *sw;
};

// Room for the longest short answer, 256 data bytes and the two status bytes. sw() and data_len()
// subtract 2 from len, so they hold only once send() has returned ZRM_OK, which guarantees len >=
// 2. An answer of 24 bytes has 22 of data and its status word in bytes 22 and 23.
struct Answer {
  uint8_t bytes[258];
  uint16_t len = 0;
  uint16_t sw() const { return static_cast<uint16_t>(bytes[len - 2] << 8 | bytes[len - 1]); }
  uint16_t data_len() const { return static_cast<uint16_t>(len - 2); }
};

// Sends one command. `exact`: the answer length required (0: at least 2).
// On an answer of the right length the status word is stored.
[[nodiscard]] uint16_t send(uint16_t session, uint16_t fu, uint16_t dir, std::span<const uint8_t> apdu, uint16_t exact,
                            Answer& a, const Outs& o, bool secret = false) {
  // Checked before anything goes to the card, so code that runs after a ZRM_OK from here may use
  // the five pointers without testing them again.
  if (!o.etat || !o.cpt || !o.gest || !o.lect || !o.sw) return ZRM_MAUVAIS_PARAMETRE;
  *o.sw = 0;
  // At least 260 bytes, which is the longest command built here: 5 header bytes and 255 of data.
  // The call below is given no command length, only the buffer.
  PlatBuffer cmd(static_cast<uint32_t>(apdu.size() < 260 ? 260 : apdu.size()), secret);
  if (!cmd) return ZRM_MANQUE_RESSOURCE;
  std::copy(apdu.begin(), apdu.end(), cmd.data());
  // In: the room in a.bytes. Out: the length of the answer, tested below.
  a.len = sizeof a.bytes;
  // dir is 1 in the calls of this file that expect data back and 0 in those that expect the status
  // word alone.
  uint16_t r = CMD_InstructionCarte(session, fu, dir, cmd.data(), &a.len, a.bytes, o.etat, o.cpt, o.gest, o.lect);
  // Tested before r: when the buffer cannot be released, that code replaces whatever the exchange
  // returned, and the status word stays 0.
  if (cmd.release() != 0) return ZRM_ERREUR_LOGICIELLE;
  if (r != ZRM_OK) return r;
  // exact counts the status word too, so 22 bytes of data are required as 24. A wrong length
  // leaves *o.sw at the 0 set above, so no status is reported from a malformed answer.
  if (exact ? a.len != exact : a.len < 2) return ZRM_ERREUR_TRANSMISSION;
  *o.sw = a.sw();
  // ZRM_OK here means a well-formed answer, not that the card accepted the command: the caller
  // still has to map the status word.
  return ZRM_OK;
}

// The group's code for the status word; group C also keeps bit 2 of the
// card state (code presented) in step with the answer.
[[nodiscard]] uint16_t map_group(SwGroup g, uint16_t sw, uint16_t* etat) {
  // Runs only after a good send(), so a failed transmission leaves the card state as it was. In
  // group C a state of 1 becomes 5 on ZRM_OK, and 5 becomes 1 on any other code; the other bits
  // are kept.
  const uint16_t code = card_status(g, sw).code;
  if (g == SwGroup::C) {
    if (code == ZRM_OK) {
      *etat |= 4;
    } else {
      *etat &= static_cast<uint16_t>(~4u);
    }
  }
  return code;
}

// The response length a card announces with 9F xx: xx bytes, 00 meaning 256
// (as Le 0 asks 256), never 0.
uint16_t announced(uint16_t sw) { return (sw & 0xFF) == 0 ? 256 : (sw & 0xFF); }

// Commands answering with a status word alone, and 9F xx giving a length.
[[nodiscard]] uint16_t simple(uint16_t session, uint16_t fu, uint16_t dir, std::span<const uint8_t> apdu, SwGroup g,
                              uint16_t* resp_len, const Outs& o, bool secret = false) {
  // Cleared first, so that each failure below leaves a length of 0. A null resp_len is allowed and
  // drops the announced length.
  if (resp_len) *resp_len = 0;
  Answer a;
  uint16_t r = send(session, fu, dir, apdu, 2, a, o, secret);
  // send() has already stored the status word in *o.sw, so the bytes can go before r is looked at,
  // on success and on failure alike.
  wipe(a.bytes, sizeof a.bytes);
  if (r != ZRM_OK) return r;
  r = map_group(g, *o.sw, o.etat);
  // 9F 80 gives 128 and 9F 00 gives 256; a success such as 90 00 leaves 0, nothing to fetch.
  if (r == ZRM_OK && resp_len && (*o.sw >> 8) == 0x9F) *resp_len = announced(*o.sw);
  return r;
}

// GET RESPONSE of *len bytes (0 and 256 ask 256) into buf, which holds `cap`
// bytes: the length asked and the room in the buffer are two things. Asking
// more than the buffer holds, or a card giving more than either, answers 16
// and nothing is copied. The copy on the stack is wiped: a response may be a
// deciphered key.
[[nodiscard]] uint16_t get_response(uint16_t session, uint16_t fu, uint16_t* len, uint8_t* buf, uint16_t cap,
                                    uint16_t* pending, const Outs& o) {
  if (!len || !buf) return ZRM_MAUVAIS_PARAMETRE;
  // Only the low byte counts: 0x0016 asks 22, 0x0100 asks 256. *len is read here because the next
  // statement clears it for the error paths.
  const uint16_t asked = (*len & 0xFF) == 0 ? 256 : (*len & 0xFF);
  *len = 0;
  if (pending) *pending = 0;
  // Refused before any command is sent, so the response is still untouched on the card's side.
  if (asked > cap) return ZRM_ERREUR_LOGICIELLE;
  // 256 becomes 0 in one byte, which is how Le asks for 256.
  const uint8_t apdu[] = {0xA0, 0xC0, 0x00, 0x00, static_cast<uint8_t>(asked)};
  Answer a;
  // No exact length: a response shorter than asked is accepted, and *len tells the caller how many
  // bytes really came.
  uint16_t r = send(session, fu, 1, apdu, 0, a, o);
  // The presence of pending picks the group: GX for a response that may come in several pieces, G
  // for one that comes whole.
  if (r == ZRM_OK) r = card_status(pending ? SwGroup::GX : SwGroup::G, *o.sw).code;
  // asked is at most cap at this point, so this one test also keeps the copy inside buf.
  if (r == ZRM_OK && a.data_len() > asked) r = ZRM_ERREUR_LOGICIELLE;
  if (r == ZRM_OK) {
    std::copy(a.bytes, a.bytes + a.data_len(), buf);
    *len = a.data_len();
    if ((*o.sw >> 8) == 0x9F) *pending = *o.sw & 0xFF;
  }
  // Reached on every outcome after the exchange, because a refused answer may still have left
  // bytes on the stack.
  wipe(a.bytes, sizeof a.bytes);
  return r;
}

}  // namespace

// Relies on each function below naming its five output parameters exactly so; renaming one breaks
// the macro there.
#define OUTS \
  Outs { pusEtatCarte, pusCpt, pusStatusGest, pusStatusLect, pusSW }

uint16_t APDU_ZRM_Select(uint16_t s, uint16_t fu, uint16_t fid, uint16_t* len, uint16_t* pusEtatCarte, uint16_t* pusCpt,
                         uint16_t* pusStatusGest, uint16_t* pusStatusLect, uint16_t* pusSW) {
  // The file identifier goes high byte first: 0x3F00 is sent as 3F 00. *len then receives the size
  // to ask with GET RESPONSE.
  const uint8_t apdu[] = {0xA0, 0xA4, 0x00, 0x00, 0x02, static_cast<uint8_t>(fid >> 8), static_cast<uint8_t>(fid)};
  return simple(s, fu, 0, apdu, SwGroup::S, len, OUTS);
}

uint16_t APDU_ZRM_Dir(uint16_t s, uint16_t fu, uint16_t* len, uint16_t* pusEtatCarte, uint16_t* pusCpt,
                      uint16_t* pusStatusGest, uint16_t* pusStatusLect, uint16_t* pusSW) {
  const uint8_t apdu[] = {0x80, 0xA8, 0x00, 0x00, 0x00};
  // Cleared ahead of send(), which can fail before reaching the card. A success without 9F xx also
  // leaves 0, which tells the caller that there is nothing to fetch.
  if (len) *len = 0;
  Answer a;
  uint16_t r = send(s, fu, 0, apdu, 2, a, OUTS);
  if (r != ZRM_OK) return r;
  r = map_group(SwGroup::S2Fin, *pusSW, pusEtatCarte);
  if (r == ZRM_OK && len && (*pusSW >> 8) == 0x9F) *len = announced(*pusSW);
  return r;
}

uint16_t APDU_ZRM_ReadBinary(uint16_t s, uint16_t fu, uint16_t off, uint16_t len, uint8_t* buf, uint16_t* pusEtatCarte,
                             uint16_t* pusCpt, uint16_t* pusStatusGest, uint16_t* pusStatusLect, uint16_t* pusSW) {
  if (!buf) return ZRM_MAUVAIS_PARAMETRE;
  // Only the low byte of len is used, so 0 and 256 both ask 256 bytes, and buf must then have room
  // for 256.
  const uint8_t le = static_cast<uint8_t>(len);
  const uint16_t asked = le == 0 ? 256 : le;
  const uint8_t apdu[] = {0xA0, 0xB0, static_cast<uint8_t>(off >> 8), static_cast<uint8_t>(off), le};
  Answer a;
  uint16_t r = send(s, fu, 1, apdu, 0, a, OUTS);
  if (r != ZRM_OK) return r;
  // The status is judged before the length: a refusal carries no data, and would otherwise be
  // reported as a transmission error instead of the card's own code.
  r = map_group(SwGroup::R, *pusSW, pusEtatCarte);
  if (r != ZRM_OK) return r;
  // Fewer bytes than asked would leave the caller's buffer partly unwritten
  // while the caller trusts it: an answer of the wrong length.
  if (a.data_len() < asked) return ZRM_ERREUR_TRANSMISSION;
  // Bytes beyond those asked are dropped, so buf is never written past the requested length.
  std::copy(a.bytes, a.bytes + asked, buf);
  return ZRM_OK;
}

uint16_t APDU_ZRM_ReadFile(uint16_t s, uint16_t fu, uint16_t off, uint16_t len, uint8_t* buf, uint16_t* pusEtatCarte,
                           uint16_t* pusCpt, uint16_t* pusStatusGest, uint16_t* pusStatusLect, uint16_t* pusSW) {
  // With a length of 0 the loop would not run, and ZRM_OK would come back with no status word
  // stored.
  if (len == 0) return ZRM_ERREUR_LOGICIELLE;
  if (!buf) return ZRM_MAUVAIS_PARAMETRE;
  uint32_t done = 0;
  while (done < len) {
    // At most 255, so that a piece never reaches the 0 or 256 that ReadBinary treats specially.
    // 600 bytes are read as 255, 255 and 90, at off, off + 255 and off + 510.
    uint16_t piece = static_cast<uint16_t>(std::min<uint32_t>(255, len - done));
    uint16_t r = APDU_ZRM_ReadBinary(s, fu, static_cast<uint16_t>(off + done), piece, buf + done, pusEtatCarte, pusCpt,
                                     pusStatusGest, pusStatusLect, pusSW);
    // Pieces already read stay in buf on failure; the outputs describe the command that failed.
    if (r != ZRM_OK) return r;
    done += piece;
  }
  return ZRM_OK;
}

// With a cap of 256 the room test can never refuse, so buf must hold *len bytes, or 256 when the
// low byte of *len is 0.
uint16_t APDU_ZRM_GetResponse(uint16_t s, uint16_t fu, uint16_t* len, uint8_t* buf, uint16_t* pusEtatCarte,
                              uint16_t* pusCpt, uint16_t* pusStatusGest, uint16_t* pusStatusLect, uint16_t* pusSW) {
  // The caller's buffer holds what it asks.
  return get_response(s, fu, len, buf, 256, nullptr, OUTS);
}

uint16_t APDU_ZRM_GetResponseX(uint16_t s, uint16_t fu, uint16_t* len, uint8_t* buf, uint16_t* pending,
                               uint16_t* pusEtatCarte, uint16_t* pusCpt, uint16_t* pusStatusGest,
                               uint16_t* pusStatusLect, uint16_t* pusSW) {
  // Required, since a null pending would silently select the single-piece behaviour of
  // get_response().
  if (!pending) return ZRM_MAUVAIS_PARAMETRE;
  return get_response(s, fu, len, buf, 256, pending, OUTS);
}

uint16_t APDU_ZRM_Status(uint16_t s, uint16_t fu, uint16_t* len, uint8_t* buf, uint16_t* pusEtatCarte, uint16_t* pusCpt,
                         uint16_t* pusStatusGest, uint16_t* pusStatusLect, uint16_t* pusSW) {
  if (!len || !buf) return ZRM_MAUVAIS_PARAMETRE;
  // *len is the room in buf on entry and the bytes written on return.
  uint16_t cap = *len;
  *len = 0;
  const uint8_t apdu[] = {0xA0, 0xF2, 0x00, 0x00, 0x16};
  Answer a;
  // 0x16 asks 22 bytes; with the status word the answer must be exactly 24.
  uint16_t r = send(s, fu, 1, apdu, 24, a, OUTS);
  if (r != ZRM_OK) return r;
  if ((r = map_group(SwGroup::G, *pusSW, pusEtatCarte)) != ZRM_OK) return r;
  // A smaller buffer is not an error: with room for 10, the first 10 bytes are copied and *len
  // becomes 10.
  uint16_t n = std::min<uint16_t>(cap, 22);
  std::copy(a.bytes, a.bytes + n, buf);
  *len = n;
  return ZRM_OK;
}

uint16_t APDU_ZRM_Ask_Random(uint16_t s, uint16_t fu, uint8_t* out8, uint16_t* pusEtatCarte, uint16_t* pusCpt,
                             uint16_t* pusStatusGest, uint16_t* pusStatusLect, uint16_t* pusSW) {
  if (!out8) return ZRM_MAUVAIS_PARAMETRE;
  const uint8_t apdu[] = {0xA0, 0x84, 0x00, 0x00, 0x08};
  Answer a;
  // 8 random bytes and the status word. out8 is written only when both the length and the status
  // are good.
  uint16_t r = send(s, fu, 1, apdu, 10, a, OUTS);
  if (r != ZRM_OK) return r;
  if ((r = map_group(SwGroup::G, *pusSW, pusEtatCarte)) != ZRM_OK) return r;
  std::copy(a.bytes, a.bytes + 8, out8);
  return ZRM_OK;
}

namespace {
// A cardholder code of 4 bytes in its 8-byte field, padded with FF.
void put_code(uint8_t* field, const uint8_t* code4) {
  // 31 32 33 34 becomes 31 32 33 34 FF FF FF FF. Both pointers must be valid: the callers test
  // them first.
  std::copy(code4, code4 + 4, field);
  std::fill(field + 4, field + 8, 0xFF);
}

// A command carrying codes: sent as a secret, then wiped.
[[nodiscard]] uint16_t send_codes(uint16_t s, uint16_t fu, std::span<uint8_t> apdu, const Outs& o) {
  // Group C makes the result update bit 2 of the card state. The wipe follows whatever the result,
  // so the caller's array cannot be sent a second time.
  const uint16_t r = simple(s, fu, 0, apdu, SwGroup::C, nullptr, o, true);
  wipe(apdu.data(), apdu.size());
  return r;
}
}  // namespace

uint16_t APDU_ZRM_VerifyCHV(uint16_t s, uint16_t fu, uint8_t n, const uint8_t* code4, uint16_t* pusEtatCarte,
                            uint16_t* pusCpt, uint16_t* pusStatusGest, uint16_t* pusStatusLect, uint16_t* pusSW) {
  if (!code4) return ZRM_MAUVAIS_PARAMETRE;
  // n goes in P2; 5 header bytes and one 8-byte field make 13.
  uint8_t apdu[13] = {0xA0, 0x20, 0x00, n, 0x08};
  put_code(apdu + 5, code4);
  return send_codes(s, fu, apdu, OUTS);
}

uint16_t APDU_ZRM_ChangeCHV(uint16_t s, uint16_t fu, uint8_t n, const uint8_t* old4, const uint8_t* new4,
                            uint16_t* pusEtatCarte, uint16_t* pusCpt, uint16_t* pusStatusGest, uint16_t* pusStatusLect,
                            uint16_t* pusSW) {
  if (!old4 || !new4) return ZRM_MAUVAIS_PARAMETRE;
  // Two 8-byte fields, the old code at byte 5 and the new one at byte 13; the order tells the card
  // which is which.
  uint8_t apdu[21] = {0xA0, 0x24, 0x00, n, 0x10};
  put_code(apdu + 5, old4);
  put_code(apdu + 13, new4);
  return send_codes(s, fu, apdu, OUTS);
}

uint16_t APDU_ZRM_UnblockCHV(uint16_t s, uint16_t fu, uint8_t n, const uint8_t* unblock8, const uint8_t* new4,
                             uint16_t* pusEtatCarte, uint16_t* pusCpt, uint16_t* pusStatusGest, uint16_t* pusStatusLect,
                             uint16_t* pusSW) {
  if (!unblock8 || !new4) return ZRM_MAUVAIS_PARAMETRE;
  uint8_t apdu[21] = {0x80, 0x2C, 0x00, n, 0x10};
  // The unblocking code fills its 8 bytes by itself and is copied as it stands; only the new code
  // is padded.
  std::copy(unblock8, unblock8 + 8, apdu + 5);
  put_code(apdu + 13, new4);
  return send_codes(s, fu, apdu, OUTS);
}

namespace {
// Builds the five header bytes and lc bytes of data, then leaves the exchange and the status to
// simple(). Null data is accepted when lc is 0.
[[nodiscard]] uint16_t with_data(uint16_t s, uint16_t fu, uint8_t cla, uint8_t ins, uint8_t p1, uint8_t p2,
                                 const uint8_t* data, uint8_t lc, SwGroup g, uint16_t* len, const Outs& o) {
  if (!data && lc) return ZRM_MAUVAIS_PARAMETRE;
  // Sized for the largest lc, so no length test is needed. Only the first 5 + lc bytes are handed
  // on: 101 for an lc of 0x60.
  uint8_t apdu[5 + 255] = {cla, ins, p1, p2, lc};
  if (lc) std::copy(data, data + lc, apdu + 5);
  return simple(s, fu, 0, {apdu, 5u + lc}, g, len, o);
}
}  // namespace

uint16_t APDU_ZRM_Authen_Ext(uint16_t s, uint16_t fu, const uint8_t* data, uint8_t lc, uint16_t* len,
                             uint16_t* pusEtatCarte, uint16_t* pusCpt, uint16_t* pusStatusGest, uint16_t* pusStatusLect,
                             uint16_t* pusSW) {
  return with_data(s, fu, 0x84, 0x4E, 0, 0, data, lc, SwGroup::S2, len, OUTS);
}
uint16_t APDU_ZRM_Sign_Ext(uint16_t s, uint16_t fu, const uint8_t* data, uint8_t lc, uint16_t* len,
                           uint16_t* pusEtatCarte, uint16_t* pusCpt, uint16_t* pusStatusGest, uint16_t* pusStatusLect,
                           uint16_t* pusSW) {
  return with_data(s, fu, 0x84, 0x5E, 0, 0, data, lc, SwGroup::S2, len, OUTS);
}
uint16_t APDU_ZRM_Authen_Int_Ext(uint16_t s, uint16_t fu, uint16_t p1p2, const uint8_t* data, uint8_t lc, uint16_t* len,
                                 uint16_t* pusEtatCarte, uint16_t* pusCpt, uint16_t* pusStatusGest,
                                 uint16_t* pusStatusLect, uint16_t* pusSW) {
  // p1p2 is split high byte first: 0x1234 gives P1 = 12 and P2 = 34.
  return with_data(s, fu, 0x84, 0x50, static_cast<uint8_t>(p1p2 >> 8), static_cast<uint8_t>(p1p2), data, lc,
                   SwGroup::S2, len, OUTS);
}
uint16_t APDU_ZRM_Sign_Int_Ext(uint16_t s, uint16_t fu, uint16_t p1p2, const uint8_t* data, uint8_t lc, uint16_t* len,
                               uint16_t* pusEtatCarte, uint16_t* pusCpt, uint16_t* pusStatusGest,
                               uint16_t* pusStatusLect, uint16_t* pusSW) {
  return with_data(s, fu, 0x84, 0x52, static_cast<uint8_t>(p1p2 >> 8), static_cast<uint8_t>(p1p2), data, lc,
                   SwGroup::S2, len, OUTS);
}
uint16_t APDU_ZRM_Calcul_RSA(uint16_t s, uint16_t fu, const uint8_t* data96, uint8_t p2, uint16_t* len,
                             uint16_t* pusEtatCarte, uint16_t* pusCpt, uint16_t* pusStatusGest, uint16_t* pusStatusLect,
                             uint16_t* pusSW) {
  if (!data96) return ZRM_MAUVAIS_PARAMETRE;
  // The length is fixed at 0x60, so the caller must supply 96 readable bytes.
  return with_data(s, fu, 0x84, 0x3E, 0, p2, data96, 0x60, SwGroup::S2, len, OUTS);
}

// Sends one chunk of a block that may need several. *last becomes 1 on 90 00, which Calcul_RSA_ZRM
// takes as a call for the next chunk; it stays 0 when the result is ready, and *len then gives its
// length.
uint16_t APDU_ZRM_Calcul_RSAx(uint16_t s, uint16_t fu, const uint8_t* data, uint8_t lc, uint8_t p2, uint16_t* len,
                              uint16_t* last, uint16_t* pusEtatCarte, uint16_t* pusCpt, uint16_t* pusStatusGest,
                              uint16_t* pusStatusLect, uint16_t* pusSW) {
  if (len) *len = 0;
  if (last) *last = 0;
  if (!data && lc) return ZRM_MAUVAIS_PARAMETRE;
  uint8_t apdu[5 + 255] = {0x84, 0x3E, 0x00, p2, lc};
  if (lc) std::copy(data, data + lc, apdu + 5);
  Answer a;
  uint16_t r = send(s, fu, 0, {apdu, 5u + lc}, 2, a, OUTS);
  if (r != ZRM_OK) return r;
  r = map_group(SwGroup::S2Fin, *pusSW, pusEtatCarte);
  if (r != ZRM_OK) return r;
  // Only 90 00 is singled out; any other status that the group passes has its low byte read as a
  // length, so 9F 80 gives 128.
  if (*pusSW == 0x9000) {
    if (last) *last = 1;
  } else if (len) {
    *len = announced(*pusSW);
  }
  return ZRM_OK;
}

uint16_t APDU_ZRM_UpdateBinary(uint16_t s, uint16_t fu, uint16_t off, uint8_t lc, const uint8_t* data,
                               uint16_t* pusEtatCarte, uint16_t* pusCpt, uint16_t* pusStatusGest,
                               uint16_t* pusStatusLect, uint16_t* pusSW) {
  // The offset travels in P1 and P2, high byte first. One command carries at most 255 bytes, so
  // longer data must be split by the caller.
  return with_data(s, fu, 0xA0, 0xD6, static_cast<uint8_t>(off >> 8), static_cast<uint8_t>(off), data, lc, SwGroup::W,
                   nullptr, OUTS);
}
uint16_t APDU_ZRM_CreateFile(uint16_t s, uint16_t fu, uint8_t p1, uint8_t lc, const uint8_t* data,
                             uint16_t* pusEtatCarte, uint16_t* pusCpt, uint16_t* pusStatusGest, uint16_t* pusStatusLect,
                             uint16_t* pusSW) {
  return with_data(s, fu, 0xA0, 0xE0, p1, 0, data, lc, SwGroup::W, nullptr, OUTS);
}
uint16_t APDU_ZRM_DeleteFile(uint16_t s, uint16_t fu, uint8_t lc, const uint8_t* data, uint16_t* pusEtatCarte,
                             uint16_t* pusCpt, uint16_t* pusStatusGest, uint16_t* pusStatusLect, uint16_t* pusSW) {
  return with_data(s, fu, 0x80, 0xD4, 0, 0, data, lc, SwGroup::W, nullptr, OUTS);
}
uint16_t APDU_ZRM_Lock(uint16_t s, uint16_t fu, uint8_t p1, uint16_t* pusEtatCarte, uint16_t* pusCpt,
                       uint16_t* pusStatusGest, uint16_t* pusStatusLect, uint16_t* pusSW) {
  // No data field, only the header. The status is judged by the group WLock, not by the W of the
  // other writing commands.
  const uint8_t apdu[] = {0x80, 0x76, p1, 0x00, 0x00};
  Answer a;
  uint16_t r = send(s, fu, 0, apdu, 2, a, OUTS);
  if (r != ZRM_OK) return r;
  return map_group(SwGroup::WLock, *pusSW, pusEtatCarte);
}

// ---- CardIo: the card commands as the operations use them ----
namespace cardsvc {

// The five output arguments in the order shared by the APDU functions and Outs, so it can end a
// call or fill a brace list.
#define IO_OUTS &etat, &cpt, g(), l(), s()

// before() runs ahead of the exchange here and in the other methods that address the card
// directly; those built on them, fetch_answer and select_fetch, get it through the calls they
// make.
uint16_t CardIo::select(uint16_t fid, uint16_t* len) {
  before();
  return APDU_ZRM_Select(session, fu, fid, len, IO_OUTS);
}
uint16_t CardIo::get_response(uint16_t* len, uint8_t* buf, uint16_t cap) {
  before();
  // The leading :: is needed: without it the name would find this method, not the file's function.
  // cap is the real room here, not a fixed 256.
  return ::get_response(session, fu, len, buf, cap, nullptr, Outs{IO_OUTS});
}
uint16_t CardIo::read_file(uint16_t offset, uint16_t len, uint8_t* buf) {
  // Called once for the whole read, even when it takes several commands.
  before();
  return APDU_ZRM_ReadFile(session, fu, offset, len, buf, IO_OUTS);
}
uint16_t CardIo::fetch_answer(uint16_t len, PlatBuffer& buf, uint16_t least) {
  if (len > buf.size()) return ZRM_ERREUR_LOGICIELLE;
  uint16_t got = len;
  const uint16_t r = get_response(&got, buf);
  if (r != ZRM_OK) return r;
  // The count received is not handed back, so least is the caller's only check on it: 12 bytes
  // against a least of 20 is a transmission error, with the 12 already in buf.
  return got < least ? ZRM_ERREUR_TRANSMISSION : ZRM_OK;
}
uint16_t CardIo::dir(uint16_t* len) {
  before();
  return APDU_ZRM_Dir(session, fu, len, IO_OUTS);
}

// Selects a file, fetches its description and takes the size from it. With mf, 3F00 is selected
// first, so that fid is looked up from there.
uint16_t CardIo::select_fetch(uint16_t fid, bool mf, uint8_t* answer, uint16_t cap, uint16_t* answer_len,
                              uint16_t* file_size) {
  *answer_len = 0;
  *file_size = 0;
  uint16_t len = 0;
  uint16_t r;
  if (mf && (r = select(0x3F00, &len)) != ZRM_OK) return r;
  if ((r = select(fid, &len)) != ZRM_OK) return r;
  // The one failure that sets *answer_len to the room needed: an answer of 22 bytes against a cap
  // of 20 returns 22 and copies nothing. A len of 0 passes this test but makes get_response ask
  // 256, which it refuses if cap is smaller.
  if (len > cap) {
    *answer_len = len;
    return ZRM_ERREUR_LOGICIELLE;
  }
  uint16_t got = len;
  if ((r = get_response(&got, answer, cap)) != ZRM_OK) return r;
  *answer_len = got;
  // The size is in bytes 2 and 3; a shorter answer cannot tell it.
  if (got < 4) return ZRM_ERREUR_TRANSMISSION;
  *file_size = static_cast<uint16_t>(answer[2] << 8 | answer[3]);
  // Bytes 02 00 give a size of 512. After a too short answer, *answer_len still tells what came,
  // while *file_size stays 0.
  return ZRM_OK;
}

}  // namespace cardsvc
