// Authentication and signature by the card (both generations), the
// challenge, the digest operations and the operations offered by name only.
#include <algorithm>
#include <cstring>

#include "crypto_internal.h"
#include "frame_internal.h"

using namespace cardsvc;

namespace {

constexpr uint16_t kSignDigest = 29;  // SHA-1 DigestInfo in the PKCS #1 block

// The card's own command (AUTHEN or SIGN EXT), its result read back when the
// caller's capacity holds it.
[[nodiscard]] uint16_t card_command(bool sign, CardIo& io, StatusService* st, uint16_t in_len, const uint8_t* in,
                                    uint16_t cap, uint16_t* out_len, uint8_t* out) {
  // Step numbers go into usStatusInterne before each stage: 50 covers the command, 60 the fetch of
  // its result, so the last value written tells where a failure arose.
  st->usStatusInterne = 50;
  io.before();
  uint16_t rl = 0;
  // The cast loses nothing because calc_first and calc_second both refuse an in_len above 255
  // before they get here.
  const uint8_t lc = static_cast<uint8_t>(in_len);
  uint16_t r = sign ? APDU_ZRM_Sign_Ext(io.session, io.fu, in, lc, &rl, &io.etat, &io.cpt, io.g(), io.l(), io.s())
                    : APDU_ZRM_Authen_Ext(io.session, io.fu, in, lc, &rl, &io.etat, &io.cpt, io.g(), io.l(), io.s());
  if (r != ZRM_OK) return r;
  *out_len = rl;
  // The length is stored before this test, so a caller with too small a buffer learns what it
  // needs: with cap 64 and rl 96 it gets ZRM_MAUVAIS_PARAMETRE and 96 in *out_len. The card has
  // already run the command by then, and the result is not fetched.
  if (cap < rl) return ZRM_MAUVAIS_PARAMETRE;
  st->usStatusInterne = 60;
  uint16_t got = rl;
  if ((r = io.get_response(&got, out, cap)) != ZRM_OK) return r;
  *out_len = got;
  return ZRM_OK;
}

// Checks the arguments, then lets run_card_op supply the context and the card access for the
// lambda, which sends the single command. Only the operation number, the version and the sign flag
// differ between authentication and signature.
[[nodiscard]] uint16_t calc_first(uint16_t number, uint16_t version, bool sign, uint16_t session, uint16_t in_len,
                                  const uint8_t* in, uint16_t* out_len, uint8_t* out, StatusService* st,
                                  uint16_t* etat) {
  if (!begin(st, version, number)) return ZRM_MAUVAIS_PARAMETRE;
  if (!in || !out_len || !out || !etat || in_len > 255) return ZRM_MAUVAIS_PARAMETRE;
  st->usStatusInterne = 20;
  // *out_len carries the buffer capacity on entry and the result length on return, so the capacity
  // must be copied before card_command overwrites it.
  const uint16_t cap = *out_len;
  *etat = 0;
  return run_card_op(CardOp{session, st, 0, number, 70}, etat, [&](uint8_t* c, CardIo& io) -> uint16_t {
    // A context whose type is not 2 is refused here, with 2 and 65 as the detail, before the
    // authentication or signature command is sent.
    if (ctx::be(c, ctx::kType) != 2) {
      st->usStatusAPI = 2;
      st->usStatusInterne = 65;
      return ZRM_REFUSE;
    }
    return card_command(sign, io, st, in_len, in, cap, out_len, out);
  });
}

// Chooses the method by the card revision in the context. Up to 2 the card's own command does the
// work, 3 uses an RSA block of fixed size, and anything higher takes the key length from the
// selected key file.
[[nodiscard]] uint16_t calc_second(uint16_t number, bool sign, uint16_t session, uint16_t in_len, const uint8_t* in,
                                   uint16_t* out_len, uint8_t* out, StatusService* st, uint16_t* etat) {
  if (!begin(st, 0x041E, number)) return ZRM_MAUVAIS_PARAMETRE;
  if (!in || !out_len || !out || !etat || in_len > 255) return ZRM_MAUVAIS_PARAMETRE;
  st->usStatusInterne = 20;
  const uint16_t cap = *out_len;
  *etat = 0;
  // Only the two RSA branches use this value, when they build the padded block; card_command
  // receives the sign flag instead.
  const int32_t code = sign ? kSignDigest : 0;
  return run_card_op(CardOp{session, st, 0, number, 90}, etat, [&](uint8_t* c, CardIo& io) -> uint16_t {
    st->usStatusInterne = 45;
    // The revision is read from the context only after this call has succeeded, so keep the two in
    // this order.
    uint16_t r = Ini_REV_PIX(io.session, st, c, 1, &io.etat, &io.cpt);
    if (r != ZRM_OK) return r;
    const uint16_t rev = ctx::be(c, ctx::kRev);
    uint16_t alen = 0;
    if (rev <= 2) return card_command(sign, io, st, in_len, in, cap, out_len, out);
    if (rev == 3) {
      PlatBuffer block(96, true);
      if (!block) return ZRM_MANQUE_RESSOURCE;
      st->usStatusInterne = 70;
      uint16_t bl = 96;
      // The padded block is built in full before any file is selected, so input that cannot be
      // encoded fails without a select or an RSA command. The length is fixed at 96 bytes, that is
      // 768 bits.
      if ((r = EMSIG_PKCS1_V1_5_ENCODE(code, in, static_cast<int16_t>(in_len), block.data(), &bl, 96)) != ZRM_OK)
        return r;
      st->usStatusInterne = 71;
      // The master file 3F00 is selected first so that the key file is looked up from the root,
      // whatever was current before. If the first select fails, the second is not sent.
      if ((r = io.select(0x3F00, &alen)) != ZRM_OK || (r = io.select(sign ? 0x0014 : 0x0013, &alen)) != ZRM_OK)
        return r;
      st->usStatusInterne = 72;
      io.before();
      uint16_t rl = 0;
      // The key argument is the low byte of the file just selected: 0x14 for file 0014 when
      // signing, 0x13 for file 0013 when authenticating.
      r = APDU_ZRM_Calcul_RSA(io.session, io.fu, block.data(), sign ? 0x14 : 0x13, &rl, &io.etat, &io.cpt, io.g(),
                              io.l(), io.s());
      if (r != ZRM_OK) return r;
      *out_len = rl;
      if (cap < rl) return ZRM_MAUVAIS_PARAMETRE;
      st->usStatusInterne = 73;
      uint16_t got = rl;
      if ((r = io.get_response(&got, out, cap)) != ZRM_OK) return r;
      *out_len = got;
      return ZRM_OK;
    }
    st->usStatusInterne = 80;
    if ((r = io.select(0x3F00, &alen)) != ZRM_OK) return r;
    st->usStatusInterne = 81;
    // This select overwrites alen, so the length used for the fetch below is that of the key
    // file's answer, not of the master file's.
    if ((r = io.select(sign ? 0x0017 : 0x0016, &alen)) != ZRM_OK) return r;
    st->usStatusInterne = 82;
    PlatBuffer answer(kFileBufferSize);
    if (!answer) return ZRM_MANQUE_RESSOURCE;
    st->usStatusInterne = 83;
    uint16_t got = alen;
    if ((r = io.get_response(&got, answer)) != ZRM_OK) return r;
    // Bytes 2 and 3 hold the file size, so a shorter answer cannot be used.
    if (got < 4) return ZRM_ERREUR_TRANSMISSION;
    st->usStatusInterne = 84;
    // The size is sent high byte first: 01 10 gives 272. key_length turns this file size into a
    // key length, and 0 means that no usable length matches.
    const uint16_t size = static_cast<uint16_t>(answer.data()[2] << 8 | answer.data()[3]);
    const uint16_t key = key_length(size);
    // On this refusal *out_len holds the file size that was not recognised, not a result length;
    // usStatusAPI 24 tells the two cases apart.
    if (key == 0) {
      st->usStatusAPI = 24;
      *out_len = size;
      return ZRM_REFUSE;
    }
    *out_len = key;
    // Unlike the revision 3 branch, the capacity is tested before the RSA command, so a short
    // buffer costs the card no computation. The caller still gets the needed length in *out_len.
    if (cap < key) {
      st->usStatusAPI = 25;
      return ZRM_MAUVAIS_PARAMETRE;
    }
    st->usStatusInterne = 85;
    PlatBuffer block(key, true);
    if (!block) return ZRM_MANQUE_RESSOURCE;
    st->usStatusInterne = 86;
    uint16_t bl = key;
    if ((r = EMSIG_PKCS1_V1_5_ENCODE(code, in, static_cast<int16_t>(in_len), block.data(), &bl,
                                     static_cast<int16_t>(key))) != ZRM_OK)
      return r;
    st->usStatusInterne = 87;
    // The result goes straight to the caller's buffer, which the test above showed to hold key
    // bytes. *out_len keeps the value key set earlier.
    return Calcul_RSA_ZRM(io.session, io.fu, block.data(), sign ? 0x17 : 0x16, key, out, &io.etat, &io.cpt,
                          &io.cpt_prev, io.g(), io.l(), io.s());
  });
}

// Answers for operations that are not carried out: apart from a failure of begin, the result is
// ZRM_REFUSE and only the status block is involved. With detail set, usStatusAPI becomes 35.
[[nodiscard]] uint16_t stub(StatusService* st, uint16_t version, uint16_t number, bool detail) {
  if (!begin(st, version, number)) return ZRM_MAUVAIS_PARAMETRE;
  if (detail) st->usStatusAPI = 35;
  return ZRM_REFUSE;
}

// Digest of a message or a file: `file` null for a message.
[[nodiscard]] uint16_t condense(uint16_t number, uint16_t version, uint16_t* dlen, uint8_t* digest, uint16_t* algo,
                                uint16_t mlen, const uint8_t* msg, const char* file, StatusService* st) {
  if (!begin(st, version, number)) return ZRM_MAUVAIS_PARAMETRE;
  if (!dlen || !digest || !algo) return ZRM_MAUVAIS_PARAMETRE;
  // Operation 20 digests a message and 21 a file. An empty message is refused here, while the file
  // path is only checked for null.
  if (number == 20 && (!msg || mlen == 0)) return ZRM_MAUVAIS_PARAMETRE;
  if (number == 21 && !file) return ZRM_MAUVAIS_PARAMETRE;
  st->usStatusInterne = 20;
  if (*algo > 3) return ZRM_MAUVAIS_PARAMETRE;
  st->usStatusInterne = 30;
  // The default is written back, so a caller that passed 0 finds 3 in *algo and knows which digest
  // was computed.
  if (*algo == 0) *algo = 3;
  // Lets the callee report its own steps. MD4 and MD5 over a message do not take the pointer, so
  // usStatusInterne stays at 30 for them.
  uint16_t* step = &st->usStatusInterne;
  switch (*algo) {
    case 1:
      return file ? ZRM_CalculMD4File(file, digest, dlen, step) : ZRM_CalculMD4(msg, mlen, digest, dlen);
    case 2:
      return file ? ZRM_CalculMD5File(file, digest, dlen, step) : ZRM_CalculMD5(msg, mlen, digest, dlen);
    default:
      return file ? ZRM_CalculSHAFile(file, digest, dlen, step) : ZRM_CalculSHA(msg, mlen, digest, dlen, step);
  }
}

}  // namespace

