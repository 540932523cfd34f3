// Session keys: enciphered for a recipient's certificate key (no card),
// deciphered by the card's key-encipherment key; the DES service over the
// caller's ContexteDES.
#include <algorithm>
#include <cstring>

#include "asn1_names.h"
#include "crypto_internal.h"
#include "frame_internal.h"

using namespace cardsvc;
namespace kc = korva::cardsvc;
namespace asn1 = korva::cardsvc::asn1;

// The caller allocates this structure, so its size and offsets are part of the interface: a change
// of field or padding must stop the build.
static_assert(sizeof(ContexteDES) == 404);
static_assert(offsetof(ContexteDES, aucK1) == 14 && offsetof(ContexteDES, ulMarqueur) == 400);

namespace {
// Written into the context last, once the key schedules are in place.
constexpr uint32_t kPrepared = 0xDEADBEEF;
}  // namespace

// Checks the certificate's usage and algorithm, pads the session key under PKCS #1 v1.5 and
// enciphers it with the certificate's RSA key. usStatusInterne is moved on before each stage, so
// after a failure it tells how far the call got.
uint16_t ZRM_ChiffreCleSession(uint16_t, uint16_t key_len, const uint8_t* key, uint16_t* out_len, uint8_t* out,
                               uint16_t cert_len, const uint8_t* cert, uint16_t* oid_len, uint8_t* oid,
                               StatusService* st) {
  if (!begin(st, 0x041E, 42)) return ZRM_MAUVAIS_PARAMETRE;
  if (!key || !cert) return ZRM_MAUVAIS_PARAMETRE;
  st->usStatusInterne = 20;
  if (cert_len == 0) {
    st->usStatusAPI = 25;
    return ZRM_MAUVAIS_PARAMETRE;
  }
  st->usStatusInterne = 30;
  if (key_len == 0 || key_len > 64) {
    st->usStatusAPI = 25;
    return ZRM_MAUVAIS_PARAMETRE;
  }
  // Output pointers the call writes to.
  if (!out_len || !out || !oid_len || !oid) return ZRM_MAUVAIS_PARAMETRE;
  st->usStatusInterne = 40;
  uint8_t bits[8];
  uint16_t bits_len = sizeof bits;
  uint8_t critical = 0;
  if (ZRM_X509Get_Extensions_KeyUsage(cert, cert_len, bits, &bits_len, &critical) != ZRM_OK || bits_len == 0) {
    st->usStatusAPI = 21;
    return ZRM_CONTROLE_INCORRECT;
  }
  st->usStatusInterne = 50;
  // In an X.509 key usage, 0x20 is keyEncipherment. The first byte must be exactly that: 0xA0,
  // which adds digitalSignature, is refused.
  if (bits[0] != 0x20) {
    st->usStatusAPI = 32;
    return ZRM_REFUSE;
  }
  st->usStatusInterne = 60;
  uint8_t alg[25];
  uint16_t alg_len = sizeof alg, mod_len = 0, exp_len = 0;
  // This first call passes null buffers to learn the two lengths. They are bounded here before
  // they size an allocation, and a second call fetches the numbers.
  if (ZRM_X509Get_SubjectPublicKeyInfo(cert, cert_len, alg, &alg_len, nullptr, &mod_len, nullptr, &exp_len, 0, 0) !=
          ZRM_OK ||
      mod_len == 0 || exp_len == 0 || mod_len > kMaxCertKeyNumber || exp_len > kMaxCertKeyNumber) {
    st->usStatusInterne = 70;
    st->usStatusAPI = 21;
    return ZRM_CONTROLE_INCORRECT;
  }
  st->usStatusInterne = 80;
  if (alg_len != sizeof asn1::kRsaEncryption || !std::equal(alg, alg + alg_len, asn1::kRsaEncryption)) {
    st->usStatusInterne = 150;
    st->usStatusAPI = 33;
    return ZRM_CARTE_NON_RECONNUE;
  }
  st->usStatusInterne = 100;
  // The enciphered block is as long as the modulus, so the caller must offer at least that much
  // room: 128 bytes for a 1024-bit key.
  if (*out_len < mod_len) {
    st->usStatusAPI = 25;
    return ZRM_MAUVAIS_PARAMETRE;
  }
  // One area holds the modulus, then the exponent, then a result of up to mod_len + 1 bytes. For a
  // modulus of 128 and an exponent of 3 that makes 260.
  PlatBuffer area(2u * mod_len + exp_len + 1u);
  if (!area) return ZRM_MANQUE_RESSOURCE;
  uint16_t ml = mod_len, el = exp_len;
  // The first call replaced this with the actual length, so the full capacity has to be given
  // again.
  alg_len = sizeof alg;
  if (ZRM_X509Get_SubjectPublicKeyInfo(cert, cert_len, alg, &alg_len, area.data(), &ml, area.data() + mod_len, &el, 0,
                                       0) != ZRM_OK) {
    st->usStatusInterne = 110;
    st->usStatusAPI = 21;
    return ZRM_CONTROLE_INCORRECT;
  }
  st->usStatusInterne = 120;
  PlatBuffer block(ml, true);
  if (!block) return ZRM_MANQUE_RESSOURCE;
  st->usStatusInterne = 130;
  const uint8_t* n = area.data();
  // The raw operation checks nothing: a modulus it cannot work with (even,
  // too short, a zero first byte) fails here.
  bool ok = ml >= 12 && (n[ml - 1] & 1) && n[0] != 0 &&
            EME_PKCS1_V1_5_ENCODE(key, key_len, block.data(), static_cast<int16_t>(ml)) == ZRM_OK;
  if (ok) {
    st->usStatusInterne = 140;
    uint8_t* result = area.data() + mod_len + el;
    ZRM_CalculRSA2(block.data(), area.data() + mod_len, el, n, ml, result);
    // For an odd modulus length the result is taken one byte further on: with 129 bytes, bytes 1
    // to 129 are copied. This is what the extra byte in the area is for.
    std::memcpy(out, result + (ml % 2), ml);
    kc::secure_wipe(result, ml + 1u);
    // *oid_len is written but never read, so the caller's oid buffer must have room for the whole
    // algorithm identifier.
    std::memcpy(oid, alg, alg_len);
    *oid_len = alg_len;
    *out_len = ml;
    return ZRM_OK;
  }
  // On a failed encoding or an unusable modulus the caller gets zeros and a length of 0, never a
  // partial block.
  std::memset(out, 0, ml);
  *out_len = 0;
  return ZRM_CONTROLE_INCORRECT;
}

