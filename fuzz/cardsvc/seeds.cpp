// Seed corpora of the card-service fuzz targets, written under the directory
// given: tlv/ (card data objects in the shapes the card files have), x509/
// (certificates made with OpenSSL, with the standard and the issuer's
// extensions) and iso9796/ (redundancy blocks from the library's encoder).
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <korva/test_support.h>

#include "cardsvc_crypto.h"

namespace fs = std::filesystem;
using korva::test::Bytes;
using korva::test::hex;

namespace {

// Creates the folder on every call, so a seed function can write its first file into a corpus root
// that does not exist yet.
void put(const fs::path& dir, const std::string& name, const Bytes& b) {
  fs::create_directories(dir);
  korva::test::write_file(dir / name, b);
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A TLV input: capacity, shape (tag length, template length, occurrence),
// tag, template, data.
Bytes tlv_input(uint8_t cap, const Bytes& tag, const Bytes& tmpl, uint8_t n, const Bytes& data) {
  // Packs both lengths and the occurrence the way the TLV target unpacks them. Tag and template
  // must have 1 to 3 bytes and n must stay below 16, or the fields run into each other. For the
  // "oid" seed, 3 | 3 << 2 | 1 << 4 gives 0x1F.
  const uint8_t shape = static_cast<uint8_t>(tag.size() | tmpl.size() << 2 | n << 4);
  return cat({{cap, shape}, tag, tmpl, data});
}

void tlv_seeds(const fs::path& dir) {
  const Bytes e3 =
      hex("E3 1B 80 06 12 34 56 78 90 7F 81 05 00 00 00 00 07 82 01 80 83 04 20 24 01 01 84 04 20 30 12 31");
  const Bytes e6 =
      hex("E6 2A 80 02 00 00 81 0E 31 37 35 30 31 32 33 34 35 2F 30 30 30 31 82 01 0A 83 01 01"
          "84 01 02 85 0A 43 41 42 49 4E 45 54 20 4D 45");
  // 300 is 0x012C, so the length takes the long form 82 01 2C. The value exceeds 255, the largest
  // capacity the one-byte field of the input can ask for.
  Bytes long_value(300, 0x41);
  const Bytes e8 = cat({hex("E8 82 01 31 80 82 01 2C"), long_value, hex("88 01 07")});
  const Bytes nested = hex("A0 81 10 80 01 01 A1 0B 81 02 11 22 82 05 30 03 06 01 2A 8C 01 05");
  const Bytes oid = hex("30 14 06 08 2A 03 04 05 06 01 02 03 04 08 13 06 31 32 33 34 35 36");
  const Bytes long_tags = hex("7F 49 0A 5F 2D 02 66 72 9F 7F 03 01 02 03");
  put(dir, "e3", tlv_input(64, hex("81"), hex("E3"), 1, e3));
  // Tag 85 carries 10 bytes and the capacity is 8, so this seed starts the target on a value that
  // does not fit.
  put(dir, "e6", tlv_input(8, hex("85"), hex("E6"), 1, e6));
  put(dir, "e8-long", tlv_input(255, hex("80"), hex("E8"), 1, e8));
  // A1 holds a single 82, so occurrence 2 asks for one more than there is. The outer length 16 is
  // written 81 10, a long form where one byte would do.
  put(dir, "nested", tlv_input(16, hex("82"), hex("A1"), 2, nested));
  // The target joins tag and template into 2A 03 04 05 06 01 for its OID searches: the first six
  // of the eight bytes of the OID in the data.
  put(dir, "oid", tlv_input(32, hex("2A 03 04"), hex("05 06 01"), 1, oid));
  put(dir, "long-tags", tlv_input(4, hex("9F 7F"), hex("7F 49"), 1, long_tags));
}

void add_ext(X509* x, X509V3_CTX* ctx, int nid, const char* value) {
  // A null result, when OpenSSL cannot build the extension, leaves the certificate without it and
  // reports nothing, so later extensions move up one place. X509_add_ext stores a copy, hence the
  // free here.
  if (X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, ctx, nid, value)) {
    X509_add_ext(x, ext, -1);
    X509_EXTENSION_free(ext);
  }
}

// Stores content unchanged as the extension's value, so the caller must pass complete DER, tag and
// length included. OpenSSL copies the object, the octet string and the extension at each step, so
// all three are freed here.
void add_raw_ext(X509* x, const std::string& oid, bool critical, const Bytes& content) {
  ASN1_OBJECT* obj = OBJ_txt2obj(oid.c_str(), 1);
  ASN1_OCTET_STRING* os = ASN1_OCTET_STRING_new();
  ASN1_OCTET_STRING_set(os, content.data(), static_cast<int>(content.size()));
  X509_EXTENSION* ext = X509_EXTENSION_create_by_OBJ(nullptr, obj, critical ? 1 : 0, os);
  X509_add_ext(x, ext, -1);
  X509_EXTENSION_free(ext);
  ASN1_OCTET_STRING_free(os);
  ASN1_OBJECT_free(obj);
}

void name_entry(X509_NAME* n, const char* field, const char* text) {
  // Position -1 with set 0 appends each entry as an RDN of its own, so the two CN and the order of
  // the calls survive in the encoded name.
  X509_NAME_add_entry_by_txt(n, field, MBSTRING_ASC, reinterpret_cast<const unsigned char*>(text), -1, -1, 0);
}

// A certificate of `bits`; `issuer` adds the issuer's own extensions;
// `unknown` adds that many extensions of a private arc, the last one marked
// critical.
Bytes certificate(unsigned bits, bool issuer, int unknown = 0) {
  // A new key for each call: the seeds differ in key and signature from one run of the generator
  // to the next.
  EVP_PKEY* key = EVP_RSA_gen(bits);
  X509* x = X509_new();
  // Version numbers count from zero: 2 means v3, the version that allows extensions.
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), 0x0A0B0C);
  X509_NAME* in = X509_NAME_new();
  name_entry(in, "C", "FR");
  name_entry(in, "O", "WOQ-ZRM-TEST");
  name_entry(in, "OU", "AC-ZRM2-TEST");
  X509_set_issuer_name(x, in);
  X509_NAME* sn = X509_NAME_new();
  name_entry(sn, "C", "FR");
  name_entry(sn, "O", "WOQ-ZRM-TEST");
  name_entry(sn, "L", "Paris (75)");
  name_entry(sn, "OU", "075012345");
  name_entry(sn, "CN", "CABINET MEDICAL");
  name_entry(sn, "CN", "175012345/0001");
  name_entry(sn, "SN", "DUPONT");
  name_entry(sn, "GN", "JEAN");
  X509_set_subject_name(x, sn);
  X509_NAME_free(in);
  X509_NAME_free(sn);
  ASN1_TIME_set_string(X509_getm_notBefore(x), "240101000001Z");
  ASN1_TIME_set_string(X509_getm_notAfter(x), "301231235959Z");
  X509_set_pubkey(x, key);
  X509V3_CTX ctx;
  // The certificate is its own issuer here, although the two names differ. "hash" needs the public
  // key set above, and "keyid:always" reads the subject key identifier just added; in another
  // order these extensions would fail and be skipped.
  X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
  add_ext(x, &ctx, NID_subject_key_identifier, "hash");
  add_ext(x, &ctx, NID_authority_key_identifier, "keyid:always");
  add_ext(x, &ctx, NID_key_usage, "critical,digitalSignature,nonRepudiation");
  add_ext(x, &ctx, NID_ext_key_usage, "clientAuth,emailProtection");
  add_ext(x, &ctx, NID_basic_constraints, "critical,CA:TRUE,pathlen:3");
  add_ext(x, &ctx, NID_subject_alt_name, "email:jean.dupont@example.fr,DNS:cabinet.example.fr");
  // Two 15-character GeneralizedTime values, each with a tag and a length byte, make 2 * 17 = 34 =
  // 0x22 bytes of sequence.
  add_raw_ext(x, "2.5.29.16", false,
              cat({hex("30 22 80 0F"), Bytes{'2', '0', '2', '4', '0', '1', '0', '1', '0', '0', '0', '0', '0', '1', 'Z'},
                   hex("81 0F"), Bytes{'2', '0', '3', '0', '1', '2', '3', '1', '2', '3', '5', '9', '5', '9', 'Z'}}));
  add_raw_ext(x, "2.5.29.32", false, hex("30 0C 30 0A 06 08 2A 03 04 05 06 03 07 02"));
  if (issuer) {
    const std::string arc = "1.2.3.4.5.6";
    add_raw_ext(x, arc + ".1.2.3", false, cat({hex("13 15"), Bytes(21, '1')}));
    add_raw_ext(x, arc + ".1.2.5", true, hex("04 01 80"));
    add_raw_ext(x, arc + ".1.2.2", false, hex("02 01 00"));
    // BIT STRING with 5 unused bits: A0 keeps its top three, 101.
    add_raw_ext(x, arc + ".1.2.4", false, hex("03 02 05 A0"));
    add_raw_ext(x, arc + ".1.2.7", false, hex("02 01 0A"));
    // INTEGER 128: the leading 00 keeps it positive, since 80 alone would be -128.
    add_raw_ext(x, arc + ".1.2.1", false, hex("02 02 00 80"));
    add_raw_ext(x, arc + ".1.2.6", false, hex("02 01 04"));
  }
  // Only the last one is critical. With 121 of them after the eight standard ones there are 129
  // extensions, and the critical one has index 128 counted from zero.
  for (int k = 1; k <= unknown; ++k)
    add_raw_ext(x, "1.3.6.1.4.1.99999." + std::to_string(k), k == unknown, hex("05 00"));
  // Signing comes last because the signature covers the names, dates, key and extensions set
  // before it.
  X509_sign(x, key, EVP_sha256());
  EVP_PKEY_free(key);
  // The first call only measures. The second writes and moves its pointer past the end, hence the
  // separate p.
  Bytes der(static_cast<size_t>(i2d_X509(x, nullptr)));
  unsigned char* p = der.data();
  i2d_X509(x, &p);
  X509_free(x);
  return der;
}

