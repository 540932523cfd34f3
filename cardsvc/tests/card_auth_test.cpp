// Authentication, signature and their verification end to end on the
// simulated card: first generation (ISO/IEC 9796-1 with recovery) verified
// by our verifications and by OpenSSL's arithmetic, second generation
// (PKCS #1 v1.5) verified by OpenSSL; key accreditations signed with the
// authorities' test keys; session keys and the DES service against OpenSSL.
#define OPENSSL_SUPPRESS_DEPRECATED 1
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/des.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "card_keys.h"

namespace {

using namespace cardtest;
using korva::test::hex;

// ---- OpenSSL helpers ----

EVP_PKEY* public_key(const Bytes& n, const Bytes& e) {
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  BIGNUM* bn = BN_bin2bn(n.data(), static_cast<int>(n.size()), nullptr);
  BIGNUM* be = BN_bin2bn(e.data(), static_cast<int>(e.size()), nullptr);
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, bn);
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, be);
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  EVP_PKEY* key = nullptr;
  EVP_PKEY_fromdata_init(ctx);
  EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params);
  EVP_PKEY_CTX_free(ctx);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(bld);
  BN_free(bn);
  BN_free(be);
  return key;
}

// A certificate of `subject` with the given key usage, signed by a key of
// its own (the verifications read the subject key only).
Bytes certificate_for(EVP_PKEY* subject, const char* key_usage) {
  EVP_PKEY* signer = EVP_RSA_gen(1024);
  X509* x = X509_new();
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), 7);
  X509_NAME* name = X509_NAME_new();
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("TEST"), -1, -1, 0);
  X509_set_issuer_name(x, name);
  X509_set_subject_name(x, name);
  X509_NAME_free(name);
  ASN1_TIME_set_string(X509_getm_notBefore(x), "240101000001Z");
  ASN1_TIME_set_string(X509_getm_notAfter(x), "301231235959Z");
  X509_set_pubkey(x, subject);
  X509V3_CTX v3;
  X509V3_set_ctx(&v3, x, x, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, NID_key_usage, key_usage);
  X509_add_ext(x, ext, -1);
  X509_EXTENSION_free(ext);
  X509_sign(x, signer, EVP_sha256());
  Bytes der(static_cast<size_t>(i2d_X509(x, nullptr)));
  unsigned char* p = der.data();
  i2d_X509(x, &p);
  X509_free(x);
  EVP_PKEY_free(signer);
  return der;
}

// The card's public key of a key file, big-endian.
struct CardKey {
  Bytes n, e;
};
CardKey card_key(uint16_t fid) {
  CardKey k{Bytes(256), Bytes(8)};
  uint16_t nl = 256, el = 8;
  EXPECT_EQ(SIM_TremoCardPublicKey("ZRM", fid, k.n.data(), &nl, k.e.data(), &el), 0);
  k.n.resize(nl);
  k.e.resize(el);
  return k;
}

// An accreditation E9 signing SHA-1 of the accredited data with the
// authority's key; `key_tag` 82 ('A'), 80 ('S'), 84 ('R'); `rep` replaces
// the genuine representative when given.
Bytes accreditation(const Bytes& data, const RsaKey& a, const uint8_t id[2], uint8_t key_tag, Bytes rep = {}) {
  Bytes M{0x4A};
  Bytes d = sha1(data);
  M.insert(M.end(), d.begin(), d.end());
  if (rep.empty()) rep = iso_representative(M, a.n.size());
  Bytes sig = bn_mod_exp(rep, a.d, a.n);
  Bytes e9{
      0xE9, 0, key_tag, 0x03, id[0], id[1], 0x00, static_cast<uint8_t>(key_tag + 1), static_cast<uint8_t>(sig.size())};
  e9.insert(e9.end(), sig.begin(), sig.end());
  e9[1] = static_cast<uint8_t>(e9.size() - 2);
  return e9;
}

class Auth : public CardTest {
 public:
  // The accreditation record of key 'A' or 'S': lengths and areas.
  struct Accr {
    Bytes accr, data;
  };
  Accr read_accreditation(uint16_t s, char letter) {
    uint8_t rec[ZRM_TAILLE_ACCREDITATIONCLE] = {};
    EXPECT_EQ(ZRM(ZRM_LectureAccreditationCle)(s, letter, rec, &st, &etat), 0);
    uint16_t al = 0, dl = 0;
    std::memcpy(&al, rec, 2);
    std::memcpy(&dl, rec + 130, 2);
    return Accr{Bytes(rec + 2, rec + 2 + al), Bytes(rec + 132, rec + 132 + dl)};
  }
};

