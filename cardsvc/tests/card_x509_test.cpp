// Certificates of the card's keys: the rebuild of a revision-1 card against
// a golden DER built here field by field, parsed by OpenSSL and verified by
// ZRM_VerificationX509 with the authority's test key; one-field mutations
// and the step each stops at; the whole-file certificate of revision 4; the
// PKCS #1 scheme against an OpenSSL-signed certificate; the InfosX509Zrm
// record's offsets.
#define OPENSSL_SUPPRESS_DEPRECATED 1
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>

#include "card_keys.h"

namespace {

using namespace cardtest;
using korva::test::hex;

// ---- DER, written here independently of the library ----
Bytes tlv(uint8_t tag, const Bytes& v) {
  // The length takes the shortest DER form: one byte below 128, 81 and one byte below 256, 82 and
  // two bytes above that. A 96-byte value gets 60, a 128-byte one 81 80, a 300-byte one 82 01 2C.
  // Values must stay under 65536 bytes, since two length bytes are the longest form written.
  Bytes out{tag};
  if (v.size() < 0x80) {
    out.push_back(static_cast<uint8_t>(v.size()));
  } else if (v.size() < 0x100) {
    out.insert(out.end(), {0x81, static_cast<uint8_t>(v.size())});
  } else {
    out.insert(out.end(), {0x82, static_cast<uint8_t>(v.size() >> 8), static_cast<uint8_t>(v.size())});
  }
  out.insert(out.end(), v.begin(), v.end());
  return out;
}
// Joins the parts in the order given; an empty part adds nothing, which lets ext() leave out its
// critical flag by passing an empty Bytes.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
Bytes str(const char* s) { return Bytes(s, s + std::strlen(s)); }
// Makes a positive DER INTEGER from big-endian bytes: leading zeros go, down to one byte, then a
// zero is put back if the top bit would make the number negative. 07 5B CD 0E gives 02 04 07 5B CD
// 0E, while a 96-byte modulus starting with a byte of 80 or more gives 02 61 00 and the 96 bytes.
// The input must hold at least one byte.
Bytes unsigned_integer(Bytes v) {
  while (v.size() > 1 && v[0] == 0) v.erase(v.begin());
  if (v[0] & 0x80) v.insert(v.begin(), 0);
  return tlv(0x02, v);
}
// The OID is 2.5.4.type: the header announces three bytes, 55 04 and the type. The SET around it
// is left to the caller, because the subject puts three attributes (03, 04 and 2A) in one SET. Tag
// 0x13 is PrintableString, 0x14 T61String.
Bytes attr(uint8_t type, uint8_t string_tag, const Bytes& value) {
  return tlv(0x30, cat({hex("06 03 55 04"), Bytes{type}, tlv(string_tag, value)}));
}
// A non-critical extension carries no BOOLEAN at all, since DER omits a field equal to its
// default. oid_der is the whole OID element with its 06 header, and the value is wrapped here in
// the OCTET STRING.
Bytes ext(const Bytes& oid_der, bool critical, const Bytes& value) {
  return tlv(0x30, cat({oid_der, critical ? hex("01 01 FF") : Bytes{}, tlv(0x04, value)}));
}
// OIDs under 1.2.3.4.5.6, whose first two arcs share the byte 2A (40 x 1 + 2). arc("02 06 02")
// gives 06 08 2A 03 04 05 06 02 06 02.
Bytes arc(const char* tail) { return tlv(0x06, cat({hex("2A 03 04 05 06"), hex(tail)})); }
// Runs the tests on a card whose key carries a signature made here. accredit() comes first: it
// sets auth and signature and writes the card file that rebuild() depends on, and verify() then
// checks a certificate against any authority key. The status of each library call stays in st for
// the test to look at.
class Certificates : public CardTest {
 public:
  // Key 'A' (file 1113, elements 82 and 83) or 'S' (1114, 80 and 81) given
  // an accreditation of the production authority 00 81: the same signature
  // signs the rebuilt certificate (its compact form is the accredited data).
  void accredit(uint16_t s, char key) {
    uint8_t rec[ZRM_TAILLE_ACCREDITATIONCLE] = {};
    EXPECT_EQ(ZRM(ZRM_LectureAccreditationCle)(s, key, rec, &st, &etat), 0);
    uint16_t dl = 0;
    // The length of the accredited data is read in the host's byte order from offset 130; the data
    // itself starts right after it, at 132.
    std::memcpy(&dl, rec + 130, 2);
    const Bytes data(rec + 132, rec + 132 + dl);
    auth = authority("0081");
    // The signed message is 21 bytes: 4A, then the 20 bytes of the SHA-1 of the data.
    // iso_representative() widens it to the size of the modulus before the private exponent is
    // applied.
    Bytes M{0x4A};
    const Bytes d = sha1(data);
    M.insert(M.end(), d.begin(), d.end());
    signature = bn_mod_exp(iso_representative(M, auth.n.size()), auth.d, auth.n);
    const bool a = key == 'A';
    // The first element is written out whole: its tag, the length 3 and the value 00 81 00, which
    // opens with the same 00 81 as the authority chosen above. The signature follows under the
    // next tag, 83 for 'A' and 81 for 'S'.
    const Bytes e9 = tlv(0xE9, cat({hex(a ? "82 03 00 81 00" : "80 03 00 81 00"), tlv(a ? 0x83 : 0x81, signature)}));
    EXPECT_EQ(SIM_TremoCardPutFile("ZRM", a ? "3F00/1113" : "3F00/1114", e9.data(), static_cast<uint32_t>(e9.size())),
              0);
  }
  // A revision-1 card whose authentication key is accredited.
  uint16_t signed_card() {
    uint16_t s = ready("zrm-gen1.card");
    accredit(s, 'A');
    return s;
  }
  // The length goes in as the capacity of the buffer and comes back as the size of the
  // certificate, to which the buffer is then cut. A failed call is recorded but does not stop the
  // test, because ASSERT macros cannot be used in a function that returns a value.
  Bytes rebuild(uint16_t s, char use = 'A') {
    Bytes cert(2048);
    uint16_t len = static_cast<uint16_t>(cert.size());
    EXPECT_EQ(ZRM(ZRM_LectureX509)(s, use, &len, cert.data(), &st, &etat), 0);
    cert.resize(len);
    return cert;
  }
  uint16_t verify(const Bytes& cert, const RsaKey& k) {
    // The exponent is padded on the left to at least three bytes: 03 would go in as 00 00 03, and
    // 01 00 01 stays as it is. The min keeps the unsigned subtraction from wrapping when the
    // exponent is longer than three bytes.
    Bytes e(3 - std::min<size_t>(3, k.e.size()), 0);
    e.insert(e.end(), k.e.begin(), k.e.end());
    return ZRM(ZRM_VerificationX509)(0, static_cast<uint16_t>(cert.size()), cert.data(),
                                     static_cast<uint16_t>(k.n.size()), k.n.data(), static_cast<uint16_t>(e.size()),
                                     e.data(), &st);
  }
  // The authority key and its signature, both set by accredit(). The signature is as long as the
  // modulus and is what the rebuilt certificate must carry unchanged.
  RsaKey auth;
  Bytes signature;
};

TEST_F(Certificates, RevisionOneRebuildIsTheGoldenDerAndVerifies) {
  uint16_t s = signed_card();
  const Bytes cert = rebuild(s);
  EXPECT_EQ(st.usStatusInterne, 760);
  // The golden certificate, from the card's files as the profile gives them.
  Bytes n(256), e(8);
  // Both lengths are capacities on the way in and real sizes on the way out, hence the two resizes
  // below. Without them the trailing zeros of the buffers would count as part of the numbers.
  uint16_t nl = 256, el = 8;
  ASSERT_EQ(SIM_TremoCardPublicKey("ZRM", 0x0013, n.data(), &nl, e.data(), &el), 0);
  n.resize(nl);
  e.resize(el);
  // The RSAPublicKey sequence serves twice: behind a 00 byte (no unused bits) it is the content of
  // the key's BIT STRING, and its SHA-1 is the subject key identifier. The authority's sequence is
  // hashed in the same way for the authority key identifier.
  const Bytes rpk = tlv(0x30, cat({unsigned_integer(n), unsigned_integer(e)}));
  const Bytes auth_rpk = tlv(0x30, cat({unsigned_integer(auth.n), unsigned_integer(auth.e)}));
  const Bytes name_fr = tlv(0x31, attr(0x06, 0x13, str("FR")));
  const Bytes name_o = tlv(0x31, attr(0x0A, 0x13, str("WOQ-ZRM")));
  // The comparison is byte for byte, so the order of the extensions counts as much as their
  // content. Version 02 means v3. The key usage 03 02 07 80 has 7 unused bits and only
  // digitalSignature set, and the extended key usage is clientAuth.
  const Bytes tbs = tlv(
      0x30,
      cat({hex("A0 03 02 01 02"), unsigned_integer(hex("07 5B CD 0E")),  // 12345678 x 10 + 2
           tlv(0x30, cat({arc("02 06 02"), hex("05 00")})),
           tlv(0x30, cat({name_fr, name_o, tlv(0x31, attr(0x0B, 0x13, str("AC-ZRM2")))})),
           tlv(0x30, cat({tlv(0x17, str("231215000001Z")), tlv(0x17, str("281231235959Z"))})),
           tlv(0x30, cat({name_fr, name_o, tlv(0x31, attr(0x0B, 0x14, hex("4D E9 64 65 63 69 6E"))),  // Médecin
                          tlv(0x31, cat({attr(0x03, 0x13, str("810001234567/0012")),
                                         attr(0x04, 0x14, str("DR DUPONT JEAN")), attr(0x2A, 0x14, str("JEAN"))}))})),
           tlv(0x30, cat({tlv(0x30, cat({arc("02 06 01"), hex("05 00")})), tlv(0x03, cat({{0x00}, rpk}))})),
           tlv(0xA3, tlv(0x30, cat({
                                   ext(hex("06 03 55 1D 23"), false, tlv(0x30, tlv(0x80, sha1(auth_rpk)))),
                                   ext(hex("06 03 55 1D 0E"), false, tlv(0x04, sha1(rpk))),
                                   ext(hex("06 03 55 1D 0F"), true, hex("03 02 07 80")),
                                   ext(hex("06 03 55 1D 25"), true, tlv(0x30, hex("06 08 2B 06 01 05 05 07 03 02"))),
                                   ext(arc("01 02 03"), false, tlv(0x13, str("1234567890/0012345678"))),
                                   ext(arc("01 02 05"), false, hex("04 01 0A")),
                                   ext(arc("01 02 02"), false, hex("02 01 00")),
                                   ext(arc("01 02 04"), false, hex("03 02 05 A0")),
                                   ext(arc("01 02 07"), false, hex("02 01 0A")),
                                   ext(arc("01 02 01"), false, hex("02 01 01")),
                                   ext(arc("01 02 06"), false, hex("02 01 02")),
                               })))}));
  const Bytes golden =
      tlv(0x30, cat({tbs, tlv(0x30, cat({arc("02 06 02"), hex("05 00")})), tlv(0x03, cat({{0x00}, signature}))}));
  EXPECT_EQ(korva::test::Bytes(cert), golden);
  // OpenSSL reads it.
  const unsigned char* p = cert.data();
  // d2i_X509 moves the pointer it is given past what it read, so it gets p and not the buffer's
  // own address.
  X509* x = d2i_X509(nullptr, &p, static_cast<long>(cert.size()));
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(ASN1_INTEGER_get(X509_get0_serialNumber(x)), 123456782);
  X509_free(x);
  // Verified with the authority's key; a key of another class does not name it.
  EXPECT_EQ(verify(cert, auth), 0);
  EXPECT_EQ(st.usStatusInterne, 2260);
  EXPECT_EQ(verify(cert, authority("0001")), 255);
  EXPECT_EQ(st.usStatusInterne, 630);
  // A capacity below the certificate: 15, detail 6, step 780, the length
  // needed, the buffer left zero.
  Bytes small(cert.size() - 1, 0x55);
  uint16_t len = static_cast<uint16_t>(small.size());
  EXPECT_EQ(ZRM(ZRM_LectureX509)(s, 'A', &len, small.data(), &st, &etat), 15);
  EXPECT_EQ(st.usStatusInterne, 780);
  EXPECT_EQ(st.usStatusAPI, 6);
  EXPECT_EQ(len, cert.size());
  // The buffer started out filled with 55, so zeros here show that the library cleared it and did
  // not merely leave it alone.
  EXPECT_TRUE(std::all_of(small.begin(), small.end(), [](uint8_t b) { return b == 0; }));
  // 'R' on a revision-1 card: 12, detail 10.
  len = 2048;
  // The length was set back to 2048 because the failed call had left the needed size in it; the
  // refusal below therefore comes from the key letter and not from the capacity.
  Bytes buf(2048);
  EXPECT_EQ(ZRM(ZRM_LectureX509)(s, 'R', &len, buf.data(), &st, &etat), 12);
  EXPECT_EQ(st.usStatusAPI, 10);
  EXPECT_EQ(st.usStatusInterne, 110);
}

// One field of the verified certificate changed (same length, so that the
// DER stays readable): the step and detail of the check that stops.
TEST_F(Certificates, OneFieldMutationsStopAtTheirCheck) {
  uint16_t s = signed_card();
  const Bytes cert = rebuild(s);
  // The unchanged certificate has to verify first; otherwise a failure below would say nothing
  // about the field that was changed.
  ASSERT_EQ(verify(cert, auth), 0);
  // Each pattern is replaced at its first occurrence. The issuer comes before the subject, so
  // "issuer organisation" changes the issuer although the subject holds the same bytes. The inner
  // algorithm is told from the outer one by the serial in front of it. The unreadable cases raise
  // an inner length by just enough to overrun: an OID of 11 bytes plus its 2 header bytes needs
  // 13, where its SEQUENCE holds 12.
  struct Case {
    const char* what;
    Bytes from, to;
    uint16_t result, step, detail;
  } cases[] = {
      {"version", hex("A0 03 02 01 02"), hex("A0 03 02 01 01"), 255, 50, 21},
      {"serial", hex("02 04 07 5B CD 0E"), hex("02 04 07 5B CD 0F"), 255, 150, 21},
      {"issuer organisation", str("WOQ-ZRM\x31\x10"), str("WOQ-ZRX\x31\x10"), 255, 250, 21},
      {"issuer unit", str("AC-ZRM2"), str("AC-ZRM3"), 255, 275, 21},
      {"card category", hex("04 03 04 01 0A"), hex("04 03 04 01 8A"), 255, 240, 21},
      {"card identifier", str("1234567890/0012345678"), str("1234567890-0012345678"), 255, 70, 21},
      {"profession label", hex("4D E9 64 65 63 69 6E"), hex("4D E9 64 65 63 69 6F"), 255, 420, 21},
      {"extended key usage", hex("05 05 07 03 02"), hex("05 05 07 03 01"), 255, 739, 21},
      {"inner algorithm", hex("A0 03 02 01 02 02 04 07 5B CD 0E 30 0C 06 08 2A 03 04 05 06 02 06 02"),
       hex("A0 03 02 01 02 02 04 07 5B CD 0E 30 0C 06 08 2A 03 04 05 06 02 06 03"), 255, 170, 21},
      {"inner algorithm unreadable", hex("02 04 07 5B CD 0E 30 0C 06 08"), hex("02 04 07 5B CD 0E 30 0C 06 0B"), 255,
       160, 21},
      {"extended key usage unreadable", hex("55 1D 25 01 01 FF 04 0C 30 0A"), hex("55 1D 25 01 01 FF 04 0C 30 0B"), 255,
       731, 21},
      {"extended key usage not critical", hex("55 1D 25 01 01 FF"), hex("55 1D 25 01 01 00"), 255, 732, 21},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh copy for each case keeps the changes from adding up. Each change also spoils the
    // signature, so getting the step of the field shows that its check stops the verification
    // before the signature is judged.
    Bytes m = cert;
    auto at = std::search(m.begin(), m.end(), c.from.begin(), c.from.end());
    // This must end the test: with the pattern not found, the copy below would write past the end
    // of the vector.
    ASSERT_NE(at, m.end());
    std::copy(c.to.begin(), c.to.end(), at);
    EXPECT_EQ(verify(m, auth), c.result);
    EXPECT_EQ(st.usStatusInterne, c.step);
    EXPECT_EQ(st.usStatusAPI, c.detail);
  }
  // A changed signature byte: the signature does not verify.
  Bytes m = cert;
  // The signature is the last element of the certificate, so the tenth byte from the end lies
  // inside it. The fields are all intact, and only the signature check can fail.
  m[m.size() - 10] ^= 1;
  EXPECT_EQ(verify(m, auth), 255);
  EXPECT_EQ(st.usStatusAPI, 8);
  EXPECT_EQ(st.usStatusInterne, 2270);
}

// The rebuilt certificate's key (the issuer's ISO/IEC 9796-1 algorithm)
// checks the card's first-generation authentication value.
TEST_F(Certificates, FirstGenerationValueVerifiedWithTheRebuiltCertificate) {
  uint16_t s = signed_card();
  const Bytes cert = rebuild(s);
  const uint8_t challenge[8] = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80};
  uint8_t value[128];
  // Capacity on input, length of the value on output; the same variable is then passed to the
  // verifications as the length to check.
  uint16_t vl = sizeof value;
  ASSERT_EQ(ZRM(ZRM_CalculAuthen)(s, 8, challenge, &vl, value, &st, &etat), 0);
  EXPECT_EQ(ZRM(ZRM_VerifAuthen2)(s, static_cast<uint16_t>(cert.size()), cert.data(), 8, challenge, vl, value, &st), 0);
  EXPECT_EQ(st.usStatusInterne, 100);
  value[30] ^= 1;
  EXPECT_EQ(ZRM(ZRM_VerifAuthen2)(s, static_cast<uint16_t>(cert.size()), cert.data(), 8, challenge, vl, value, &st),
            255);
  EXPECT_EQ(st.usStatusInterne, 110);
  // The authentication certificate has no nonRepudiation: 15, detail 8.
  EXPECT_EQ(ZRM(ZRM_VerifSign2)(s, static_cast<uint16_t>(cert.size()), cert.data(), 8, challenge, vl, value, &st), 15);
  // The value is still the altered one, yet the result is 15 and not 255: the certificate's key
  // usage byte is 80, and nonRepudiation would be the bit 40.
  EXPECT_EQ(st.usStatusAPI, 8);
}