// Has the card decipher a 96-byte block with key file 0012, then removes the PKCS #1 padding here.
// p2 and p3 need only be nonzero; their values are not used further.
uint16_t ZRM_DeChiffreCleSession(uint16_t session, uint16_t p2, uint32_t p3, uint16_t* in_len, uint8_t* in,
                                 uint32_t* key_len, uint8_t* key, StatusService* st, uint16_t* etat) {
  if (!begin(st, 0x041E, 43)) return ZRM_MAUVAIS_PARAMETRE;
  if (p2 == 0 || p3 == 0) return ZRM_MAUVAIS_PARAMETRE;
  st->usStatusInterne = 20;
  if (!in_len || !in) return ZRM_MAUVAIS_PARAMETRE;
  st->usStatusInterne = 30;
  if (!key_len || !key || !etat) return ZRM_MAUVAIS_PARAMETRE;
  // The card's command takes 96 bytes: a shorter block is not one it made.
  if (*in_len < 96) {
    st->usStatusAPI = 25;
    return ZRM_MAUVAIS_PARAMETRE;
  }
  *etat = 0;
  // Stays 0 until a key has been decoded into the caller's buffer, and tells the final cleanup how
  // much to wipe.
  uint32_t written = 0;
  // Steps one ten later than the frame's: exclusivity at 40, context at 50.
  uint16_t result =
      run_card_op(CardOp{session, st, 0, 43, 80, nullptr, 0, 21, 10}, etat, [&](uint8_t* c, CardIo& io) -> uint16_t {
        st->usStatusInterne = 55;
        uint16_t r = Ini_REV_PIX(io.session, st, c, 1, &io.etat, &io.cpt);
        if (r != ZRM_OK) return r;
        // Relies on Ini_REV_PIX having just stored the revision in the context. Revisions 1 and 2
        // are refused before any key file is touched.
        if (ctx::be(c, ctx::kRev) < 3) {
          st->usStatusInterne = 76;
          st->usStatusAPI = 2;
          return ZRM_REFUSE;
        }
        st->usStatusInterne = 60;
        // Sized for the card's result too (at most 256 bytes).
        PlatBuffer work(std::max<uint32_t>(*in_len, 258), true);
        if (!work) return ZRM_MANQUE_RESSOURCE;
        st->usStatusInterne = 71;
        uint16_t alen = 0;
        // The key file sits under the master file; a revision settled before
        // selected nothing, and an earlier operation may have left the card
        // in another folder.
        if ((r = io.select(0x3F00, &alen)) != ZRM_OK || (r = io.select(0x0012, &alen)) != ZRM_OK) return r;
        st->usStatusInterne = 72;
        io.before();
        uint16_t rl = 0;
        r = APDU_ZRM_Calcul_RSA(io.session, io.fu, in, 0x12, &rl, &io.etat, &io.cpt, io.g(), io.l(), io.s());
        if (r != ZRM_OK) return r;
        *in_len = rl;
        // The card computed on the 96 bytes sent: a longer result is not
        // one, and its padding could carry a key past the caller's 86 bytes.
        if (rl > 96) return ZRM_ERREUR_TRANSMISSION;
        st->usStatusInterne = 73;
        uint16_t got = rl;
        if ((r = io.get_response(&got, work)) != ZRM_OK) return r;
        st->usStatusInterne = 74;
        // The card must deliver exactly the length it announced. PKCS #1 v1.5 padding takes 11
        // bytes by itself, so anything shorter cannot be a padded block.
        if (got != rl || rl < 11) return ZRM_CONTROLE_INCORRECT;
        r = EME_PKCS1_V1_5_DECODE(work.data(), key, key_len, static_cast<int16_t>(rl));
        if (r != ZRM_OK) return r;
        // Recorded because run_card_op may still report a failure after this body has succeeded;
        // the whole key is then wiped. With nothing recorded 4 bytes are wiped, so the key buffer
        // must hold at least 4.
        written = *key_len;
        st->usStatusInterne = 75;
        return ZRM_OK;
      });
  if (result != ZRM_OK) {
    // Nothing of a key that failed stays with the caller.
    kc::secure_wipe(key, std::max<uint32_t>(written, 4));
    *key_len = 0;
  }
  return result;
}