void x509_seeds(const fs::path& dir) {
  put(dir, "rsa1024-issuer.der", certificate(1024, true));
  put(dir, "rsa2048-issuer.der", certificate(2048, true));
  put(dir, "rsa1024-plain.der", certificate(1024, false));
  // Eight standard extensions, then 121 unknown ones: the critical one is
  // extension 128.
  put(dir, "rsa1024-critical-at-128.der", certificate(1024, false, 121));
}

void iso9796_seeds(const fs::path& dir) {
  for (uint16_t n : {1, 8, 9, 20, 21, 31, 32}) {
    // The encoder works in place and gives 64 bytes for any message of 1 to 32 bytes, so the
    // buffer has the size of the result, not of the message.
    Bytes b(64);
    // The cast wraps from i = 30 on: 0x30 + 210 = 258 becomes 0x02.
    for (uint16_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(0x30 + 7 * i);
    uint16_t len = n;
    ZRM_ISO9796(b.data(), &len);
    b.resize(len);
    put(dir, "block-" + std::to_string(n), b);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus root>\n", argv[0]);
    return 2;
  }
  const fs::path root(argv[1]);
  tlv_seeds(root / "tlv");
  x509_seeds(root / "x509");
  iso9796_seeds(root / "iso9796");
  return 0;
}
