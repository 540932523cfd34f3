// Certificate field readers against OpenSSL's parse of certificates made
// here with OpenSSL (RSA 1024 and 2048, standard and issuer extensions), and
// truncated or corrupted certificates that must give errors, never an
// overread (checked by the sanitizer).
#include "crypto_support.h"

#include "cardsvc_crypto.h"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <map>
#include <memory>

namespace {

// The issuer arc the library is built with by default (1.2.3.4.5.6).
const std::string kArc = "1.2.3.4.5.6";

// What make_cert puts in a certificate. The defaults give the one that cert1024 shares; a test
// changes the fields it needs and builds its own.
struct CertSpec {
  int bits = 1024;
  // Read as an unsigned number, so a first byte of 80 or more gets a 00 in front of it in the DER
  // form.
  std::string serialHex = "0A0B0C";
  bool locality = true;
  bool twoCommonNames = true;
  // Has an effect only together with unknownExt.
  bool criticalUnknown = false;
  bool unknownExt = false;
  // Adds decipherOnly, which is bit 8 of the key usage and so needs a second byte of bits.
  bool wideKeyUsage = false;
  bool longOidBefore = false;  // an extension with a 30-byte identifier before the unknown one
  // Must be 1 to 3: make_cert uses ekuCount - 1 as the index into its three lists.
  int ekuCount = 3;
};

// A certificate in two forms, the DER bytes given to the readers and the OpenSSL object that
// supplies the expected values. It owns x, so it is handed around by unique_ptr or reference; a
// copy would free the same object twice.
struct Made {
  Bytes der;
  X509* x = nullptr;
  ~Made() { X509_free(x); }
};

// Adds an extension written in OpenSSL's configuration syntax. ctx must name the subject and
// issuer certificates, because "hash" and "keyid" are computed from them. A failed ASSERT leaves
// this function only, and make_cert goes on. X509_add_ext stores a copy, so the extension is freed
// here.
void add_ext(X509* x, X509V3_CTX* ctx, int nid, const char* value) {
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, ctx, nid, value);
  ASSERT_NE(ext, nullptr) << value;
  X509_add_ext(x, ext, -1);
  X509_EXTENSION_free(ext);
}

// Adds an extension whose content is given as finished DER. OpenSSL puts the OCTET STRING around
// it, so content starts with the inner tag. The identifier must be numeric, and each object made
// here is copied by the call that takes it, hence the three frees.
void add_raw_ext(X509* x, const std::string& oid, bool critical, const Bytes& content) {
  ASN1_OBJECT* obj = OBJ_txt2obj(oid.c_str(), 1);
  ASN1_OCTET_STRING* os = ASN1_OCTET_STRING_new();
  ASN1_OCTET_STRING_set(os, content.data(), int(content.size()));
  X509_EXTENSION* ext = X509_EXTENSION_create_by_OBJ(nullptr, obj, critical ? 1 : 0, os);
  X509_add_ext(x, ext, -1);
  X509_EXTENSION_free(ext);
  ASN1_OCTET_STRING_free(os);
  ASN1_OBJECT_free(obj);
}