// The signature key's certificate: serial ending in 1, notAfter a month
// later at the month's end, the usage period on the card's dates, and it
// verifies (the period's end is the validity end moved back a month).
TEST_F(Certificates, SignatureKeyCertificate) {
  uint16_t s = ready("zrm-gen1.card");
  accredit(s, 'S');
  // accredit() only records its failures, so the test stops here if the card did not get its
  // signature.
  ASSERT_FALSE(HasFailure());
  const Bytes cert = rebuild(s, 'S');
  EXPECT_EQ(st.usStatusInterne, 740);
  // The pieces are looked for anywhere in the certificate, not at a fixed place. 07 5B CD 0D is
  // 123456781, one less than the serial of the authentication key. The key usage C0 sets
  // digitalSignature and nonRepudiation, and the extended usage is emailProtection. The card's end
  // date, 31 December 2028, gives a validity end of 31 January 2029.
  for (const Bytes& piece : {unsigned_integer(hex("07 5B CD 0D")), tlv(0x17, str("290131235959Z")), hex("03 02 06 C0"),
                             hex("06 08 2B 06 01 05 05 07 03 04"),
                             tlv(0x30, cat({tlv(0x80, str("20231215000001Z")), tlv(0x81, str("20281231235959Z"))}))}) {
    EXPECT_NE(std::search(cert.begin(), cert.end(), piece.begin(), piece.end()), cert.end());
  }
  EXPECT_EQ(verify(cert, auth), 0);
  EXPECT_EQ(st.usStatusInterne, 2260);
}