// ---- first generation ----

TEST_F(Auth, FirstGenerationValueVerifiesWithTheCardKeyAndRecoversTheChallenge) {
  uint16_t s = ready("zrm-gen1.card");
  uint8_t challenge[8];
  uint16_t cl = 0;
  ASSERT_EQ(ZRM(ZRM_GenereDefiAuthen)(s, &cl, challenge, &st), 0);
  EXPECT_EQ(cl, 8);
  for (bool sign : {false, true}) {
    SCOPED_TRACE(sign ? "signature" : "authentication");
    uint8_t value[128];
    uint16_t vl = sizeof value;
    auto calc = sign ? ZRM(ZRM_CalculSign) : ZRM(ZRM_CalculAuthen);
    ASSERT_EQ(calc(s, 8, challenge, &vl, value, &st, &etat), 0);
    ASSERT_EQ(vl, 96);
    EXPECT_EQ(st.usNumeroAPI, sign ? 22 : 17);
    // OpenSSL's arithmetic: the value raised to the public exponent is the
    // representative of 00 ‖ challenge, or the modulus less it.
    const CardKey k = card_key(sign ? 0x0014 : 0x0013);
    Bytes M{0};
    M.insert(M.end(), challenge, challenge + 8);
    const Bytes rep = iso_representative(M, 96);
    const Bytes raised = bn_mod_exp(Bytes(value, value + 96), k.e, k.n);
    EXPECT_EQ(raised, rep) << "the card signed something else";
    // Our verification with the card key as the accredited data carries it.
    const Accr a = read_accreditation(s, sign ? 'S' : 'A');
    uint16_t kind = 0, rl = 0;
    char rec[ZRM_TAILLE_ENREG_VERIF];
    auto verif = sign ? ZRM(ZRM_VerifSign) : ZRM(ZRM_VerifAuthen);
    EXPECT_EQ(
        verif(s, static_cast<uint16_t>(a.data.size()), a.data.data(), 8, challenge, vl, value, &kind, &rl, rec, &st),
        0);
    EXPECT_EQ(kind, 'C');
    EXPECT_EQ(rl, 0);
    // A changed byte anywhere in the value, or other data: not genuine.
    for (size_t at : {size_t(0), size_t(40), size_t(95)}) {
      value[at] ^= 0x01;
      EXPECT_EQ(
          verif(s, static_cast<uint16_t>(a.data.size()), a.data.data(), 8, challenge, vl, value, &kind, &rl, rec, &st),
          255)
          << at;
      value[at] ^= 0x01;
    }
    uint8_t other_challenge[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(verif(s, static_cast<uint16_t>(a.data.size()), a.data.data(), 8, other_challenge, vl, value, &kind, &rl,
                    rec, &st),
              255);
    EXPECT_EQ(st.usStatusInterne, 50);
    // The other verification wants the other key tag: 12 at step 35.
    auto wrong = sign ? ZRM(ZRM_VerifAuthen) : ZRM(ZRM_VerifSign);
    EXPECT_EQ(
        wrong(s, static_cast<uint16_t>(a.data.size()), a.data.data(), 8, challenge, vl, value, &kind, &rl, rec, &st),
        12);
    EXPECT_EQ(st.usStatusInterne, 35);
  }
}

TEST_F(Auth, FirstGenerationValueWithAppendedProfessionalDataOrSituation) {
  uint16_t s = ready("zrm-gen1.card");
  const Accr a = read_accreditation(s, 'A');
  const uint8_t challenge[8] = {9, 8, 7, 6, 5, 4, 3, 2};
  struct Case {
    uint16_t p1p2;
    uint16_t kind, len;
    size_t offset;
    std::string text;
  } cases[] = {
      {0x4001, 'Q', 86, 72, "01"},             // E7/80 as two decimal digits
      {0x4012, 'S', 120, 27, "HOPITAL NORD"},  // E8/88 copied
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.p1p2);
    uint16_t cpt = 0, g = 0, l = 0, sw = 0, len = 0;
    uint8_t ctxb[1076];
    ASSERT_EQ(SIM_TremoGetContext(2, s, ctxb), 0);
    cpt = ctxb[20];
    uint16_t e = 3;
    ASSERT_EQ(ZRM(APDU_ZRM_Authen_Int_Ext)(s, 1, c.p1p2, challenge, 8, &len, &e, &cpt, &g, &l, &sw), 0);
    uint8_t value[256];
    uint16_t vl = len;
    ASSERT_EQ(ZRM(APDU_ZRM_GetResponse)(s, 1, &vl, value, &e, &cpt, &g, &l, &sw), 0);
    uint16_t kind = 0, rl = 0;
    char rec[ZRM_TAILLE_ENREG_VERIF];
    ASSERT_EQ(ZRM(ZRM_VerifAuthen)(s, static_cast<uint16_t>(a.data.size()), a.data.data(), 8, challenge, vl, value,
                                   &kind, &rl, rec, &st),
              0);
    EXPECT_EQ(kind, c.kind);
    EXPECT_EQ(rl, c.len);
    EXPECT_EQ(std::string(rec + c.offset, c.text.size()), c.text);
  }
}