// Prepares the context that ZRM_RunDES works on. algo '1' is one pass and '3' is three; the modes
// 'E' and 'O' are recognised but refused, leaving 'C'.
uint16_t ZRM_InitDES(uint16_t, char algo, char mode, char option, const uint8_t* key24, ContexteDES* ctx,
                     StatusService* st) {
  if (!begin(st, 0x0001, 44)) return ZRM_MAUVAIS_PARAMETRE;
  if (!ctx) return ZRM_MAUVAIS_PARAMETRE;
  st->usStatusInterne = 15;
  if (!key24) return ZRM_MAUVAIS_PARAMETRE;
  st->usStatusInterne = 20;
  if (algo != '1' && algo != '3') {
    st->usStatusAPI = 5;
    return ZRM_MAUVAIS_PARAMETRE;
  }
  st->usStatusInterne = 30;
  if (mode != 'C' && mode != 'E' && mode != 'O') {
    st->usStatusAPI = 5;
    return ZRM_MAUVAIS_PARAMETRE;
  }
  st->usStatusInterne = 40;
  if (option != '1' && option != '2' && option != '3') {
    st->usStatusAPI = 24;
    return ZRM_MAUVAIS_PARAMETRE;
  }
  st->usStatusInterne = 50;
  // A single pass uses one key, so the options for two or three keys make no sense with it.
  if (algo == '1' && option != '1') {
    st->usStatusAPI = 24;
    return ZRM_MAUVAIS_PARAMETRE;
  }
  st->usStatusInterne = 60;
  if (mode != 'C') {
    st->usStatusAPI = 5;
    return ZRM_REFUSE;
  }
  st->usStatusInterne = 70;
  // All arguments are checked by now, so a refused call leaves an earlier context intact. The wipe
  // matters when a context is reused: a single-pass setup fills aucK1 only, and the old second and
  // third schedules would otherwise remain.
  kc::secure_wipe(ctx, sizeof *ctx);
  ctx->usMode = 20;
  ctx->sLgBloc = 0;
  const uint8_t* k1 = key24;
  // Option '1' uses the first 8 bytes for all three keys, '2' uses 16 bytes as K1, K2, K1, and '3'
  // uses all 24. key24 is never read past what the option needs.
  const uint8_t* k2 = option == '1' ? key24 : key24 + 8;
  const uint8_t* k3 = option == '3' ? key24 + 16 : key24;
  if (algo == '1') {
    ctx->usNbPasses = 1;
    key_setup(k1, ctx->aucK1);
  } else {
    ctx->usNbPasses = 3;
    key_setup(k1, ctx->aucK1);
    key_setup(k2, ctx->aucK2);
    key_setup(k3, ctx->aucK3);
  }
  ctx->ulMarqueur = kPrepared;
  return ZRM_OK;
}