TEST_F(Certificates, RecordOfTheRebuiltCertificate) {
  uint16_t s = signed_card();
  const Bytes cert = rebuild(s);
  uint8_t rec[ZRM_TAILLE_INFOSX509];
  // The count starts at 9 so that the 0 expected at the end proves that the call wrote it.
  // first_len enters as the capacity of first.
  uint16_t names = 9, first_len = 64;
  uint8_t first[64], kind = 0;
  ASSERT_EQ(ZRM(ZRM_InterpretationX509_ZRM)(0, static_cast<uint16_t>(cert.size()), cert.data(), rec, &names, first,
                                            &first_len, &kind, &st),
            0);
  EXPECT_EQ(st.usStatusAPI, 0);
  EXPECT_EQ(rec[0], 2);
  EXPECT_EQ(Bytes(rec + 61, rec + 65), hex("07 5B CD 0E"));  // serial right-aligned in 1..64
  EXPECT_EQ(std::string(reinterpret_cast<char*>(rec) + 85, 2), "FR");
  // The literal is cut in two because a hex escape takes every hex digit that follows: in one
  // piece, \xE9 would also swallow the d, e and c of "decin".
  EXPECT_EQ(std::string(reinterpret_cast<char*>(rec) + 567, 7),
            "M\xE9"
            "decin");
  EXPECT_EQ(rec[843 + 256 - 96 - 1], 0);  // a 96-byte modulus right-aligned in 256
  EXPECT_NE(rec[843 + 256 - 96], 0);
  EXPECT_EQ(Bytes(rec + 1099, rec + 1102), hex("01 00 01"));
  EXPECT_EQ(rec[1142], 0x80);
  // The identifier takes 21 bytes, 10 digits, a slash and 10 digits, so it ends just before offset
  // 1813, which is checked next.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(rec) + 1792, 21), "1234567890/0012345678");
  EXPECT_EQ(rec[1813], 0x0A);
  EXPECT_EQ(rec[1816], 0x0A);
  EXPECT_EQ(rec[1818], 0x01);
  // The signature is aligned to end at offset 2096, so its 96 bytes start at 2000.
  EXPECT_EQ(Bytes(rec + 2096 - 96, rec + 2096), signature);
  EXPECT_EQ(names, 0);  // no alternative names
  // Another issuer: 9 at step 60.
  Bytes other = cert;
  const Bytes woq = str("WOQ-ZRM\x31\x10");
  auto o = std::search(other.begin(), other.end(), woq.begin(), woq.end());
  ASSERT_NE(o, other.end());
  // Index 6 is the M of WOQ-ZRM, in the issuer since that is the first match. The verification
  // stops on this same change with 255 at step 250, whereas the record gives its own result and
  // step.
  o[6] = 'X';
  EXPECT_EQ(ZRM(ZRM_InterpretationX509_ZRM)(0, static_cast<uint16_t>(other.size()), other.data(), rec, &names, first,
                                            &first_len, &kind, &st),
            9);
  EXPECT_EQ(st.usStatusInterne, 60);
}