uint16_t ZRM_GenereDefiAuthen(uint16_t, uint16_t* len, uint8_t* challenge, StatusService* st) {
  if (!begin(st, 0x0001, 16)) return ZRM_MAUVAIS_PARAMETRE;
  if (!len || !challenge) return ZRM_MAUVAIS_PARAMETRE;
  st->usStatusInterne = 30;
  // A length of 0 asks for the default of 8 bytes, so the challenge buffer must hold at least 8 in
  // that case.
  if (*len == 0) *len = 8;
  return gAlea_GenererAlea(*len, challenge);
}

uint16_t ZRM_CalculAuthen(uint16_t session, uint16_t in_len, const uint8_t* in, uint16_t* out_len, uint8_t* out,
                          StatusService* st, uint16_t* etat) {
  return calc_first(17, 0x0001, false, session, in_len, in, out_len, out, st, etat);
}

uint16_t ZRM_CalculSign(uint16_t session, uint16_t in_len, const uint8_t* in, uint16_t* out_len, uint8_t* out,
                        StatusService* st, uint16_t* etat) {
  return calc_first(22, 0x041E, true, session, in_len, in, out_len, out, st, etat);
}

uint16_t ZRM_CalculAuthen2(uint16_t session, uint16_t in_len, const uint8_t* in, uint16_t* out_len, uint8_t* out,
                           StatusService* st, uint16_t* etat) {
  return calc_second(33, false, session, in_len, in, out_len, out, st, etat);
}