uint16_t ZRM_RunDES(uint16_t, ContexteDES* ctx, char dir, uint16_t len, const uint8_t* in, uint8_t* out,
                    StatusService* st) {
  if (!begin(st, 0x0001, 45)) return ZRM_MAUVAIS_PARAMETRE;
  if (!ctx || (dir != 'D' && dir != 'E')) return ZRM_MAUVAIS_PARAMETRE;
  st->usStatusInterne = 20;
  if (!in || !out) return ZRM_MAUVAIS_PARAMETRE;
  st->usStatusInterne = 30;
  if (len == 0) {
    st->usStatusAPI = 25;
    return ZRM_MAUVAIS_PARAMETRE;
  }
  st->usStatusInterne = 40;
  // ZRM_InitDES leaves 0 here; 8 is the DES block size. Any other value means the context was not
  // prepared for this service.
  if (ctx->sLgBloc != 0 && ctx->sLgBloc != 8) {
    st->usStatusAPI = 25;
    return ZRM_CONTROLE_INCORRECT;
  }
  st->usStatusInterne = 50;
  const bool enc = dir == 'E';
  // The step recorded also tells the direction: 80 for enciphering and 100 for deciphering, and
  // likewise 70 and 90 for a bad number of passes.
  if (ctx->usMode != 20) {
    st->usStatusInterne = enc ? 80 : 100;
    st->usStatusAPI = 5;
    return ZRM_REFUSE;
  }
  if (ctx->usNbPasses != 1 && ctx->usNbPasses != 3) {
    st->usStatusInterne = enc ? 70 : 90;
    st->usStatusAPI = 5;
    return ZRM_MAUVAIS_PARAMETRE;
  }
  // The cipher runs in place on out, so the input is moved there first. memmove lets the caller
  // pass the same or overlapping buffers; out needs room for len bytes.
  std::memmove(out, in, len);
  if (ctx->usNbPasses == 1) {
    enc ? bufferCBCEncrypt(out, len, ctx) : bufferCBCDecrypt(out, len, ctx);
  } else {
    enc ? buffer3CBCEncrypt(out, len, ctx) : buffer3CBCDecrypt(out, len, ctx);
  }
  return ZRM_OK;
}