// ---- OpenSSL certificates ----

EVP_PKEY* rsa(unsigned bits) { return EVP_RSA_gen(bits); }

// The first call, without a buffer, only gives the size. The second writes and moves p to the end,
// which is why p is kept apart from the vector's own pointer.
Bytes der_of(X509* x) {
  Bytes der(static_cast<size_t>(i2d_X509(x, nullptr)));
  unsigned char* p = der.data();
  i2d_X509(x, &p);
  return der;
}

// Builds a v3 certificate with a fixed serial, an optional locality and one e-mail alternative
// name, and signs it last, once all these fields are in place. It is self-signed when both keys
// are the same. The setters copy the names and the extension, so those are freed here; the caller
// frees the returned certificate.
X509* issued(EVP_PKEY* subject, EVP_PKEY* ca, const char* locality, const EVP_MD* md) {
  X509* x = X509_new();
  X509_set_version(x, 2);
  BIGNUM* sn = BN_new();
  BN_hex2bn(&sn, "0102030405060708");
  BN_to_ASN1_INTEGER(sn, X509_get_serialNumber(x));
  BN_free(sn);
  X509_NAME* in = X509_NAME_new();
  X509_NAME_add_entry_by_txt(in, "C", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("FR"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(in, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("WOQ-ZRM-TEST"), -1, -1, 0);
  X509_set_issuer_name(x, in);
  X509_NAME* sub = X509_NAME_new();
  X509_NAME_add_entry_by_txt(sub, "C", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("FR"), -1, -1, 0);
  // T61String as it stands: no length bound of the attribute table.
  if (locality)
    X509_NAME_add_entry_by_txt(sub, "L", V_ASN1_T61STRING, reinterpret_cast<const unsigned char*>(locality), -1, -1, 0);
  X509_NAME_add_entry_by_txt(sub, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("DUPONT"), -1, -1, 0);
  X509_set_subject_name(x, sub);
  X509_NAME_free(in);
  X509_NAME_free(sub);
  ASN1_TIME_set_string(X509_getm_notBefore(x), "240101000001Z");
  ASN1_TIME_set_string(X509_getm_notAfter(x), "301231235959Z");
  X509_set_pubkey(x, subject);
  X509V3_CTX v3;
  X509V3_set_ctx(&v3, x, x, nullptr, nullptr, 0);
  X509_EXTENSION* e = X509V3_EXT_conf_nid(nullptr, &v3, NID_subject_alt_name, "email:a@b.fr");
  X509_add_ext(x, e, -1);
  X509_EXTENSION_free(e);
  X509_sign(x, ca, md);
  return x;
}

// Reads any big-number parameter of the key, the public exponent as well as the modulus. The bytes
// are big-endian without leading zeros: 128 for a 1024-bit modulus, 01 00 01 for the exponent
// 65537. OpenSSL allocates the number because b starts null, so it is freed here.
Bytes modulus_of(EVP_PKEY* k, const char* param) {
  BIGNUM* b = nullptr;
  EVP_PKEY_get_bn_param(k, param, &b);
  Bytes out(static_cast<size_t>(BN_num_bytes(b)));
  BN_bn2bin(b, out.data());
  BN_free(b);
  return out;
}

TEST_F(CardTest, PkcsSchemeAgainstAnOpenSslSignedCertificate) {
  EVP_PKEY* ca = rsa(1024);
  EVP_PKEY* subject = rsa(1024);
  X509* x = issued(subject, ca, nullptr, EVP_sha1());
  const Bytes cert = der_of(x);
  const Bytes n = modulus_of(ca, OSSL_PKEY_PARAM_RSA_N), e = modulus_of(ca, OSSL_PKEY_PARAM_RSA_E);
  auto verify = [&](const Bytes& c) {
    return ZRM(ZRM_VerificationX509)(0, static_cast<uint16_t>(c.size()), c.data(), static_cast<uint16_t>(n.size()),
                                     n.data(), static_cast<uint16_t>(e.size()), e.data(), &st);
  };
  EXPECT_EQ(verify(cert), 0);
  // The ISO scheme ends at step 2260 in the other tests, so this step also shows which scheme was
  // followed.
  EXPECT_EQ(st.usStatusInterne, 3150);
  Bytes m = cert;
  // The two SEQUENCE headers take 8 bytes, the version 5, the serial 10 and the algorithm 15, so
  // the issuer starts at byte 38 and byte 40 is the first of its contents. Here a changed issuer
  // is caught by the signature check, not by a check of the field.
  m[40] ^= 1;  // inside the to-be-signed part
  EXPECT_EQ(verify(m), 255);
  EXPECT_EQ(st.usStatusInterne, 3140);
  EXPECT_EQ(st.usStatusAPI, 8);
  // Another outer algorithm: 12, detail 5, step 30.
  X509* y = issued(subject, ca, nullptr, EVP_sha256());
  EXPECT_EQ(verify(der_of(y)), 12);
  EXPECT_EQ(st.usStatusInterne, 30);
  EXPECT_EQ(st.usStatusAPI, 5);
  // A modulus length of 0 is refused with 15 even though the pointer is a valid one.
  EXPECT_EQ(
      ZRM(ZRM_VerificationX509)(0, static_cast<uint16_t>(cert.size()), cert.data(), 0, n.data(), 1, e.data(), &st), 15);
  X509_free(x);
  X509_free(y);
  EVP_PKEY_free(ca);
  EVP_PKEY_free(subject);
}

TEST_F(CardTest, RecordOffsetsOfAnOpenSslCertificate) {
  EVP_PKEY* key = rsa(1024);
  X509* x = issued(key, key, "Paris (75)", EVP_sha256());
  const Bytes cert = der_of(x);
  uint8_t rec[ZRM_TAILLE_INFOSX509];
  uint16_t names = 0, first_len = 32;
  uint8_t first[32], kind = 0;
  ASSERT_EQ(ZRM(ZRM_InterpretationX509_ZRM)(0, static_cast<uint16_t>(cert.size()), cert.data(), rec, &names, first,
                                            &first_len, &kind, &st),
            0);
  EXPECT_TRUE(std::all_of(rec + 1, rec + 57, [](uint8_t b) { return b == 0; }));
  // The serial field ends at offset 64, so 8 bytes start at 57 and the 56 before them are zero.
  // The modulus follows the same rule: 843 + 256 - 128 = 971, with a zero at 970.
  EXPECT_EQ(Bytes(rec + 57, rec + 65), hex("0102030405060708"));
  EXPECT_EQ(rec[970], 0);
  EXPECT_EQ(Bytes(rec + 971, rec + 1099), modulus_of(key, OSSL_PKEY_PARAM_RSA_N));
  EXPECT_EQ(Bytes(rec + 1099, rec + 1102), hex("01 00 01"));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(rec) + 311, 10), "Paris (75)");
  EXPECT_EQ(names, 1);
  EXPECT_EQ(Bytes(first, first + first_len), str("a@b.fr"));
  // The kind equals the tag number of the name: an e-mail address is choice 1 of GeneralName,
  // written 81 in the encoded list checked below. That list is 30 08, then 81 06 and the six
  // characters.
  EXPECT_EQ(kind, 1);
  EXPECT_EQ(Bytes(rec + 1536, rec + 1536 + 10), hex("30 08 81 06 61 40 62 2E 66 72"));
  // A locality of 129 bytes is skipped (step 440, detail 23); absent fields
  // after it leave the last word to "absent", cleared at the end: 0.
  X509* y = issued(key, key, std::string(129, 'L').c_str(), EVP_sha256());
  const Bytes long_cert = der_of(y);
  // first_len goes in with the 6 left by the first call, which is exactly the size of the same
  // address.
  EXPECT_EQ(ZRM(ZRM_InterpretationX509_ZRM)(0, static_cast<uint16_t>(long_cert.size()), long_cert.data(), rec, &names,
                                            first, &first_len, &kind, &st),
            0);
  EXPECT_EQ(st.usStatusInterne, 440);
  EXPECT_EQ(st.usStatusAPI, 0);
  // The record is reused and held the P of "Paris (75)" here, so a zero shows that the call
  // cleared the field and did not only skip it.
  EXPECT_EQ(rec[311], 0);
  X509_free(x);
  X509_free(y);
  EVP_PKEY_free(key);
}

