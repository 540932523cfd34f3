// Sample host step: authentication, signature and certificates of the
// professional card on the simulated reader. A first-generation card
// authenticates a challenge, checked with the key its accreditation carries;
// a card of revision 4 authenticates and signs (PKCS #1 v1.5), reads its
// certificates, verifies the signature with them, verifies the certificate
// itself and prints the main fields of its record.
#include <cstdint>
#include <cstring>
#include <string>

#include "host.h"

namespace {

// Takes two cards in turn through a chain of cryptographic calls, each fed by the output of the
// one before. The first card's value is checked with a key read from that card; the second card's
// value and signature are checked with certificates read from it. The challenge drawn in the first
// session is used again in the second, so the second half runs only if the first succeeded. Codes
// gather in `r`, where zero lets the chain go on, and `ok` keeps the verdict between the printed
// stages.
struct StatusService {
  uint16_t w[8];
};

using Ouverture = uint16_t (*)(const char*, const char*, StatusService*, uint16_t*, uint8_t*);
using Fermeture = uint16_t (*)(uint16_t, StatusService*);
using Introduction = uint16_t (*)(uint16_t, uint16_t, StatusService*, uint16_t*, uint16_t*, uint8_t*);
using Defi = uint16_t (*)(uint16_t, uint16_t*, uint8_t*, StatusService*);
using Calcul = uint16_t (*)(uint16_t, uint16_t, const uint8_t*, uint16_t*, uint8_t*, StatusService*, uint16_t*);
using Accreditation = uint16_t (*)(uint16_t, char, uint8_t*, StatusService*, uint16_t*);
using VerifCle = uint16_t (*)(uint16_t, uint16_t, const uint8_t*, uint16_t, const uint8_t*, uint16_t, const uint8_t*,
                              uint16_t*, uint16_t*, char*, StatusService*);
using VerifCert = uint16_t (*)(uint16_t, uint16_t, const uint8_t*, uint16_t, const uint8_t*, uint16_t, const uint8_t*,
                               StatusService*);
using Condense = uint16_t (*)(uint16_t, uint16_t*, uint8_t*, uint16_t*, uint16_t, const uint8_t*, StatusService*);
using Lecture = uint16_t (*)(uint16_t, uint16_t, uint16_t*, uint8_t*, StatusService*, uint16_t*);
using Verification = uint16_t (*)(uint16_t, uint16_t, const uint8_t*, uint16_t, const uint8_t*, uint16_t,
                                  const uint8_t*, StatusService*);
using Interpretation = uint16_t (*)(uint16_t, uint16_t, const uint8_t*, uint8_t*, uint16_t*, uint8_t*, uint16_t*,
                                    uint8_t*, StatusService*);
using ClePublique = uint16_t (*)(const uint8_t*, uint16_t, uint8_t*, uint16_t*, uint8_t*, uint16_t*, uint8_t*,
                                 uint16_t*, uint16_t, uint16_t);
using Insert = int (*)(const char*, const char*, uint32_t);

// Returns a temporary string: the pointer that callers take with c_str() lasts only until the end
// of the full expression, which is enough for the insertion call it is passed to.
std::string profile(const char* name) {
  return std::string(KORVA_HOST_SOURCES) + "/platform/readersim/profiles/" + name;
}

bool auth_step(host::Context&) {
  host::Library lib("libcardsvc.so", RTLD_NOW);
  if (!lib) return false;
  auto insert = lib.get<Insert>("SIM_TremoInsertCard");
  auto open = lib.get<Ouverture>("ZRM_OuvertureSession");
  auto close = lib.get<Fermeture>("ZRM_FermetureSession");
  auto intro = lib.get<Introduction>("ZRM_IntroductionCarte");
  auto defi = lib.get<Defi>("ZRM_GenereDefiAuthen");
  auto authen = lib.get<Calcul>("ZRM_CalculAuthen");
  auto authen2 = lib.get<Calcul>("ZRM_CalculAuthen2");
  auto sign2 = lib.get<Calcul>("ZRM_CalculSign2");
  auto accreditation = lib.get<Accreditation>("ZRM_LectureAccreditationCle");
  auto verif_authen = lib.get<VerifCle>("ZRM_VerifAuthen");
  auto verif_authen2 = lib.get<VerifCert>("ZRM_VerifAuthen2");
  auto verif_sign2 = lib.get<VerifCert>("ZRM_VerifSign2");
  auto condense = lib.get<Condense>("ZRM_CondenseMessage");
  auto lecture = lib.get<Lecture>("ZRM_LectureX509");
  auto verification = lib.get<Verification>("ZRM_VerificationX509");
  auto interpretation = lib.get<Interpretation>("ZRM_InterpretationX509_ZRM");
  auto public_key = lib.get<ClePublique>("ZRM_X509Get_SubjectPublicKeyInfo");
  // The functions for both cards are required together, so a library without the revision 4 calls
  // ends the step before the first card is inserted.
  if (!insert || !open || !close || !intro || !defi || !authen || !authen2 || !sign2 || !accreditation ||
      !verif_authen || !verif_authen2 || !verif_sign2 || !condense || !lecture || !verification || !interpretation ||
      !public_key)
    return false;

  StatusService st{};
  uint16_t session = 0, etat = 0, r = 0;
  uint8_t fu = 0, atr[50];
  uint16_t atr_len = sizeof atr;

  // First generation: the card's own authentication, checked with the key
  // its accreditation carries.
  if (insert("ZRM", profile("zrm-gen1.card").c_str(), 0) != 0) return false;
  if ((r = open("ZRM", "HOST-AUTH", &st, &session, &fu)) != 0 ||
      (r = intro(session, 5, &st, &etat, &atr_len, atr)) != 0) {
    std::printf("  first-generation card not ready: %u\n", r);
    return false;
  }
  uint8_t challenge[8];
  uint16_t cl = 0;
  r = defi(session, &cl, challenge, &st);
  uint8_t value[256];
  // Capacity on the way in, 256, and length of the authentication value on the way out. The
  // verification below needs that length, and the variable must be set again before `value` is
  // reused.
  uint16_t vl = sizeof value;
  if (r == 0) r = authen(session, cl, challenge, &vl, value, &st, &etat);
  std::printf("  first generation: challenge of %u bytes authenticated: %u (%u bytes)\n", cl, r, vl);
  // Zeroed because the copy below reads from it even when an earlier call failed; the length is
  // then a defined 0 and the verification is skipped.
  uint8_t accr[390] = {};
  if (r == 0) r = accreditation(session, 'A', accr, &st, &etat);
  uint16_t dl = 0, kind = 0, rl = 0;
  // The key's length is a 16-bit number in the host's byte order at offset 130, and the key itself
  // starts right after it, at 132. memcpy reads it without asking for any alignment of the byte
  // array.
  std::memcpy(&dl, accr + 130, 2);
  char rec[120];
  if (r == 0) r = verif_authen(session, dl, accr + 132, cl, challenge, vl, value, &kind, &rl, rec, &st);
  // A kind still at 0 is shown as '-', since %c would otherwise write a null byte to the output.
  std::printf("  value verified with the accredited key: %u (kind %c)\n", r, kind ? char(kind) : '-');
  bool ok = r == 0;
  // The first session ends here on success and failure alike, before the other card is inserted
  // and `session` receives a new number.
  close(session, &st);
  if (!ok) return false;

  // Revision 4: PKCS #1 v1.5 with the card's keys and its certificates.
  if (insert("ZRM", profile("zrm-rev4.card").c_str(), 0) != 0) return false;
  // The first introduction received this variable by address and may have left a shorter length in
  // it, so the full capacity, 50, is restored.
  atr_len = sizeof atr;
  if ((r = open("ZRM", "HOST-AUTH", &st, &session, &fu)) != 0 ||
      (r = intro(session, 5, &st, &etat, &atr_len, atr)) != 0) {
    std::printf("  revision-4 card not ready: %u\n", r);
    return false;
  }
  uint8_t cert_a[2048], cert_s[2048];
  uint16_t la = sizeof cert_a, ls = sizeof cert_s;
  vl = sizeof value;
  // No new challenge is drawn: `challenge` and `cl` still hold those of the first card. The
  // verification two lines below must receive the same pair, together with the 'A' certificate.
  r = authen2(session, cl, challenge, &vl, value, &st, &etat);
  if (r == 0) r = lecture(session, 'A', &la, cert_a, &st, &etat);
  if (r == 0) r = verif_authen2(session, la, cert_a, cl, challenge, vl, value, &st);
  std::printf("  revision 4: authentication of %u bytes verified with the certificate: %u\n", vl, r);
  ok = r == 0;
  const char text[] = "Feuille de soins";
  uint8_t digest[20], sig[256];
  uint16_t dlen = sizeof digest, algo = 0, sl = sizeof sig;
  // The length leaves out the terminating null: sizeof text is 17, so the 16 visible characters
  // are condensed. From here on only the digest is used; signing and verifying both take it, never
  // the text.
  if (ok) r = condense(session, &dlen, digest, &algo, sizeof text - 1, reinterpret_cast<const uint8_t*>(text), &st);
  if (ok && r == 0) r = sign2(session, dlen, digest, &sl, sig, &st, &etat);
  if (ok && r == 0) r = lecture(session, 'S', &ls, cert_s, &st, &etat);
  if (ok && r == 0) r = verif_sign2(session, ls, cert_s, dlen, digest, sl, sig, &st);
  // If the authentication failed, none of the calls above ran and `r` still holds that earlier
  // code, which is what this line shows.
  std::printf("  signature of \"%s\" (%u bytes) verified: %u\n", text, sl, r);
  ok = ok && r == 0;
  // The certificate verified (self-signed: with its own key), then its record.
  uint8_t oid[25], mod[256], exp[8];
  uint16_t ol = sizeof oid, ml = sizeof mod, el = sizeof exp;
  // Takes the certificate before its length, the reverse of the neighbouring calls, and needs no
  // session. The three lengths go in as capacities; the modulus and exponent lengths then go to
  // the verification with their buffers.
  if (ok) r = public_key(cert_s, ls, oid, &ol, mod, &ml, exp, &el, 0, 0);
  if (ok && r == 0) r = verification(session, ls, cert_s, ml, mod, el, exp, &st);
  std::printf("  signature certificate of %u bytes verified: %u\n", ls, r);
  ok = ok && r == 0;
  uint8_t infos[2096], first[64], first_kind = 0;
  uint16_t names = 0, first_len = sizeof first;
  // The record is read at fixed offsets. The two dates are 13 bytes each and touch: 217 to 229,
  // then 230 to 242, so the precision in the printf is what separates them. The version byte
  // counts from zero, so 2 prints as version 3.
  if (ok) r = interpretation(session, ls, cert_s, infos, &names, first, &first_len, &first_kind, &st);
  if (ok && r == 0)
    std::printf("  record: version %u, subject %.64s, valid %.13s to %.13s, key usage %02X\n", infos[0] + 1,
                reinterpret_cast<const char*>(infos + 631), reinterpret_cast<const char*>(infos + 217),
                reinterpret_cast<const char*>(infos + 230), infos[1142]);
  ok = ok && r == 0;
  close(session, &st);
  return ok;
}

host::Step step{31, "card authentication, signature and certificates", auth_step};

}  // namespace