Bytes ascii(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Builds a certificate signed with its own fresh RSA key, although issuer and subject names
// differ. The order matters: the public key is set before the key identifiers derived from it, the
// subject key identifier comes before the authority one that copies it, and the signature is made
// last because it covers the rest.
std::unique_ptr<Made> make_cert(const CertSpec& spec) {
  auto m = std::make_unique<Made>();
  EVP_PKEY* key = EVP_RSA_gen(unsigned(spec.bits));
  X509* x = X509_new();
  // Version 3 is encoded as 2, and extensions need version 3. The version reader is expected to
  // return this encoded 02.
  X509_set_version(x, 2);
  Bytes serial = hex(spec.serialHex);
  BIGNUM* sn = BN_bin2bn(serial.data(), int(serial.size()), nullptr);
  BN_to_ASN1_INTEGER(sn, X509_get_serialNumber(x));
  BN_free(sn);
  X509_NAME* issuer = X509_NAME_new();
  X509_NAME_add_entry_by_txt(issuer, "C", MBSTRING_ASC, reinterpret_cast<const uint8_t*>("FR"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(issuer, "O", MBSTRING_ASC, reinterpret_cast<const uint8_t*>("WOQ-ZRM-TEST"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(issuer, "OU", MBSTRING_ASC, reinterpret_cast<const uint8_t*>("AC-ZRM2-TEST"), -1, -1, 0);
  X509_set_issuer_name(x, issuer);
  X509_NAME* subject = X509_NAME_new();
  X509_NAME_add_entry_by_txt(subject, "C", MBSTRING_ASC, reinterpret_cast<const uint8_t*>("FR"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(subject, "O", MBSTRING_ASC, reinterpret_cast<const uint8_t*>("WOQ-ZRM-TEST"), -1, -1, 0);
  // Whether L is present decides which OU reader answers: ZRM_X509Get_SubjectName_Struct_OU with
  // it, ZRM_X509Get_SubjectName_OU without it.
  if (spec.locality)
    X509_NAME_add_entry_by_txt(subject, "L", MBSTRING_ASC, reinterpret_cast<const uint8_t*>("Paris (75)"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(subject, "OU", MBSTRING_ASC, reinterpret_cast<const uint8_t*>("075012345"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC, reinterpret_cast<const uint8_t*>("CABINET MEDICAL"), -1, -1,
                             0);
  // With a second CN, ZRM_X509Get_SubjectName_CN is expected to give this one and the Struct_CN
  // reader the first.
  if (spec.twoCommonNames)
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC, reinterpret_cast<const uint8_t*>("175012345/0001"), -1, -1,
                               0);
  X509_NAME_add_entry_by_txt(subject, "SN", MBSTRING_ASC, reinterpret_cast<const uint8_t*>("DUPONT"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(subject, "GN", MBSTRING_ASC, reinterpret_cast<const uint8_t*>("JEAN"), -1, -1, 0);
  X509_set_subject_name(x, subject);
  // The two set calls above stored copies of the names.
  X509_NAME_free(issuer);
  X509_NAME_free(subject);
  ASN1_TIME_set_string(X509_getm_notBefore(x), "240101000001Z");
  ASN1_TIME_set_string(X509_getm_notAfter(x), "301231235959Z");
  X509_set_pubkey(x, key);

  X509V3_CTX ctx;
  // The certificate is its own subject and issuer here, so the authority key identifier is taken
  // from the subject key identifier just added.
  X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
  add_ext(x, &ctx, NID_subject_key_identifier, "hash");
  add_ext(x, &ctx, NID_authority_key_identifier, "keyid:always");
  // digitalSignature and nonRepudiation are bits 0 and 1, counted from the top, which gives the
  // single byte C0.
  add_ext(x, &ctx, NID_key_usage,
          spec.wideKeyUsage ? "critical,digitalSignature,decipherOnly" : "critical,digitalSignature,nonRepudiation");
  const char* ekus[] = {"clientAuth", "clientAuth,emailProtection", "clientAuth,emailProtection,serverAuth"};
  add_ext(x, &ctx, NID_ext_key_usage, ekus[spec.ekuCount - 1]);
  // 22 is 34: two fields of 2 + 15 bytes, tagged 80 and 81, each holding a date of 15 characters
  // (0F).
  Bytes period = hex("3022800F");
  for (const Bytes& part : {ascii("20240101000001Z"), hex("810F"), ascii("20301231235959Z")})
    period.insert(period.end(), part.begin(), part.end());
  add_raw_ext(x, "2.5.29.16", false, period);
  // In the DER form of an OID the first two arcs share a byte: 1.2 becomes 40 * 1 + 2 = 42, or 2A.
  // The arc 1.2.3.4.5.6 is therefore 2A 03 04 05 06, followed by 03 07 02.
  add_raw_ext(x, "2.5.29.32", false, hex("300C300A06082A03040506030702"));  // arc.3.7.2
  add_ext(x, &ctx, NID_basic_constraints, "critical,CA:TRUE,pathlen:3");
  add_ext(x, &ctx, NID_subject_alt_name, "email:jean.dupont@example.fr,DNS:cabinet.example.fr");
  // Issuer's extensions.
  Bytes cardId = hex("1315");
  Bytes idText = ascii("1234567890/0000000007");
  // The header 13 15 announces a PrintableString of 21 characters, the length of the text appended
  // here; a longer or shorter text needs another second byte.
  cardId.insert(cardId.end(), idText.begin(), idText.end());
  add_raw_ext(x, kArc + ".1.2.3", false, cardId);
  add_raw_ext(x, kArc + ".1.2.5", true, hex("040180"));
  add_raw_ext(x, kArc + ".1.2.2", false, hex("020100"));
  add_raw_ext(x, kArc + ".1.2.4", false, hex("030205A0"));
  add_raw_ext(x, kArc + ".1.2.7", false, hex("02010A"));
  add_raw_ext(x, kArc + ".1.2.8", false, hex("020115"));
  // 128 needs the sign byte 00, which lets IssuerExtensions show both forms of this number, 80 and
  // 0080.
  add_raw_ext(x, kArc + ".1.2.1", false, hex("02020080"));
  add_raw_ext(x, kArc + ".1.2.6", false, hex("020104"));
  add_raw_ext(x, kArc + ".1.2.9", false, hex("0101FF"));
  if (spec.longOidBefore) {
    // The first arcs take 5 bytes (2B 06 01 04 01) and 99999 takes 3 in base 128; the 22 arcs
    // added below take one each, which makes 30.
    std::string oid = "1.3.6.1.4.1.99999";
    for (int i = 0; i < 22; ++i) oid += ".1";
    add_raw_ext(x, oid, false, hex("0500"));
  }
  // Comes after the long identifier, so a check that stopped there would miss this extension.
  if (spec.unknownExt) add_raw_ext(x, "1.3.6.1.4.1.99999.1", spec.criticalUnknown, hex("0500"));
  X509_sign(x, key, EVP_sha256());
  EVP_PKEY_free(key);
  // The first call with a null pointer just gives the size. The second writes and moves its
  // pointer past the end, hence the separate p.
  int n = i2d_X509(x, nullptr);
  m->der.resize(std::size_t(n));
  uint8_t* p = m->der.data();
  i2d_X509(x, &p);
  m->x = x;
  return m;
}

// The content of an OID without its 06 tag and length, the form in which the readers return it.
Bytes oid_content(const ASN1_OBJECT* o) {
  const uint8_t* d = OBJ_get0_data(o);
  return Bytes(d, d + OBJ_length(o));
}

// Value of the entry number `which`, counted from 0, among those of one type. Each lookup starts
// after the index it is given, so -1 begins at the first entry and the last hit leads to the next
// one. An absent entry gives an empty result.
Bytes name_entry(X509_NAME* name, int nid, int which = 0) {
  int idx = -1;
  for (int i = 0; i <= which; ++i) {
    idx = X509_NAME_get_index_by_NID(name, nid, idx);
    if (idx < 0) return {};
  }
  ASN1_STRING* s = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, idx));
  return Bytes(ASN1_STRING_get0_data(s), ASN1_STRING_get0_data(s) + ASN1_STRING_length(s));
}

// Big-endian without leading zeros, so the sign byte of a DER integer is not included.
Bytes bn_bytes(const BIGNUM* b) {
  Bytes out(std::size_t(BN_num_bytes(b)));
  BN_bn2bin(b, out.data());
  return out;
}

using Reader = uint16_t (*)(const uint8_t*, uint16_t, uint8_t*, uint16_t*);

// Runs a reader that has the common four-argument form and returns its output, empty on failure.
// Without rc a non-zero code fails the test; with rc the code is handed to the caller, who has to
// check it.
Bytes read(Reader r, const Bytes& cert, uint16_t* rc = nullptr) {
  uint8_t out[600];
  uint16_t len = sizeof out;
  uint16_t c = r(cert.data(), uint16_t(cert.size()), out, &len);
  if (rc) {
    *rc = c;
  } else {
    EXPECT_EQ(c, 0);
  }
  return c == 0 ? Bytes(out, out + len) : Bytes{};
}

// Built on the first call and shared by the tests of this process, so its key is generated once. A
// test that alters bytes must take a copy of der.
const Made& cert1024() {
  static auto m = make_cert(CertSpec{});
  return *m;
}

}  // namespace

// Every field as OpenSSL reads it, for RSA 1024 and 2048.
TEST(X509Readers, FieldsMatchOpenSsl) {
  CertSpec big;
  big.bits = 2048;
  // The top bit of 8F is set, so the DER form starts with 00 8F. The serial reader is compared
  // with the BIGNUM bytes and must leave that 00 out.
  big.serialHex = "8F0102030405060708";
  auto m2048 = make_cert(big);
  for (const Made* m : std::vector<const Made*>{&cert1024(), m2048.get()}) {
    const Bytes& der = m->der;
    X509* x = m->x;
    const uint16_t len = uint16_t(der.size());
    uint8_t out[600];
    uint16_t l;

    // l goes in as the capacity and comes back as the length, so it is set again before each
    // reader.
    l = sizeof out;
    ASSERT_EQ(ZRM_X509Get_Version(der.data(), len, out, &l, 1), 0);
    EXPECT_EQ(to_hex(out, l), "02");

    l = sizeof out;
    ASSERT_EQ(ZRM_X509Get_SNumber(der.data(), len, out, &l, 0, 1), 0);
    BIGNUM* sn = ASN1_INTEGER_to_BN(X509_get0_serialNumber(x), nullptr);
    EXPECT_EQ(to_hex(out, l), to_hex(bn_bytes(sn)));
    BN_free(sn);

    // The algorithm stands twice in a certificate, in the signed part and next to the signature;
    // each reader is compared with its own copy. sig, filled in below, is used again at the end of
    // the loop.
    const X509_ALGOR* inner = X509_get0_tbs_sigalg(x);
    const ASN1_OBJECT* innerOid;
    X509_ALGOR_get0(&innerOid, nullptr, nullptr, inner);
    EXPECT_EQ(read(ZRM_X509Get_SignatureAlgorithmIdentifier, der), oid_content(innerOid));
    const X509_ALGOR* outer;
    const ASN1_BIT_STRING* sig;
    X509_get0_signature(&sig, &outer, x);
    const ASN1_OBJECT* outerOid;
    X509_ALGOR_get0(&outerOid, nullptr, nullptr, outer);
    EXPECT_EQ(read(ZRM_X509Get_AlgorithmIdentifier, der), oid_content(outerOid));

    X509_NAME* is = X509_get_issuer_name(x);
    X509_NAME* su = X509_get_subject_name(x);
    EXPECT_EQ(read(ZRM_X509Get_IssuerName_Country, der), name_entry(is, NID_countryName));
    EXPECT_EQ(read(ZRM_X509Get_IssuerName_Organisation, der), name_entry(is, NID_organizationName));
    EXPECT_EQ(read(ZRM_X509Get_IssuerName_OU, der), name_entry(is, NID_organizationalUnitName));
    EXPECT_EQ(read(ZRM_X509Get_SubjectName_Country, der), name_entry(su, NID_countryName));
    EXPECT_EQ(read(ZRM_X509Get_SubjectName_Organisation, der), name_entry(su, NID_organizationName));
    EXPECT_EQ(read(ZRM_X509Get_SubjectName_Locality, der), name_entry(su, NID_localityName));
    EXPECT_EQ(read(ZRM_X509Get_SubjectName_Surname, der), name_entry(su, NID_surname));
    EXPECT_EQ(read(ZRM_X509Get_SubjectName_GivenName, der), name_entry(su, NID_givenName));
    EXPECT_EQ(read(ZRM_X509Get_SubjectName_Struct_OU, der), name_entry(su, NID_organizationalUnitName));
    // Index 1 is the second common name: the plain reader gives the last of the two, the Struct
    // reader the first.
    EXPECT_EQ(read(ZRM_X509Get_SubjectName_CN, der), name_entry(su, NID_commonName, 1));
    EXPECT_EQ(read(ZRM_X509Get_SubjectName_Struct_CN, der), name_entry(su, NID_commonName, 0));

    const ASN1_TIME* nb = X509_get0_notBefore(x);
    EXPECT_EQ(read(ZRM_X509Get_Validity_NotBefore, der),
              Bytes(ASN1_STRING_get0_data(nb), ASN1_STRING_get0_data(nb) + ASN1_STRING_length(nb)));
    l = sizeof out;
    ASSERT_EQ(ZRM_X509Get_Validity_NotAfter(der.data(), len, out, &l, 0), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), l), "301231235959Z");
    l = sizeof out;
    // With the last argument 1 the date is one month earlier: 31 December becomes 30 November, the
    // day being cut to the length of the month.
    ASSERT_EQ(ZRM_X509Get_Validity_NotAfter(der.data(), len, out, &l, 1), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), l), "301130235959Z");

    // Public key.
    const BIGNUM *n, *e;
    // n and e belong to the key inside x and must not be freed.
    RSA_get0_key(EVP_PKEY_get0_RSA(X509_get0_pubkey(x)), &n, &e, nullptr);
    uint8_t oid[16], mod[300], ex[8];
    uint16_t ol = sizeof oid, ml = sizeof mod, el = sizeof ex;
    ASSERT_EQ(ZRM_X509Get_SubjectPublicKeyInfo(der.data(), len, oid, &ol, mod, &ml, ex, &el, 0, 0), 0);
    EXPECT_EQ(to_hex(oid, ol), "2A864886F70D010101");
    EXPECT_EQ(to_hex(mod, ml), to_hex(bn_bytes(n)));
    EXPECT_EQ(to_hex(ex, el), to_hex(bn_bytes(e)));
    ml = sizeof mod;
    el = 8;
    // The two flags 1 ask for the other layout: the modulus is reversed and placed at the end of
    // the 300-byte buffer, with 172 zeros before the 128 bytes of RSA 1024 or 44 before the 256 of
    // RSA 2048. ol still holds 9 from the first call, exactly the size of the OID.
    ASSERT_EQ(ZRM_X509Get_SubjectPublicKeyInfo(der.data(), len, oid, &ol, mod, &ml, ex, &el, 1, 1), 0);
    EXPECT_EQ(ml, sizeof mod);  // right-aligned over the capacity
    EXPECT_EQ(to_hex(mod + sizeof mod - bn_bytes(n).size(), bn_bytes(n).size()), to_hex(reversed(bn_bytes(n))));
    EXPECT_EQ(mod[0], 0);
    // 01 00 01 reads the same in both directions, so this shows the alignment and not the byte
    // order.
    EXPECT_EQ(to_hex(ex, 8), "0000000000010001");
    // Ten bytes cannot hold either modulus.
    ml = 10;
    EXPECT_EQ(ZRM_X509Get_SubjectPublicKeyInfo(der.data(), len, oid, &ol, mod, &ml, ex, &el, 0, 0), 12);

    uint16_t off = 0, klen = 0;
    ASSERT_EQ(ZRM_X509Get_SubjectPublicKeyInfo_RSAPublicKey(der.data(), len, &off, &klen), 0);
    const ASN1_BIT_STRING* keyBits = X509_get0_pubkey_bitstr(x);
    ASSERT_EQ(klen, ASN1_STRING_length(keyBits));
    // OpenSSL's data leaves out the unused-bits byte of the BIT STRING, so off must point past it,
    // to the RSAPublicKey itself.
    EXPECT_EQ(std::memcmp(der.data() + off, ASN1_STRING_get0_data(keyBits), klen), 0);
    uint8_t ptag[3];
    uint16_t ptl = 3, pvl = 8;
    ASSERT_EQ(ZRM_X509Get_SubjectPublicKeyInfo_AlgoID_Parameter(der.data(), len, ptag, &ptl, out, &pvl), 0);
    // The parameter of an RSA key is NULL, encoded 05 00: a tag and no value.
    EXPECT_EQ(ptag[0], 0x05);
    EXPECT_EQ(pvl, 0);

    // SHA-1 of the RSAPublicKey built from modulus and exponent, as the
    // subject key identifier computed by OpenSSL ("hash").
    ml = sizeof mod;
    // Both lengths were changed by the calls above and are capacities again here.
    el = sizeof ex;
    ASSERT_EQ(ZRM_X509Get_SubjectPublicKeyInfo(der.data(), len, oid, &ol, mod, &ml, ex, &el, 0, 0), 0);
    uint8_t digest[20];
    uint16_t dl = 20;
    ASSERT_EQ(ZRM_CalculSHA1_RSAPublicKeySeq(mod, ml, ex, el, digest, &dl, 0), 0);
    const ASN1_OCTET_STRING* ski = X509_get0_subject_key_id(x);
    EXPECT_EQ(to_hex(digest, 20), to_hex(ASN1_STRING_get0_data(ski), std::size_t(ASN1_STRING_length(ski))));
    Bytes rmod(mod, mod + ml), rex(ex, ex + el);
    // With the last argument 1 the numbers are given least significant byte first and must lead to
    // the same digest. dl goes in as 0 and the call must still succeed.
    rmod = reversed(rmod);
    rex = reversed(rex);
    dl = 0;
    ASSERT_EQ(ZRM_CalculSHA1_RSAPublicKeySeq(rmod.data(), ml, rex.data(), el, digest, &dl, 1), 0);
    EXPECT_EQ(to_hex(digest, 20), to_hex(ASN1_STRING_get0_data(ski), std::size_t(ASN1_STRING_length(ski))));

    EXPECT_EQ(to_hex(read(ZRM_X509Get_Extensions_SubjectKeyId, der)),
              to_hex(ASN1_STRING_get0_data(ski), std::size_t(ASN1_STRING_length(ski))));
    const ASN1_OCTET_STRING* aki = X509_get0_authority_key_id(x);
    EXPECT_EQ(to_hex(read(ZRM_X509Get_Extensions_AuthorityKeyId, der)),
              to_hex(ASN1_STRING_get0_data(aki), std::size_t(ASN1_STRING_length(aki))));

    uint8_t crit = 0;
    l = sizeof out;
    ASSERT_EQ(ZRM_X509Get_Extensions_KeyUsage(der.data(), len, out, &l, &crit), 0);
    EXPECT_EQ(crit, 0xFF);
    ASSERT_EQ(l, 1);
    // Bits 0 and 1 of the key usage; the unused-bits count that precedes them in the DER form is
    // not returned.
    EXPECT_EQ(out[0], 0xC0);

    // Extended key usage: the OIDs as OpenSSL lists them.
    auto* eku = static_cast<EXTENDED_KEY_USAGE*>(X509_get_ext_d2i(x, NID_ext_key_usage, nullptr, nullptr));
    // The expected output is the run of complete OID elements, each with its 06 and length, but
    // without the SEQUENCE header around them.
    Bytes want;
    for (int i = 0; i < sk_ASN1_OBJECT_num(eku); ++i) {
      Bytes c = oid_content(sk_ASN1_OBJECT_value(eku, i));
      want.push_back(0x06);
      want.push_back(uint8_t(c.size()));
      want.insert(want.end(), c.begin(), c.end());
    }
    l = sizeof out;
    // 7 is neither answer, so the 0 checked below must have been written by the reader for this
    // non-critical extension.
    crit = 7;
    ASSERT_EQ(ZRM_X509Get_Extensions_ExtKeyUsage(der.data(), len, out, &l, &crit), 0);
    EXPECT_EQ(to_hex(out, l), to_hex(want));
    EXPECT_EQ(crit, 0);
    // Four rows of ten bytes. count goes in as the number of rows available and comes out as the
    // number of OIDs in the certificate, also when the call is refused with 15.
    uint8_t table[4 * 10];
    uint16_t count = 4;
    ASSERT_EQ(ZRM_X509Get_inTab_Extensions_ExtKeyUsage(der.data(), len, table, &count, 10), 0);
    ASSERT_EQ(count, 3);
    for (int i = 0; i < 3; ++i) {
      Bytes c = oid_content(sk_ASN1_OBJECT_value(eku, i));
      EXPECT_EQ(to_hex(table + 10 * i, c.size()), to_hex(c));
    }
    count = 2;
    EXPECT_EQ(ZRM_X509Get_inTab_Extensions_ExtKeyUsage(der.data(), len, table, &count, 10), 15);
    EXPECT_EQ(count, 3);
    count = 4;
    EXPECT_EQ(ZRM_X509Get_inTab_Extensions_ExtKeyUsage(der.data(), len, table, &count, 4), 15);  // 8-byte OIDs
    EXPECT_EQ(count, 3);
    // The first call had left an OID here, so zeros show that a refused call clears the old
    // content and leaves no cut identifier.
    EXPECT_EQ(to_hex(table, 4), "00000000");
    sk_ASN1_OBJECT_pop_free(eku, ASN1_OBJECT_free);

    l = sizeof out;
    ASSERT_EQ(ZRM_X509Get_Extensions_PrivateKeyUsagePeriod_NotBefore(der.data(), len, out, &l), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), l), "20240101000001Z");
    l = sizeof out;
    // One month earlier again, here with a four-digit year.
    ASSERT_EQ(ZRM_X509Get_Extensions_PrivateKeyUsagePeriod_NotAfter(der.data(), len, out, &l, 1), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), l), "20301130235959Z");

    uint16_t kind = 9;
    l = sizeof out;
    ASSERT_EQ(ZRM_X509Get_Extensions_CertPolicy_PolicyIdentifier(der.data(), len, out, &l, &crit, &kind), 0);
    EXPECT_EQ(kind, 1);
    EXPECT_EQ(to_hex(out, l), "2A03040506030702");
    uint8_t ca[4], pl[4];
    uint16_t cal = 4, pll = 4;
    ASSERT_EQ(ZRM_X509Get_Extensions_BasicConstraints(der.data(), len, ca, &cal, pl, &pll, 1, &crit), 0);
    // The DER boolean TRUE and the path length 3, each as its single content byte.
    EXPECT_EQ(to_hex(ca, cal), "FF");
    EXPECT_EQ(to_hex(pl, pll), "03");
    EXPECT_EQ(crit, 0xFF);

    auto* san = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(x, NID_subject_alt_name, nullptr, nullptr));
    uint16_t names = 0, contentLen = sizeof out, firstLen = 64;
    uint8_t first[64], firstTag = 0;
    ASSERT_EQ(
        ZRM_X509Get_Extensions_SubAltName_Seq(der.data(), len, &names, out, &contentLen, first, &firstLen, &firstTag),
        0);
    EXPECT_EQ(names, sk_GENERAL_NAME_num(san));
    const GENERAL_NAME* g = sk_GENERAL_NAME_value(san, 0);
    // The tag comes back as the bare choice number 1, without the class bits that make it 81 in
    // the certificate.
    EXPECT_EQ(firstTag, g->type);  // GEN_EMAIL is choice 1
    EXPECT_EQ(std::string(reinterpret_cast<char*>(first), firstLen),
              std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(g->d.rfc822Name)),
                          std::size_t(ASN1_STRING_length(g->d.rfc822Name))));
    GENERAL_NAMES_free(san);

    // Signature value, plain and right-aligned.
    l = sizeof out;
    ASSERT_EQ(ZRM_X509Get_Signature(der.data(), len, out, &l, 0), 0);
    EXPECT_EQ(to_hex(out, l), to_hex(ASN1_STRING_get0_data(sig), std::size_t(ASN1_STRING_length(sig))));
    // One byte short: the call is refused, but l comes back as the size needed.
    l = uint16_t(ASN1_STRING_length(sig) - 1);
    EXPECT_EQ(ZRM_X509Get_Signature(der.data(), len, out, &l, 0), 12);
    EXPECT_EQ(l, ASN1_STRING_length(sig));
    // The critical extensions in this certificate are key usage, basic constraints and the card
    // category, and the check must know all three.
    EXPECT_EQ(ZRM_X509_Controle_Extensions(der.data(), len), 0);
  }
}