// Every extension is checked, however many come before it: an unknown
// extension marked critical at index 127 or 128 of the SEQUENCE stops the
// record at step 65 (detail 9, result 12); the same certificates without
// the critical one give the record.
TEST_F(CardTest, UnknownCriticalExtensionAtIndex127And128) {
  EVP_PKEY* key = rsa(1024);
  for (int before : {127, 128}) {
    for (bool critical : {true, false}) {
      SCOPED_TRACE(std::to_string(before) + (critical ? " then a critical one" : " then a plain one"));
      X509* x = issued(key, key, nullptr, EVP_sha256());  // subjectAltName is extension 0
      // Extensions of a private arc, unknown to the issuer's list, holding NULL.
      auto add = [x](int n, bool crit) {
        ASN1_OBJECT* o = OBJ_txt2obj(("1.3.6.1.4.1.99999." + std::to_string(n)).c_str(), 1);
        ASN1_OCTET_STRING* v = ASN1_OCTET_STRING_new();
        // The length is given as 2 because the value contains a zero byte, at which a string
        // length would stop.
        ASN1_OCTET_STRING_set(v, reinterpret_cast<const unsigned char*>("\x05\x00"), 2);
        X509_EXTENSION* e = X509_EXTENSION_create_by_OBJ(nullptr, o, crit ? 1 : 0, v);
        X509_add_ext(x, e, -1);
        X509_EXTENSION_free(e);
        ASN1_OCTET_STRING_free(v);
        ASN1_OBJECT_free(o);
      };
      // The alternative name already has index 0, so the loop adds before - 1 extensions. With 127
      // that makes 126 plain ones at indexes 1 to 126, and the next one added lands at index 127,
      // for a count of 128. Each gets its own OID from k. They are added after issued() has
      // signed, which does not matter here since only the record is read.
      for (int k = 1; k < before; ++k) add(k, false);
      add(9999, critical);  // at index `before`
      ASSERT_EQ(X509_get_ext_count(x), before + 1);
      const Bytes cert = der_of(x);
      X509_free(x);
      uint8_t rec[ZRM_TAILLE_INFOSX509];
      uint16_t names = 0, first_len = 32;
      uint8_t first[32], kind = 0;
      // The fixture's status is shared by the four turns of the loops, so it is cleared to keep
      // one turn's step and detail out of the next.
      st = StatusService{};
      const uint16_t rc = ZRM(ZRM_InterpretationX509_ZRM)(0, static_cast<uint16_t>(cert.size()), cert.data(), rec,
                                                          &names, first, &first_len, &kind, &st);
      if (critical) {
        EXPECT_EQ(rc, 12);
        EXPECT_EQ(st.usStatusInterne, 65);
        EXPECT_EQ(st.usStatusAPI, 9);
      } else {
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(Bytes(first, first + first_len), str("a@b.fr"));
      }
    }
  }
  EVP_PKEY_free(key);
}