// ---- key accreditations ----

TEST_F(Auth, AccreditationSignedByTheAuthorityVerifies) {
  uint16_t s = ready("zrm-gen1.card");
  const RsaKey prod = authority("0081");
  const uint8_t id[2] = {0x00, 0x81};
  Accr a = read_accreditation(s, 'A');
  ASSERT_GE(a.data.size(), 100u);
  EXPECT_EQ(a.data[0], 0xEA);
  const Bytes e9 = accreditation(a.data, prod, id, 0x82);
  ASSERT_EQ(SIM_TremoCardPutFile("ZRM", "3F00/1113", e9.data(), static_cast<uint32_t>(e9.size())), 0);
  a = read_accreditation(s, 'A');
  ASSERT_EQ(a.accr, e9);
  EXPECT_EQ(ZRM(ZRM_VerifAccreditation)(s, 0, a.accr.data(), static_cast<uint16_t>(a.data.size()), a.data.data(), &st),
            0);
  EXPECT_EQ(st.usStatusInterne, 200);
  // One changed byte of the data, of the signature: not genuine.
  Bytes data = a.data;
  data[10] ^= 1;
  EXPECT_EQ(ZRM(ZRM_VerifAccreditation)(s, 0, a.accr.data(), static_cast<uint16_t>(data.size()), data.data(), &st),
            255);
  Bytes accr = a.accr;
  accr[50] ^= 1;
  EXPECT_EQ(ZRM(ZRM_VerifAccreditation)(s, 0, accr.data(), static_cast<uint16_t>(a.data.size()), a.data.data(), &st),
            255);
  // A key identifier absent from the table: 12 at step 170; a test key for
  // a production card: the flags agree, 255 at step 156.
  accr = a.accr;
  accr[5] = 0x91;
  EXPECT_EQ(ZRM(ZRM_VerifAccreditation)(s, 0, accr.data(), static_cast<uint16_t>(a.data.size()), a.data.data(), &st),
            12);
  EXPECT_EQ(st.usStatusInterne, 170);
  accr[5] = 0x01;
  EXPECT_EQ(ZRM(ZRM_VerifAccreditation)(s, 0, accr.data(), static_cast<uint16_t>(a.data.size()), a.data.data(), &st),
            255);
  EXPECT_EQ(st.usStatusInterne, 156);
}

// With exponent 3 a value can be made whose representative holds the right
// pairs up to the length marker and anything above it; the recovery alone
// takes it, the verification checks every pair.
TEST_F(Auth, RepresentativeWithWrongPairsAboveTheMarkerIsRefused) {
  uint16_t s = ready("zrm-gen1.card");
  const RsaKey prod = authority("0081");
  const uint8_t id[2] = {0x00, 0x81};
  const Accr a = read_accreditation(s, 'A');
  Bytes M{0x4A};
  const Bytes d = sha1(a.data);
  M.insert(M.end(), d.begin(), d.end());
  Bytes rep = iso_representative(M, prod.n.size());
  rep[10] ^= 0x5A;  // a pair far above the marker (representative most significant first)
  const Bytes e9 = accreditation(a.data, prod, id, 0x82, rep);
  // ZRM_ISO9796INV alone recovers the digest from it.
  Bytes key_lsb(prod.n.rbegin(), prod.n.rend());
  key_lsb.insert(key_lsb.end(), {3, 0, 0});
  uint8_t r[260];
  uint16_t rl = 0;
  ASSERT_EQ(ZRM_CalculRSA(1, e9[8], e9.data() + 9, static_cast<uint16_t>(key_lsb.size()), key_lsb.data(), &rl, r, 3),
            0);
  ASSERT_EQ(ZRM_ISO9796INV(r, &rl), 0);
  ASSERT_EQ(rl, 21);
  EXPECT_EQ(ZRM(ZRM_VerifAccreditation)(s, 0, e9.data(), static_cast<uint16_t>(a.data.size()), a.data.data(), &st),
            255);
  EXPECT_EQ(st.usStatusInterne, 210);
}