TEST(X509Readers, IssuerExtensions) {
  const Bytes& der = cert1024().der;
  const uint16_t len = uint16_t(der.size());
  uint8_t out[64];
  uint16_t l = sizeof out;
  ASSERT_EQ(ZRM_X509Get_Extensions_WoqCardID(der.data(), len, out, &l), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), l), "1234567890/0000000007");
  uint8_t crit = 0;
  l = sizeof out;
  // Content 04 01 80 comes back as 80, and this is the one issuer extension that make_cert marks
  // critical.
  ASSERT_EQ(ZRM_X509Get_Extensions_WoqCardCategory(der.data(), len, out, &l, &crit), 0);
  EXPECT_EQ(to_hex(out, l), "80");
  EXPECT_EQ(crit, 0xFF);
  struct IntCase {
    uint16_t (*f)(const uint8_t*, uint16_t, uint8_t*, uint16_t*, uint16_t);
    uint16_t flag;
    const char* want;
  };
  // The last argument 1 drops the sign byte, 0 keeps it: the job code 02 02 00 80 gives 80 or
  // 0080. A lone 00, as in the card type, stays.
  const IntCase cases[] = {
      {ZRM_X509Get_Extensions_WoqCardType, 1, "00"},
      {ZRM_X509Get_Extensions_WoqProfessionCode, 1, "0A"},
      {ZRM_X509Get_Extensions_WoqFutureProfessionCode, 0, "15"},
      {ZRM_X509Get_Extensions_WoqJobCode, 1, "80"},
      {ZRM_X509Get_Extensions_WoqJobCode, 0, "0080"},
      {ZRM_X509Get_Extensions_WoqProfSitCode, 1, "04"},
  };
  for (const IntCase& c : cases) {
    l = sizeof out;
    ASSERT_EQ(c.f(der.data(), len, out, &l, c.flag), 0) << c.want;
    EXPECT_EQ(to_hex(out, l), c.want);
  }
  l = sizeof out;
  ASSERT_EQ(ZRM_X509Get_Extensions_WoqCardModel(der.data(), len, out, &l), 0);
  // The extension holds 03 02 05 A0; the header and the unused-bits count 05 are not returned.
  EXPECT_EQ(to_hex(out, l), "A0");
  l = sizeof out;
  ASSERT_EQ(ZRM_X509Get_Extensions_WoqConfPart(der.data(), len, out, &l), 0);
  EXPECT_EQ(to_hex(out, l), "FF");

  // Position readers on an extension.
  const uint8_t ku[3] = {0x55, 0x1D, 0x0F};
  uint16_t vo = 0, next = 0, vl = 0;
  crit = 0;
  ASSERT_EQ(ZRM_X509Pos_OnExtension(der.data(), len, ku, 3, &crit, &vo, &next, &vl), 0);
  EXPECT_EQ(crit, 0xFF);
  EXPECT_EQ(vl, 4);
  // vo points at the content of the OCTET STRING: a BIT STRING of two bytes, 6 unused bits and C0.
  // The extension ends with it, so next is right behind.
  EXPECT_EQ(to_hex(der.data() + vo, 4), "030206C0");
  EXPECT_EQ(next, vo + 4);
  // A path lists child numbers from 0 at each level. Child 0 of the certificate is its signed
  // part, whose child 0 is the version and child 1 the serial number.
  const int8_t path[] = {0, 1};
  uint8_t tag[3];
  uint16_t tl = 3, lfl = 0;
  l = sizeof out;
  ASSERT_EQ(ZRM_X509PosGet_Field(der.data(), len, path, 2, &vo, &next, out, &l, tag, &tl, &lfl), 0);
  EXPECT_EQ(tag[0], 0x02);
  EXPECT_EQ(to_hex(out, l), "0A0B0C");
  // The signed part has eight children here, 0 to 7.
  const int8_t beyond[] = {0, 9};
  l = sizeof out;
  EXPECT_EQ(ZRM_X509PosGet_Field(der.data(), len, beyond, 2, &vo, &next, out, &l, tag, &tl, &lfl), 12);
  // Child 2 is the SEQUENCE of the signature algorithm, which the integer reader must refuse.
  const int8_t notInt[] = {0, 2};
  l = sizeof out;
  EXPECT_EQ(ZRM_X509PosGet_FieldInt(der.data(), len, notInt, 2, &vo, &next, out, &l, tag, &tl, &lfl), 12);
}