// Revision 3: the certificate-data file gives the serial, the algorithm
// (here SHA-1 with RSA), the authority class and the extensions; the card's
// signature in its key template. Signed here by a test authority over the
// rebuilt TBS, the certificate verifies with OpenSSL and with the PKCS #1
// scheme.
TEST_F(CardTest, RevisionThreeRebuildIsSignedOverItsOwnBytes) {
  uint16_t s = [&] {
    insert("zrm-rev3.card");
    uint16_t session = open();
    EXPECT_EQ(intro(session), 0);
    return session;
  }();
  EVP_PKEY* ca = rsa(1024);
  // The OIDs in 81 and 87 are bare contents without their 06 header. The rest shows up in the
  // certificate: 86 is the authority key identifier, 80 the serial, 82 the class digit at the end
  // of the issuer unit, 89 the signature.
  auto data_file = [&](const Bytes& signature) {
    return cat({tlv(0xA0, cat({tlv(0x81, hex("2A864886F70D010105")), tlv(0x87, hex("2A030405060307 02")),
                               tlv(0x86, Bytes(20, 0x1A))})),
                tlv(0xA2, cat({tlv(0x80, hex("01 02 03 04 05 06 07 08")), tlv(0x82, str("2")), tlv(0x88, hex("80 00")),
                               tlv(0x8A, hex("01 02")), tlv(0x89, signature)})),
                tlv(0xEB, tlv(0x8C, hex("00")))});
  };
  // Rewrites the file and rebuilds, so two calls differ only in the signature. A failure prints
  // the step reached.
  auto rebuilt = [&](const Bytes& signature) {
    const Bytes f = data_file(signature);
    EXPECT_EQ(SIM_TremoCardPutFile("ZRM", "3F00/1110", f.data(), static_cast<uint32_t>(f.size())), 0);
    Bytes cert(2048);
    uint16_t len = static_cast<uint16_t>(cert.size());
    EXPECT_EQ(ZRM(ZRM_LectureX509)(s, 'A', &len, cert.data(), &st, &etat), 0) << st.usStatusInterne;
    cert.resize(len);
    return cert;
  };
  // The signature can only be made once the bytes to sign are known, so a first rebuild carries
  // 128 zero bytes in its place. That is the size a 1024-bit key produces, so the signed rebuild
  // keeps the same lengths and headers.
  const Bytes draft = rebuilt(Bytes(128, 0));
  EXPECT_EQ(st.usStatusInterne, 1620);
  // The TBS: the first element inside the certificate's SEQUENCE.
  ASSERT_GT(draft.size(), 8u);
  const size_t head = draft[1] == 0x82 ? 4 : draft[1] == 0x81 ? 3 : 2;
  // The signature covers the whole element, header included, so the header size is added to the
  // length: 82 01 F4 gives 4 + 500 = 504 bytes.
  const size_t tbs_len = (draft[head + 1] == 0x82   ? 4 + (draft[head + 2] << 8 | draft[head + 3])
                          : draft[head + 1] == 0x81 ? 3 + draft[head + 2]
                                                    : 2 + draft[head + 1]);
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  EVP_DigestSignInit(md, nullptr, EVP_sha1(), nullptr, ca);
  Bytes sig(256);
  size_t sl = sig.size();
  ASSERT_EQ(EVP_DigestSign(md, sig.data(), &sl, draft.data() + head, tbs_len), 1);
  sig.resize(sl);
  EVP_MD_CTX_free(md);
  const Bytes cert = rebuilt(sig);
  // The signature was made over the draft, so it is only valid if the second rebuild gives the
  // very same bytes to sign.
  EXPECT_EQ(Bytes(cert.begin() + static_cast<long>(head), cert.begin() + static_cast<long>(head + tbs_len)),
            Bytes(draft.begin() + static_cast<long>(head), draft.begin() + static_cast<long>(head + tbs_len)));
  const unsigned char* p = cert.data();
  X509* x = d2i_X509(nullptr, &p, static_cast<long>(cert.size()));
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(X509_verify(x, ca), 1);
  X509_free(x);
  const Bytes n = modulus_of(ca, OSSL_PKEY_PARAM_RSA_N), e = modulus_of(ca, OSSL_PKEY_PARAM_RSA_E);
  EXPECT_EQ(
      ZRM(ZRM_VerificationX509)(0, static_cast<uint16_t>(cert.size()), cert.data(), static_cast<uint16_t>(n.size()),
                                n.data(), static_cast<uint16_t>(e.size()), e.data(), &st),
      0);
  const Bytes unit = str("AC-CLASSE-2");
  EXPECT_NE(std::search(cert.begin(), cert.end(), unit.begin(), unit.end()), cert.end());
  EVP_PKEY_free(ca);
}