TEST_F(Auth, AccreditationRecordEdges) {
  uint16_t s = ready("zrm-gen1.card");
  uint8_t rec[ZRM_TAILLE_ACCREDITATIONCLE];
  std::memset(rec, 0x77, sizeof rec);
  EXPECT_EQ(ZRM(ZRM_LectureAccreditationCle)(s, 'X', rec, &st, &etat), 15);
  EXPECT_EQ(st.usStatusInterne, 100);
  EXPECT_EQ(rec[0] | rec[1] | rec[130] | rec[131], 0);
  // An accreditation file longer than the 128-byte area is refused.
  Bytes big{0xE9, 0x81, 0x81};
  big.resize(3 + 0x81, 0x11);
  ASSERT_EQ(SIM_TremoCardPutFile("ZRM", "3F00/1114", big.data(), static_cast<uint32_t>(big.size())), 0);
  EXPECT_EQ(ZRM(ZRM_LectureAccreditationCle)(s, 'S', rec, &st, &etat), 12);
  EXPECT_EQ(rec[0] | rec[1] | rec[130] | rec[131], 0);
}

// A card without the key's accreditation file fails at the selection's step.
TEST_F(Auth, AccreditationFileMissingStopsAtItsSelection) {
  for (auto [letter, fid] : {std::pair{'S', "1114"}, std::pair{'A', "1113"}, std::pair{'R', "1112"}}) {
    SCOPED_TRACE(letter);
    insert_text(std::string("include zrm-gen1.card\nremove 3F00/") + fid + "\n");
    const uint16_t s = open();
    ASSERT_EQ(intro(s), 0);
    uint8_t rec[ZRM_TAILLE_ACCREDITATIONCLE];
    std::memset(rec, 0x77, sizeof rec);
    EXPECT_NE(ZRM(ZRM_LectureAccreditationCle)(s, letter, rec, &st, &etat), 0);
    EXPECT_EQ(st.usStatusInterne, 60);
    EXPECT_EQ(rec[0] | rec[1], 0);
    ZRM(ZRM_FermetureSession)(s, &st);
  }
}

// ---- second generation ----

TEST_F(Auth, SecondGenerationRevisionFourVerifiedByOpenSsl) {
  uint16_t s = ready("zrm-rev4.card");
  const Bytes data = {'d', 'o', 'n', 'n', 'e', 'e', 's'};
  const Bytes digest = sha1(data);
  // Authentication: the block 00 01 FF .. 00 data raised by the 128-byte key.
  uint8_t out[256];
  uint16_t ol = sizeof out;
  ASSERT_EQ(ZRM(ZRM_CalculAuthen2)(s, static_cast<uint16_t>(data.size()), data.data(), &ol, out, &st, &etat), 0);
  ASSERT_EQ(ol, 128);
  const CardKey ka = card_key(0x0016);
  Bytes block = bn_mod_exp(Bytes(out, out + ol), ka.e, ka.n);
  EXPECT_EQ(block[0], 0x00);
  EXPECT_EQ(block[1], 0x01);
  const Bytes tail = {0x00, 'd', 'o', 'n', 'n', 'e', 'e', 's'};
  EXPECT_EQ(Bytes(block.end() - 8, block.end()), tail);
  // Signature of a SHA-1 digest: OpenSSL verifies it over the data.
  ol = sizeof out;
  ASSERT_EQ(ZRM(ZRM_CalculSign2)(s, 20, digest.data(), &ol, out, &st, &etat), 0);
  const CardKey ks = card_key(0x0017);
  ASSERT_EQ(ol, ks.n.size());
  EVP_PKEY* pk = public_key(ks.n, ks.e);
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  EVP_DigestVerifyInit(md, nullptr, EVP_sha1(), nullptr, pk);
  EXPECT_EQ(EVP_DigestVerify(md, out, ol, data.data(), data.size()), 1);
  EVP_MD_CTX_free(md);
  // Our verification with a certificate of the key (rsaEncryption).
  const Bytes cert = certificate_for(pk, "critical,digitalSignature,nonRepudiation");
  EXPECT_EQ(ZRM(ZRM_VerifSign2)(s, static_cast<uint16_t>(cert.size()), cert.data(), 20, digest.data(), ol, out, &st),
            0);
  // Key usage not marked critical: the same bits, the same answer.
  const Bytes plain_usage = certificate_for(pk, "digitalSignature,nonRepudiation");
  EXPECT_EQ(ZRM(ZRM_VerifSign2)(s, static_cast<uint16_t>(plain_usage.size()), plain_usage.data(), 20, digest.data(), ol,
                                out, &st),
            0)
      << st.usStatusAPI << " step " << st.usStatusInterne;
  out[5] ^= 1;
  EXPECT_EQ(ZRM(ZRM_VerifSign2)(s, static_cast<uint16_t>(cert.size()), cert.data(), 20, digest.data(), ol, out, &st),
            255);
  EXPECT_EQ(st.usStatusInterne, 210);
  // A certificate whose key usage lacks the bit: 15, detail 8.
  const Bytes enc_only = certificate_for(pk, "critical,keyEncipherment");
  EXPECT_EQ(ZRM(ZRM_VerifAuthen2)(s, static_cast<uint16_t>(enc_only.size()), enc_only.data(), 20, digest.data(), ol,
                                  out, &st),
            15);
  EXPECT_EQ(st.usStatusAPI, 8);
  EVP_PKEY_free(pk);
  // Output capacity below the 128-byte key: 15, detail 25, the key length.
  ol = 96;
  EXPECT_EQ(ZRM(ZRM_CalculAuthen2)(s, static_cast<uint16_t>(data.size()), data.data(), &ol, out, &st, &etat), 15);
  EXPECT_EQ(st.usStatusAPI, 25);
  EXPECT_EQ(ol, 128);
}