// The plain and Struct readers of one name field share the work: which of them answers depends on
// whether L is present for OU, and on the number of common names for CN. The other one returns
// 255.
TEST(X509Readers, NameVariantsAndFlags) {
  // Without locality and with one common name.
  CertSpec s;
  s.locality = false;
  s.twoCommonNames = false;
  s.serialHex = "010203";
  s.wideKeyUsage = true;
  auto m = make_cert(s);
  const Bytes& der = m->der;
  const uint16_t len = uint16_t(der.size());
  uint16_t rc;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(read(ZRM_X509Get_SubjectName_OU, der).data()), 9), "075012345");
  read(ZRM_X509Get_SubjectName_Struct_OU, der, &rc);
  EXPECT_EQ(rc, 255);
  read(ZRM_X509Get_SubjectName_Locality, der, &rc);
  EXPECT_EQ(rc, 255);
  Bytes cn = read(ZRM_X509Get_SubjectName_CN, der);
  EXPECT_EQ(std::string(cn.begin(), cn.end()), "CABINET MEDICAL");
  read(ZRM_X509Get_SubjectName_Struct_CN, der, &rc);
  EXPECT_EQ(rc, 255);
  // With locality: the plain OU reader answers 255.
  read(ZRM_X509Get_SubjectName_OU, cert1024().der, &rc);
  EXPECT_EQ(rc, 255);

  // Serial of 3 bytes right-aligned in 8.
  uint8_t out[16];
  // The capacity given is 8 although the buffer has 16 bytes; the right alignment goes by the
  // former.
  uint16_t l = 8;
  ASSERT_EQ(ZRM_X509Get_SNumber(der.data(), len, out, &l, 1, 1), 0);
  EXPECT_EQ(l, 8);
  EXPECT_EQ(to_hex(out, 8), "0000000000010203");
  // Key usage with decipherOnly: two bytes of bits, refused.
  uint8_t crit;
  l = sizeof out;
  EXPECT_EQ(ZRM_X509Get_Extensions_KeyUsage(der.data(), len, out, &l, &crit), 12);
}