// Revision 3 with every optional source present: the rebuild against a
// certificate written here element by element from the card's files. Each
// template holds copied extensions of both groups, the common template two
// of the first; the key template an end date, an alternative name.
class RevisionThree : public CardTest {
 public:
  const Bytes sig = cat({hex("3C"), Bytes(127, 0x5A)});
  // The copied extensions are complete Extension elements, named after the template and the tag
  // that hold them. The golden certificate expects each one unchanged.
  const Bytes a0_8e_1 = hex("30 09 06 03 55 1D 13 04 02 30 00");
  const Bytes a0_8e_2 = ext(arc("01 02 09"), false, hex("01 01 FF"));
  const Bytes a2_8e = ext(hex("06 03 55 1D 24"), false, hex("30 03 80 01 00"));
  const Bytes a0_8f = ext(hex("06 03 55 1D 1F"), false, hex("30 00"));
  const Bytes a2_8f = ext(hex("06 03 55 1D 2E"), false, hex("30 00"));
  const Bytes san = hex("30 0B 82 09 63 61 62 2E 65 78 2E 66 72");  // dNSName cab.ex.fr

  // The certificate-data file.
  Bytes data_file() const {
    // The copied extensions are scattered among the other elements on purpose for the walk: the
    // rebuild must group them by tag, the common template before the key's. Those under 8E come
    // after the alternative name, those under 8F at the very end.
    return cat(
        {tlv(0xA0, cat({tlv(0x81, hex("2A864886F70D010105")), tlv(0x8E, a0_8e_1), tlv(0x87, hex("2A030405060307 02")),
                        tlv(0x8F, a0_8f), tlv(0x86, Bytes(20, 0x1A)), tlv(0x8E, a0_8e_2)})),
         tlv(0xA2, cat({tlv(0x80, hex("01 02 03 04 05 06 07 08")), tlv(0x82, str("2")), tlv(0x83, hex("20291130")),
                        tlv(0x88, hex("80 00")), tlv(0x8F, a2_8f), tlv(0x8A, hex("01 02")), tlv(0x8B, san),
                        tlv(0x8E, a2_8e), tlv(0x89, sig)})),
         tlv(0xEB, tlv(0x8C, hex("00")))});
  }
  void put(const Bytes& file) {
    EXPECT_EQ(SIM_TremoCardPutFile("ZRM", "3F00/1110", file.data(), static_cast<uint32_t>(file.size())), 0);
  }
  // The card has to be inserted before its file can be replaced, and the file is in place before
  // the session opens.
  uint16_t card(const Bytes& file) {
    insert("zrm-rev3.card");
    put(file);
    uint16_t session = open();
    EXPECT_EQ(intro(session), 0);
    return session;
  }
};

TEST_F(RevisionThree, RebuildIsTheGoldenDer) {
  const uint16_t s = card(data_file());
  Bytes cert(2048);
  uint16_t len = static_cast<uint16_t>(cert.size());
  ASSERT_EQ(ZRM(ZRM_LectureX509)(s, 'A', &len, cert.data(), &st, &etat), 0) << st.usStatusInterne;
  cert.resize(len);
  Bytes n(256), e(8);
  uint16_t nl = 256, el = 8;
  ASSERT_EQ(SIM_TremoCardPublicKey("ZRM", 0x0013, n.data(), &nl, e.data(), &el), 0);
  n.resize(nl);
  e.resize(el);
  const Bytes rpk = tlv(0x30, cat({unsigned_integer(n), unsigned_integer(e)}));
  const Bytes sig_alg = tlv(0x30, hex("06 09 2A 86 48 86 F7 0D 01 01 05 05 00"));
  const Bytes name_fr = tlv(0x31, attr(0x06, 0x13, str("FR")));
  const Bytes name_o = tlv(0x31, attr(0x0A, 0x13, str("WOQ-ZRM")));
  // Compared with revision 1, the validity ends on the file's own date, 30 November 2029, and not
  // on the card's. The serial, the issuer unit and the key identifier come from the file, a policy
  // extension is built from element 87, and the private extension 01 02 06 is not there.
  const Bytes tbs = tlv(
      0x30,
      cat({hex("A0 03 02 01 02 02 08 01 02 03 04 05 06 07 08"), sig_alg,
           tlv(0x30, cat({name_fr, name_o, tlv(0x31, attr(0x0B, 0x13, str("AC-CLASSE-2")))})),
           tlv(0x30, cat({tlv(0x17, str("231215000001Z")), tlv(0x17, str("291130235959Z"))})),
           tlv(0x30, cat({name_fr, name_o, tlv(0x31, attr(0x0B, 0x14, hex("4D E9 64 65 63 69 6E"))),  // Médecin
                          tlv(0x31, cat({attr(0x03, 0x13, str("810001234567/0012")),
                                         attr(0x04, 0x14, str("DR DUPONT JEAN")), attr(0x2A, 0x14, str("JEAN"))}))})),
           tlv(0x30, cat({tlv(0x30, hex("06 09 2A 86 48 86 F7 0D 01 01 01 05 00")), tlv(0x03, cat({{0x00}, rpk}))})),
           tlv(0xA3, tlv(0x30, cat({
                                   ext(hex("06 03 55 1D 23"), false, tlv(0x30, tlv(0x80, Bytes(20, 0x1A)))),
                                   ext(hex("06 03 55 1D 0E"), false, tlv(0x04, sha1(rpk))),
                                   ext(hex("06 03 55 1D 0F"), true, hex("03 02 07 80")),
                                   ext(hex("06 03 55 1D 25"), true, tlv(0x30, hex("06 08 2B 06 01 05 05 07 03 02"))),
                                   ext(hex("06 03 55 1D 20"), false, hex("30 0C 30 0A 06 08 2A 03 04 05 06 03 07 02")),
                                   ext(hex("06 03 55 1D 11"), false, san),
                                   a0_8e_1,
                                   a0_8e_2,
                                   a2_8e,
                                   ext(arc("01 02 03"), false, tlv(0x13, str("1234567890/0012345678"))),
                                   ext(arc("01 02 05"), false, hex("04 01 0A")),
                                   ext(arc("01 02 02"), false, hex("02 01 00")),
                                   ext(arc("01 02 04"), false, hex("03 02 05 A0")),
                                   ext(arc("01 02 07"), false, hex("02 01 0A")),
                                   ext(arc("01 02 01"), false, hex("02 01 01")),
                                   a0_8f,
                                   a2_8f,
                               })))}));
  const Bytes golden = tlv(0x30, cat({tbs, sig_alg, tlv(0x03, cat({{0x00}, sig}))}));
  EXPECT_EQ(korva::test::Bytes(cert), golden);
}