uint16_t ZRM_CalculSign2(uint16_t session, uint16_t in_len, const uint8_t* in, uint16_t* out_len, uint8_t* out,
                         StatusService* st, uint16_t* etat) {
  return calc_second(34, true, session, in_len, in, out_len, out, st, etat);
}

uint16_t ZRM_CondenseMessage(uint16_t, uint16_t* dlen, uint8_t* digest, uint16_t* algo, uint16_t mlen,
                             const uint8_t* msg, StatusService* st) {
  return condense(20, 0x042D, dlen, digest, algo, mlen, msg, nullptr, st);
}

uint16_t ZRM_CondenseFichier(uint16_t, uint16_t* dlen, uint8_t* digest, uint16_t* algo, const char* file,
                             StatusService* st) {
  return condense(21, 0x0001, dlen, digest, algo, 0, nullptr, file, st);
}

uint16_t ZRM_CalculAuthenSpecialite(uint16_t, void*, void*, void*, void*, StatusService* st) {
  return stub(st, 0x041E, 18, true);
}
uint16_t ZRM_CalculSignSpecialite(uint16_t, void*, void*, void*, void*, StatusService* st) {
  return stub(st, 0x041E, 23, true);
}
uint16_t ZRM_CalculAuthenSituation(uint16_t, void*, void*, void*, void*, void*, void*, StatusService* st) {
  return stub(st, 0x041E, 19, true);
}
uint16_t ZRM_CalculSignSituation(uint16_t, void*, void*, void*, void*, void*, void*, StatusService* st) {
  return stub(st, 0x041E, 24, true);
}
uint16_t ZRM_GenereCleSession(uint16_t, void*, void*, void*, StatusService* st) { return stub(st, 0x0001, 29, false); }
uint16_t ZRM_ReceptionCleSession(uint16_t, void*, void*, void*, StatusService* st) {
  return stub(st, 0x0001, 30, false);
}