TEST_F(Auth, SecondGenerationRevisionThreeAndTheCardTypeOfTheFirst) {
  uint16_t s = ready("zrm-rev3.card");
  const Bytes digest = sha1(Bytes{'x'});
  uint8_t out[256];
  uint16_t ol = sizeof out;
  ASSERT_EQ(ZRM(ZRM_CalculSign2)(s, 20, digest.data(), &ol, out, &st, &etat), 0);
  ASSERT_EQ(ol, 96);
  const CardKey k = card_key(0x0014);
  EVP_PKEY* pk = public_key(k.n, k.e);
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  EVP_DigestVerifyInit(md, nullptr, EVP_sha1(), nullptr, pk);
  const uint8_t x = 'x';
  EXPECT_EQ(EVP_DigestVerify(md, out, ol, &x, 1), 1);
  EVP_MD_CTX_free(md);
  EVP_PKEY_free(pk);
  // The first generation serves cards of type 2 only.
  insert("zrm-type5.card");
  uint16_t s5 = open("T5");
  ASSERT_EQ(intro(s5), 0);
  ol = sizeof out;
  EXPECT_EQ(ZRM(ZRM_CalculAuthen)(s5, 8, out, &ol, out, &st, &etat), 12);
  EXPECT_EQ(st.usStatusAPI, 2);
  EXPECT_EQ(st.usStatusInterne, 65);
}

// ---- digests and the operations offered by name only ----

TEST_F(CardTest, DigestOperationsAndStubs) {
  const uint8_t msg[] = {'a', 'b', 'c'};
  uint8_t d[20];
  uint16_t dl = sizeof d, algo = 0;
  ASSERT_EQ(ZRM(ZRM_CondenseMessage)(0, &dl, d, &algo, 3, msg, &st), 0);
  EXPECT_EQ(algo, 3);
  EXPECT_EQ(Bytes(d, d + dl), sha1(Bytes(msg, msg + 3)));
  algo = 4;
  EXPECT_EQ(ZRM(ZRM_CondenseMessage)(0, &dl, d, &algo, 3, msg, &st), 15);
  algo = 1;
  EXPECT_EQ(ZRM(ZRM_CondenseMessage)(0, &dl, d, &algo, 0, msg, &st), 15);
  korva::test::TempDir dir("cardsvc_condense");
  korva::test::write_text(dir / "f", "abc");
  dl = sizeof d;
  algo = 3;
  ASSERT_EQ(ZRM(ZRM_CondenseFichier)(0, &dl, d, &algo, (dir / "f").c_str(), &st), 0);
  EXPECT_EQ(Bytes(d, d + dl), sha1(Bytes(msg, msg + 3)));
  EXPECT_EQ(ZRM(ZRM_CalculAuthenSituation)(0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &st), 12);
  EXPECT_EQ(st.usStatusAPI, 35);
  EXPECT_EQ(st.usStatusInterne, 10);
  EXPECT_EQ(ZRM(ZRM_GenereCleSession)(0, nullptr, nullptr, nullptr, &st), 12);
  EXPECT_EQ(st.usStatusAPI, 0);
  EXPECT_EQ(ZRM(ZRM_GenereCleSession)(0, nullptr, nullptr, nullptr, nullptr), 15);
}