TEST(X509Readers, UnknownCriticalExtension) {
  CertSpec s;
  s.unknownExt = true;
  s.criticalUnknown = true;
  auto crit = make_cert(s);
  // 255 stands for a critical extension that the check does not know; the same extension marked
  // non-critical must give 0.
  EXPECT_EQ(ZRM_X509_Controle_Extensions(crit->der.data(), uint16_t(crit->der.size())), 255);
  s.criticalUnknown = false;
  auto plain = make_cert(s);
  EXPECT_EQ(ZRM_X509_Controle_Extensions(plain->der.data(), uint16_t(plain->der.size())), 0);
  // An identifier longer than 25 bytes does not end the check.
  s.longOidBefore = true;
  s.criticalUnknown = true;
  // 255 shows that the check got past the long identifier to the unknown extension behind it. The
  // certificate after this one shows that the long identifier alone is not refused.
  auto after_long = make_cert(s);
  EXPECT_EQ(ZRM_X509_Controle_Extensions(after_long->der.data(), uint16_t(after_long->der.size())), 255);
  s.criticalUnknown = false;
  auto plain_after_long = make_cert(s);
  EXPECT_EQ(ZRM_X509_Controle_Extensions(plain_after_long->der.data(), uint16_t(plain_after_long->der.size())), 0);
}