// A copied extension the search cannot read stops the rebuild at the step
// of its template: 1556 the common one, 1557 the key's, in both groups. The
// unreadable element (a constructed one whose inner length runs past it)
// ends its template, which comes last in the file, and every other element
// is found before it: only the walk of the copied extensions reaches it.
TEST_F(RevisionThree, UnreadableCopiedExtensionStopsAtItsTemplateStep) {
  // The outer element is well formed with 2 bytes of content, but the 81 inside announces 5 bytes
  // where none are left.
  const Bytes broken = hex("A5 02 81 05");
  const Bytes stop = hex("8E 00");  // an empty occurrence ends the first group's walk
  // This template also carries the elements 81, 86 and 87 that data_file() keeps in the common
  // one, so the common template can be cut down to copied extensions.
  const Bytes key = cat({tlv(0x80, hex("01 02 03 04 05 06 07 08")), tlv(0x82, str("2")), tlv(0x83, hex("20291130")),
                         tlv(0x88, hex("80 00")), tlv(0x8A, hex("01 02")), tlv(0x8B, san), tlv(0x8D, str("MEDECIN")),
                         tlv(0x81, hex("2A864886F70D010105")), tlv(0x86, Bytes(20, 0x1A)),
                         tlv(0x87, hex("2A030405060307 02")), tlv(0x89, sig)});
  const Bytes version = tlv(0xEB, tlv(0x8C, hex("00")));
  const Bytes common = tlv(0xA0, tlv(0x8E, a0_8e_1));
  // In the second-group cases the empty 8E stops the walk of the first group before the broken
  // element; the walk for 8F passes over it and is the one that fails. The step is the same for
  // both groups, as it depends on the template alone.
  struct Case {
    const char* what;
    Bytes file;
    uint16_t step;
  } cases[] = {
      {"first group, common template", cat({version, tlv(0xA2, key), tlv(0xA0, cat({tlv(0x8E, a0_8e_1), broken}))}),
       1556},
      {"first group, key template", cat({version, common, tlv(0xA2, cat({key, tlv(0x8E, a2_8e), broken}))}), 1557},
      {"second group, common template",
       cat({version, tlv(0xA2, key), tlv(0xA0, cat({tlv(0x8E, a0_8e_1), stop, broken}))}), 1556},
      {"second group, key template", cat({version, common, tlv(0xA2, cat({key, tlv(0x8E, a2_8e), stop, broken}))}),
       1557},
  };
  // The session is opened on a readable file; each case then replaces the file under the open
  // session, and the next rebuild works from the new one.
  const uint16_t s = card(data_file());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    put(c.file);
    Bytes cert(2048);
    uint16_t len = static_cast<uint16_t>(cert.size());
    EXPECT_EQ(ZRM(ZRM_LectureX509)(s, 'A', &len, cert.data(), &st, &etat), 255);
    EXPECT_EQ(st.usStatusInterne, c.step);
    EXPECT_EQ(st.usStatusAPI, 6);
  }
}

TEST_F(CardTest, RevisionFourCertificateIsTheFileAsItIs) {
  uint16_t s = ready("zrm-rev4.card");
  EVP_PKEY* key = rsa(1024);
  X509* x = issued(key, key, nullptr, EVP_sha256());
  const Bytes cert = der_of(x);
  // The certificate belongs to a key generated here and not to the card, and the call still
  // succeeds: the file's bytes are what counts.
  ASSERT_EQ(SIM_TremoCardPutFile("ZRM", "3F00/1216", cert.data(), static_cast<uint32_t>(cert.size())), 0);
  Bytes out(2048);
  uint16_t len = static_cast<uint16_t>(out.size());
  ASSERT_EQ(ZRM(ZRM_LectureX509)(s, 'A', &len, out.data(), &st, &etat), 0);
  out.resize(len);
  EXPECT_EQ(out, cert);
  EXPECT_EQ(st.usStatusInterne, 1910);
  len = 100;
  EXPECT_EQ(ZRM(ZRM_LectureX509)(s, 'A', &len, out.data(), &st, &etat), 15);
  EXPECT_EQ(st.usStatusInterne, 1920);
  // The refused call reports the size needed, so a caller can try again with a buffer that fits.
  EXPECT_EQ(len, cert.size());
  X509_free(x);
  EVP_PKEY_free(key);
}

}  // namespace