// ---- session keys and DES ----

// A certificate of the card's key 0012, for key encipherment.
Bytes enciphering_key_certificate() {
  const CardKey k = card_key(0x0012);
  EVP_PKEY* pk = public_key(k.n, k.e);
  const Bytes cert = certificate_for(pk, "critical,keyEncipherment");
  EVP_PKEY_free(pk);
  return cert;
}

TEST_F(Auth, SessionKeyEncipheredForTheCardAndDecipheredByIt) {
  uint16_t s = ready("zrm-rev3.card");
  const Bytes cert = enciphering_key_certificate();
  const Bytes session_key = hex("0123456789ABCDEF FEDCBA9876543210 0011223344556677");
  uint8_t block[256], oid[25];
  uint16_t bl = sizeof block, ol = sizeof oid;
  ASSERT_EQ(ZRM(ZRM_ChiffreCleSession)(0, 24, session_key.data(), &bl, block, static_cast<uint16_t>(cert.size()),
                                       cert.data(), &ol, oid, &st),
            0);
  ASSERT_EQ(bl, 96);
  EXPECT_EQ(Bytes(oid, oid + ol), hex("2A864886F70D010101"));
  uint8_t key[96];
  uint32_t kl = 0;
  // The deciphered key never outlives the call in memory the library gives
  // back (reader answer, response copies, work block).
  SIM_PlatWatchFreed(session_key.data(), static_cast<uint32_t>(session_key.size()));
  ASSERT_EQ(ZRM(ZRM_DeChiffreCleSession)(s, 1, 1, &bl, block, &kl, key, &st, &etat), 0);
  EXPECT_EQ(Bytes(key, key + kl), session_key);
  EXPECT_EQ(SIM_PlatWatchHits(), 0u);
  SIM_PlatWatchFreed(nullptr, 0);
  // A block not made with the card's key does not decode: 255, key cleared.
  block[40] ^= 1;
  bl = 96;
  EXPECT_EQ(ZRM(ZRM_DeChiffreCleSession)(s, 1, 1, &bl, block, &kl, key, &st, &etat), 255);
  EXPECT_EQ(kl, 0u);
  EXPECT_EQ(key[0] | key[1] | key[2] | key[3], 0);
}

TEST_F(CardTest, SessionKeyEncipheredForAnOpenSslKeyAndItsRefusals) {
  EVP_PKEY* recipient = EVP_RSA_gen(1024);
  const Bytes cert = certificate_for(recipient, "critical,keyEncipherment");
  const Bytes key64(64, 0x5C);
  uint8_t block[256], oid[25];
  uint16_t bl = sizeof block, ol = sizeof oid;
  ASSERT_EQ(ZRM(ZRM_ChiffreCleSession)(0, 64, key64.data(), &bl, block, static_cast<uint16_t>(cert.size()), cert.data(),
                                       &ol, oid, &st),
            0);
  ASSERT_EQ(bl, 128);
  EVP_PKEY_CTX* dctx = EVP_PKEY_CTX_new(recipient, nullptr);
  EVP_PKEY_decrypt_init(dctx);
  EVP_PKEY_CTX_set_rsa_padding(dctx, RSA_PKCS1_PADDING);
  uint8_t plain[256];
  size_t pl = sizeof plain;
  ASSERT_EQ(EVP_PKEY_decrypt(dctx, plain, &pl, block, bl), 1);
  EXPECT_EQ(Bytes(plain, plain + pl), key64);
  EVP_PKEY_CTX_free(dctx);
  struct Case {
    const char* usage;
    uint16_t key_len, capacity, code, detail, step;
  } cases[] = {
      {"critical,digitalSignature,keyEncipherment", 16, 256, 12, 32, 50},
      {"critical,keyEncipherment", 65, 256, 15, 25, 30},
      {"critical,keyEncipherment", 16, 64, 15, 25, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.usage);
    const Bytes other = certificate_for(recipient, c.usage);
    bl = c.capacity;
    EXPECT_EQ(ZRM(ZRM_ChiffreCleSession)(0, c.key_len, key64.data(), &bl, block, static_cast<uint16_t>(other.size()),
                                         other.data(), &ol, oid, &st),
              c.code);
    EXPECT_EQ(st.usStatusAPI, c.detail);
    EXPECT_EQ(st.usStatusInterne, c.step);
  }
  EVP_PKEY_free(recipient);
}