TEST(X509Readers, ExtensionValueNotAnOctetString) {
  // A copy, because the certificate of cert1024 is shared with other tests.
  Bytes der = cert1024().der;
  // keyUsage: 06 03 55 1D 0F 01 01 FF 04 04 ...; make the OCTET STRING tag 0x13.
  const Bytes pattern = hex("0603551D0F0101FF04");
  auto at = std::search(der.begin(), der.end(), pattern.begin(), pattern.end());
  // Without a match the write below would go past the end of the vector.
  ASSERT_NE(at, der.end());
  *(at + long(pattern.size()) - 1) = 0x13;
  const uint8_t ku[3] = {0x55, 0x1D, 0x0F};
  uint16_t vo, next, vl;
  uint8_t crit;
  EXPECT_EQ(ZRM_X509Pos_OnExtension(der.data(), uint16_t(der.size()), ku, 3, &crit, &vo, &next, &vl), 12);
}

TEST(X509Readers, SetLenWithBufferMove) {
  uint8_t buf[16] = {0xAA, 0x00, 1, 2, 3, 4, 5};
  uint16_t used = 7;
  // Position 2 is just after the one-byte length field. 300 is 012C and needs 82 01 2C, two bytes
  // more, so the five bytes behind move up by two. used grows from 7 to 9, and the buffer must
  // have that room.
  ZRM_X509_SetLenWithBufferMove(buf, 300, 2, &used);
  EXPECT_EQ(used, 9);
  EXPECT_EQ(to_hex(buf, 9), "AA82012C0102030405");
  uint8_t small[4] = {0x30, 0x00, 7};
  used = 3;
  // 1 fits the single byte already there, so nothing moves.
  ZRM_X509_SetLenWithBufferMove(small, 1, 2, &used);
  EXPECT_EQ(used, 3);
  EXPECT_EQ(to_hex(small, 3), "300107");
  uint8_t end[8] = {0x30, 0x00};
  used = 2;
  // 200 needs 81 C8, one byte more, so used still grows.
  ZRM_X509_SetLenWithBufferMove(end, 200, 2, &used);  // nothing after the position
  EXPECT_EQ(used, 3);
  EXPECT_EQ(to_hex(end, 3), "3081C8");
}