// A certificate's key chooses the length of the RSA computation: a modulus
// or an exponent of 512 bytes is worked with, one of 513 is refused where
// the lengths are read, with the certificate's format status (the value
// checked, or the session key enciphered, is never raised by it).
TEST_F(CardTest, KeyNumbersLongerThan512BytesAreRefusedAtTheLengthRead) {
  // Numbers OpenSSL takes as they are: an odd modulus with a top byte of
  // 0xC5, an odd exponent.
  auto number = [](size_t n, uint8_t fill) {
    Bytes b(n, fill);
    b[0] = 0xC5;
    b[n - 1] |= 1;
    return b;
  };
  const struct {
    size_t mod_len, exp_len;
    bool accepted;
  } cases[] = {{512, 3, true}, {513, 3, false}, {128, 512, true}, {128, 513, false}};
  const Bytes digest(20, 0x3C), session_key(16, 0x5C);
  for (const auto& c : cases) {
    SCOPED_TRACE("modulus " + std::to_string(c.mod_len) + ", exponent " + std::to_string(c.exp_len));
    EVP_PKEY* pk = public_key(number(c.mod_len, 0x93), number(c.exp_len, 0x27));
    ASSERT_NE(pk, nullptr);
    const Bytes signing = certificate_for(pk, "critical,digitalSignature,nonRepudiation");
    const Bytes enciphering = certificate_for(pk, "critical,keyEncipherment");
    EVP_PKEY_free(pk);
    const Bytes value(c.mod_len, 0x11);  // below the modulus, no valid signature
    for (auto* verify : {ZRM(ZRM_VerifAuthen2), ZRM(ZRM_VerifSign2)}) {
      st = StatusService{};
      const uint16_t rc = verify(0, static_cast<uint16_t>(signing.size()), signing.data(), 20, digest.data(),
                                 static_cast<uint16_t>(value.size()), value.data(), &st);
      if (c.accepted) {
        EXPECT_EQ(rc, 255);
        EXPECT_EQ(st.usStatusInterne, 210) << "the value raised and compared";
      } else {
        EXPECT_EQ(rc, 12);
        EXPECT_EQ(st.usStatusInterne, 20);
        EXPECT_EQ(st.usStatusAPI, 8);
      }
    }
    uint8_t block[600], oid[25];
    uint16_t bl = sizeof block, ol = sizeof oid;
    st = StatusService{};
    const uint16_t rc =
        ZRM(ZRM_ChiffreCleSession)(0, 16, session_key.data(), &bl, block, static_cast<uint16_t>(enciphering.size()),
                                   enciphering.data(), &ol, oid, &st);
    if (c.accepted) {
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(bl, c.mod_len);
    } else {
      EXPECT_EQ(rc, 255);
      EXPECT_EQ(st.usStatusInterne, 70);
      EXPECT_EQ(st.usStatusAPI, 21);
    }
  }
}

// The key file sits under the master file: deciphering selects it from
// there whatever folder an operation before it left the card in.
TEST_F(Auth, DecipheringSelectsTheKeyFileFromTheMasterFile) {
  uint16_t s = ready("zrm-rev3.card");
  const Bytes cert = enciphering_key_certificate();
  const Bytes session_key = hex("00112233445566778899AABBCCDDEEFF");
  uint8_t block[256], oid[25];
  uint16_t bl = sizeof block, ol = sizeof oid;
  ASSERT_EQ(ZRM(ZRM_ChiffreCleSession)(0, 16, session_key.data(), &bl, block, static_cast<uint16_t>(cert.size()),
                                       cert.data(), &ol, oid, &st),
            0);
  // A diagnostic read leaves the card in the billing folder.
  uint8_t rec[ZRM_TAILLE_LECTUREFICHIER] = {0x7F, 0x10, 0xFF, 0xFF};
  ASSERT_EQ(ZRM(ZRM_LectureFichier)(s, rec, &st, &etat), 255);
  SIM_TremoLogClear();
  uint8_t key[96];
  uint32_t kl = 0;
  ASSERT_EQ(ZRM(ZRM_DeChiffreCleSession)(s, 1, 1, &bl, block, &kl, key, &st, &etat), 0);
  EXPECT_EQ(Bytes(key, key + kl), session_key);
  const std::vector<Bytes> cmds = card_commands();
  ASSERT_GE(cmds.size(), 2u);
  EXPECT_EQ(cmds[0], hex("A0A40000023F00"));
  EXPECT_EQ(cmds[1], hex("A0A40000020012"));
}

TEST_F(Auth, DecipheringNeedsRevisionThree) {
  uint16_t s = ready("zrm-rev2.card");
  uint8_t block[96] = {}, key[96];
  uint16_t bl = 96;
  uint32_t kl = 0;
  EXPECT_EQ(ZRM(ZRM_DeChiffreCleSession)(s, 1, 1, &bl, block, &kl, key, &st, &etat), 12);
  EXPECT_EQ(st.usStatusAPI, 2);
  EXPECT_EQ(st.usStatusInterne, 76);
  EXPECT_EQ(ZRM(ZRM_DeChiffreCleSession)(s, 0, 1, &bl, block, &kl, key, &st, &etat), 15);
}

TEST_F(CardTest, DesServiceMatchesOpenSslAcrossCalls) {
  Bytes k = hex("0123456789ABCDEF 23456789ABCDEF01 456789ABCDEF0123");
  Bytes plain(24);
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i * 7 + 1);
  for (char algo : {'1', '3'}) {
    SCOPED_TRACE(algo);
    ContexteDES ctx;
    ASSERT_EQ(ZRM(ZRM_InitDES)(0, algo, 'C', algo == '1' ? '1' : '3', k.data(), &ctx, &st), 0);
    Bytes ours(24);
    ASSERT_EQ(ZRM(ZRM_RunDES)(0, &ctx, 'E', 16, plain.data(), ours.data(), &st), 0);
    ASSERT_EQ(ZRM(ZRM_RunDES)(0, &ctx, 'E', 8, plain.data() + 16, ours.data() + 16, &st), 0);
    DES_key_schedule s1, s2, s3;
    DES_set_key_unchecked(reinterpret_cast<DES_cblock*>(k.data()), &s1);
    DES_set_key_unchecked(reinterpret_cast<DES_cblock*>(k.data() + 8), &s2);
    DES_set_key_unchecked(reinterpret_cast<DES_cblock*>(k.data() + 16), &s3);
    DES_cblock iv = {0};
    Bytes theirs(24);
    if (algo == '1') {
      DES_ncbc_encrypt(plain.data(), theirs.data(), 24, &s1, &iv, DES_ENCRYPT);
    } else {
      DES_ede3_cbc_encrypt(plain.data(), theirs.data(), 24, &s1, &s2, &s3, &iv, DES_ENCRYPT);
    }
    EXPECT_EQ(ours, theirs);
    ASSERT_EQ(ZRM(ZRM_InitDES)(0, algo, 'C', algo == '1' ? '1' : '3', k.data(), &ctx, &st), 0);
    Bytes back(24);
    ASSERT_EQ(ZRM(ZRM_RunDES)(0, &ctx, 'D', 24, ours.data(), back.data(), &st), 0);
    EXPECT_EQ(back, plain);
  }
  // Arguments, in the order they are checked.
  struct Case {
    char algo, mode, option;
    uint16_t code, detail, step;
  } cases[] = {{'2', 'C', '1', 15, 5, 20},  {'1', 'X', '1', 15, 5, 30}, {'3', 'C', '4', 15, 24, 40},
               {'1', 'C', '2', 15, 24, 50}, {'3', 'E', '1', 12, 5, 60}, {'3', 'O', '3', 12, 5, 60}};
  ContexteDES ctx;
  for (const Case& c : cases) {
    EXPECT_EQ(ZRM(ZRM_InitDES)(0, c.algo, c.mode, c.option, k.data(), &ctx, &st), c.code) << c.algo << c.mode;
    EXPECT_EQ(st.usStatusAPI, c.detail);
    EXPECT_EQ(st.usStatusInterne, c.step);
  }
  // A chain ended by a partial block must be prepared again; a bad direction.
  ASSERT_EQ(ZRM(ZRM_InitDES)(0, '3', 'C', '2', k.data(), &ctx, &st), 0);
  Bytes out(8);
  ASSERT_EQ(ZRM(ZRM_RunDES)(0, &ctx, 'E', 5, plain.data(), out.data(), &st), 0);
  EXPECT_EQ(ZRM(ZRM_RunDES)(0, &ctx, 'E', 8, plain.data(), out.data(), &st), 255);
  EXPECT_EQ(st.usStatusAPI, 25);
  EXPECT_EQ(ZRM(ZRM_RunDES)(0, &ctx, 'X', 8, plain.data(), out.data(), &st), 15);
  EXPECT_EQ(st.usStatusInterne, 10);
}

}  // namespace