// Numbers whose RSAPublicKey cannot be held in 65535 bytes are refused; the
// digest is never taken over a wrapped, partial DER form.
TEST(X509Readers, PublicKeyDigestOfOversizedNumbersRefused) {
  // 40000 + 30000 is 70000, which a 16-bit total would turn into 4464.
  Bytes mod(40000, 0xC3), ex(30000, 0x01);
  uint8_t digest[20];
  uint16_t dl = 20;
  EXPECT_EQ(ZRM_CalculSHA1_RSAPublicKeySeq(mod.data(), 40000, ex.data(), 30000, digest, &dl, 0), 12);
  // The largest numbers that fit still give the digest of their DER form.
  Bytes der = hex("30 82 FF EC 02 82 FF E5 00");
  // 65508 bytes and the 00 before them make 65509, or FFE5. With its own 4-byte header and the 3
  // bytes of the exponent this gives 65516, or FFEC, the length in the outer header.
  der.resize(der.size() + 65508, 0xC3);
  der.insert(der.end(), {0x02, 0x01, 0x03});
  ASSERT_EQ(der.size(), 65520u);
  Bytes big(65508, 0xC3);
  const uint8_t three = 3;
  dl = 20;
  ASSERT_EQ(ZRM_CalculSHA1_RSAPublicKeySeq(big.data(), 65508, &three, 1, digest, &dl, 0), 0);
  uint8_t want[20];
  SHA1(der.data(), der.size(), want);
  EXPECT_EQ(to_hex(digest, 20), to_hex(want, 20));
}

// Every reader over every truncation of a certificate, and over the
// certificate with single bytes corrupted: error codes only, no overread.
TEST(X509Readers, TruncatedAndCorruptedCertificates) {
  const Bytes& full = cert1024().der;
  // The readers with the common four-argument form; run_all calls the others one by one.
  const Reader readers[] = {
      ZRM_X509Get_SignatureAlgorithmIdentifier,
      ZRM_X509Get_IssuerName_Country,
      ZRM_X509Get_IssuerName_Organisation,
      ZRM_X509Get_IssuerName_OU,
      ZRM_X509Get_SubjectName_Country,
      ZRM_X509Get_SubjectName_Organisation,
      ZRM_X509Get_SubjectName_Locality,
      ZRM_X509Get_SubjectName_Surname,
      ZRM_X509Get_SubjectName_GivenName,
      ZRM_X509Get_SubjectName_OU,
      ZRM_X509Get_SubjectName_Struct_OU,
      ZRM_X509Get_SubjectName_CN,
      ZRM_X509Get_SubjectName_Struct_CN,
      ZRM_X509Get_Validity_NotBefore,
      ZRM_X509Get_Extensions_AuthorityKeyId,
      ZRM_X509Get_Extensions_SubjectKeyId,
      ZRM_X509Get_Extensions_WoqCardID,
      ZRM_X509Get_Extensions_WoqConfPart,
      ZRM_X509Get_Extensions_PrivateKeyUsagePeriod_NotBefore,
      ZRM_X509Get_AlgorithmIdentifier,
      ZRM_X509Get_Extensions_WoqCardModel,
  };
  // Calls the readers on the same bytes and returns how many gave a non-zero code. The outputs are
  // not looked at, so one buffer can serve many calls, but its capacity has to be set again each
  // time.
  auto run_all = [&](const uint8_t* p, uint16_t n) {
    int failures = 0;
    for (Reader r : readers) {
      uint8_t out[300];
      uint16_t l = sizeof out;
      if (r(p, n, out, &l) != 0) ++failures;
    }
    uint8_t out[300], oid[32], ex[8], crit, tag[3];
    uint16_t l = sizeof out, ol = sizeof oid, el = sizeof ex, cnt = 4, off, klen, tl = 3, vo, next, lfl, names;
    failures += ZRM_X509Get_Version(p, n, out, &l, 1) != 0;
    l = sizeof out;
    failures += ZRM_X509Get_SNumber(p, n, out, &l, 1, 1) != 0;
    l = sizeof out;
    failures += ZRM_X509Get_Validity_NotAfter(p, n, out, &l, 1) != 0;
    l = sizeof out;
    failures += ZRM_X509Get_SubjectPublicKeyInfo(p, n, oid, &ol, out, &l, ex, &el, 1, 1) != 0;
    failures += ZRM_X509Get_SubjectPublicKeyInfo_RSAPublicKey(p, n, &off, &klen) != 0;
    l = sizeof out;
    failures += ZRM_X509Get_SubjectPublicKeyInfo_AlgoID_Parameter(p, n, tag, &tl, out, &l) != 0;
    l = sizeof out;
    failures += ZRM_X509Get_Extensions_KeyUsage(p, n, out, &l, &crit) != 0;
    l = sizeof out;
    failures += ZRM_X509Get_Extensions_ExtKeyUsage(p, n, out, &l, &crit) != 0;
    failures += ZRM_X509Get_inTab_Extensions_ExtKeyUsage(p, n, out, &cnt, 10) != 0;
    l = sizeof out;
    failures += ZRM_X509Get_Extensions_PrivateKeyUsagePeriod_NotAfter(p, n, out, &l, 1) != 0;
    uint16_t kind;
    l = sizeof out;
    failures += ZRM_X509Get_Extensions_CertPolicy_PolicyIdentifier(p, n, out, &l, &crit, &kind) != 0;
    uint16_t cal = 4, pll = 4;
    // The second output goes 8 bytes into the same buffer, behind the 4 bytes allowed for the
    // first.
    failures += ZRM_X509Get_Extensions_BasicConstraints(p, n, out, &cal, out + 8, &pll, 1, &crit) != 0;
    uint16_t cl = sizeof out, fl = 64;
    uint8_t ft;
    failures += ZRM_X509Get_Extensions_SubAltName_Seq(p, n, &names, out, &cl, out + 100, &fl, &ft) != 0;
    l = sizeof out;
    failures += ZRM_X509Get_Extensions_WoqCardCategory(p, n, out, &l, &crit) != 0;
    l = sizeof out;
    failures += ZRM_X509Get_Extensions_WoqJobCode(p, n, out, &l, 1) != 0;
    l = sizeof out;
    failures += ZRM_X509Get_Signature(p, n, out, &l, 1) != 0;
    failures += ZRM_X509_Controle_Extensions(p, n) != 0;
    // Child 7 of the signed part is the extensions wrapper and its child 0 the list. Number 3 in
    // the list is the extended key usage, which is not critical, so its child 1 is directly the
    // OCTET STRING.
    const int8_t path[] = {0, 7, 0, 3, 1};
    l = sizeof out;
    failures += ZRM_X509PosGet_Field(p, n, path, 5, &vo, &next, out, &l, tag, &tl, &lfl) != 0;
    return failures;
  };
  // On the whole certificate only the plain OU reader fails (the subject has a locality).
  EXPECT_EQ(run_all(full.data(), uint16_t(full.size())), 1);
  // Each length up to 700 is tried, then every seventh.
  for (std::size_t n = 0; n < full.size(); n += (n < 700 ? 1 : 7)) {
    auto p = std::make_unique<uint8_t[]>(n ? n : 1);
    std::copy(full.begin(), full.begin() + long(n), p.get());
    // The uncut certificate already gives one failure, so a cut one must give more.
    EXPECT_GT(run_all(p.get(), uint16_t(n)), 1) << "truncated to " << n;
  }
  // A fixed seed, so each run tries the same corruptions.
  std::mt19937 rng(99);
  for (int i = 0; i < 300; ++i) {
    Bytes bad = full;
    // The new byte can equal the old one or fall in a place where the certificate still parses, so
    // the number of failures is not checked below.
    bad[rng() % bad.size()] = uint8_t(rng());
    auto p = std::make_unique<uint8_t[]>(bad.size());
    std::copy(bad.begin(), bad.end(), p.get());
    (void)run_all(p.get(), uint16_t(bad.size()));
  }
}
