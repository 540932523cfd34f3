// Certificate verification with the issuing authority's key: PKCS #1 v1.5
// over SHA-1 (sha1WithRSAEncryption), or the card issuer's own scheme, where
// every field must have the form the card certificate rebuild gives it and
// the signature is ISO/IEC 9796-1 over the SHA-1 digest of a compact
// certificate rebuilt from the fields. No date is compared with a clock.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "accre_table.h"
#include "crypto_internal.h"
#include "frame_internal.h"
#include "x509_issuer.h"
#include "asn1_names.h"
#include "tlv_internal.h"

using namespace cardsvc;
namespace kc = korva::cardsvc;
namespace asn1 = korva::cardsvc::asn1;

namespace {

// Ten bytes each, tag and length included, because key_usages() walks through the extension in
// steps of ten and compares whole elements. The three differ in their last byte.
constexpr uint8_t kEmailProtection[10] = {0x06, 0x08, 0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x03, 0x04};
constexpr uint8_t kClientAuth[10] = {0x06, 0x08, 0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x03, 0x02};
constexpr uint8_t kServerAuth[10] = {0x06, 0x08, 0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x03, 0x01};
constexpr uint16_t kField = 21, kSignature = 8, kAlgorithm = 22;

// Pairs a step with a detail for a failed check. The step is given anew because it often differs
// from the one set before the call: in inner_algorithm(), 160 means unreadable and 170 means read
// but different.
struct Check {
  StatusService* st;
  uint16_t fail(uint16_t step, uint16_t detail = kField) {
    st->usStatusInterne = step;
    st->usStatusAPI = detail;
    return ZRM_CONTROLE_INCORRECT;
  }
};

using Bytes = std::vector<uint8_t>;

// Lengths are compared first, so memcmp() does not read past the shorter value.
bool same(const uint8_t* a, size_t al, const void* b, size_t bl) { return al == bl && std::memcmp(a, b, al) == 0; }

// A DER element: tag, definite length (1, 81 x or 82 x x), value.
void put_element(Bytes& out, uint8_t tag, const Bytes& value) {
  // Three bytes hold the longest form used, 82 x x. The size is cut to 16 bits, so a value must
  // stay below 65536 bytes. A value of 131 bytes gets the length 81 83 and makes an element of 134
  // bytes.
  uint8_t length[3];
  uint16_t n = 0;
  kc::tlv::len_to_asn1(static_cast<uint16_t>(value.size()), length, &n);
  out.push_back(tag);
  out.insert(out.end(), length, length + n);
  out.insert(out.end(), value.begin(), value.end());
}

// Decimal text (even number of digits) as packed BCD.
bool bcd_of(const char* text, size_t digits, Bytes& out) {
  // One byte more than the digits need; the resize below brings it down to the length the
  // conversion reports. "20240115" becomes the four bytes 20 24 01 15. Empty text is refused.
  out.assign(digits / 2 + 1, 0);
  uint16_t n = static_cast<uint16_t>(out.size());
  if (digits == 0 || ZRM_AscToBCD(text, static_cast<uint16_t>(digits), out.data(), &n) != ZRM_OK) return false;
  out.resize(n);
  return true;
}

// A UTCTime text (YYMMDD...) in four-digit-year form: "19" before 90 to 99,
// "20" before the others.
bool four_digit_year(char* text, uint16_t len) {
  // The caller leaves text[0] and text[1] free and puts the UTCTime at text + 2. len counts from
  // there, so the finished text is len + 2 characters long: "240115..." becomes "20240115...", and
  // "95" becomes "1995".
  if (len < 2 || text[2] < '0' || text[2] > '9' || text[3] < '0' || text[3] > '9') return false;
  const int yy = (text[2] - '0') * 10 + (text[3] - '0');
  text[0] = yy >= 90 ? '1' : '2';
  text[1] = yy >= 90 ? '9' : '0';
  return true;
}

// Finds the signed part of the certificate and hashes it, raises the signature to the public
// exponent, and compares the result with a block built from the digest. The modulus is big-endian,
// ml bytes long.
[[nodiscard]] uint16_t pkcs1_scheme(const uint8_t* cert, uint16_t len, uint16_t ml, const uint8_t* mod, uint16_t el,
                                    const uint8_t* exp, StatusService* st) {
  Check c{st};
  st->usStatusInterne = 3000;
  uint8_t tag[3];
  uint16_t tl = sizeof tag, vl = 0, voff = 0, next = 0, lf = 0;
  if (ZRM_GetTagSpecs(cert, len, tag, &tl, nullptr, &vl, &voff, &next, &lf) != ZRM_OK || voff >= len)
    return c.fail(3000, kSignature);
  st->usStatusInterne = 3010;
  uint16_t tl2 = sizeof tag, vl2 = 0, voff2 = 0, next2 = 0, lf2 = 0;
  // The outer value starts at voff, and its first element is the signed part. Lengths from here on
  // are measured against what is left after the outer header.
  const uint16_t left = static_cast<uint16_t>(len - voff);
  if (ZRM_GetTagSpecs(cert + voff, left, tag, &tl2, nullptr, &vl2, &voff2, &next2, &lf2) != ZRM_OK)
    return c.fail(3010, kSignature);
  // The signature covers the element with its tag and length, so the header is added: a value of
  // 528 bytes behind a 4-byte header gives 532. The sum is kept in 32 bits because 4 + 65535 would
  // wrap to 3 in 16 bits and pass the next test.
  const uint32_t tbs_len = static_cast<uint32_t>(voff2) + vl2;
  if (tbs_len > left) return c.fail(3010, kSignature);
  st->usStatusInterne = 3020;
  uint8_t digest[20];
  uint16_t dl = sizeof digest;
  // The hash function writes its own step into usStatusInterne, and the failure below passes that
  // step on.
  if (ZRM_CalculSHA(cert + voff, static_cast<uint16_t>(tbs_len), digest, &dl, &st->usStatusInterne) != ZRM_OK ||
      dl != 20)
    return c.fail(st->usStatusInterne, kSignature);
  st->usStatusInterne = 3090;
  uint16_t sl = 0;
  if (ZRM_X509Get_Signature(cert, len, nullptr, &sl, 0) != ZRM_OK || sl == 0) return c.fail(3090, kSignature);
  st->usStatusInterne = 3091;
  // A signature longer than the modulus is reported as a bad parameter, not as a failed check: the
  // key given can't be the one that made it.
  if (sl > ml) {
    st->usStatusAPI = 38;
    return ZRM_MAUVAIS_PARAMETRE;
  }
  // Room for the odd modulus's extra leading byte of the raw operation.
  const uint32_t half = ml + 1u;
  // The first half holds the signature and later the expected block; the second half receives the
  // result of the RSA operation.
  PlatBuffer area(2 * half);
  if (!area) {
    st->usStatusInterne = 3100;
    return ZRM_MANQUE_RESSOURCE;
  }
  st->usStatusInterne = 3110;
  uint16_t got = ml;
  if (ZRM_X509Get_Signature(cert, len, area.data(), &got, 0) != ZRM_OK) return c.fail(3110, kSignature);
  // The comparisons below read ml bytes from the area, so a shorter signature has to stop here. It
  // takes the step of a mismatch, 3140.
  if (got < ml) return c.fail(3140, kSignature);
  st->usStatusInterne = 3120;
  // The raw operation checks nothing: an even modulus, a zero first byte or a
  // signature not below the modulus do not verify.
  if (ml < 3 || !(mod[ml - 1] & 1) || mod[0] == 0 ||
      !std::lexicographical_compare(area.data(), area.data() + ml, mod, mod + ml))
    return c.fail(3120, kSignature);
  uint8_t* raised = area.data() + half;
  ZRM_CalculRSA2(area.data(), exp, el, mod, ml, raised);
  st->usStatusInterne = 3130;
  uint16_t bl = ml;
  // Overwrites the signature with the expected block, so it must come after the RSA operation has
  // used it.
  if (EMSIG_PKCS1_V1_5_ENCODE(29, digest, 20, area.data(), &bl, static_cast<int16_t>(ml)) != ZRM_OK)
    return c.fail(3130, kSignature);
  // The expected block is compared whole instead of picking the digest out of the result, so the
  // padding and the algorithm identifier are checked too. With an odd length such as 129 the
  // result has 130 bytes, and the comparison starts at its second one.
  if (!std::equal(area.data(), area.data() + ml, raised + (ml % 2))) return c.fail(3140, kSignature);
  st->usStatusInterne = 3150;
  return ZRM_OK;
}

// Reads one field into buf (capacity cap); its length in *n.
template <typename F>
bool field(F&& reader, uint8_t* buf, uint16_t cap, uint16_t* n) {
  *n = cap;
  // n must hold the capacity before the call, since the reader replaces it with the length.
  return reader(buf, n) == ZRM_OK;
}

// The card issuer's scheme: every field in the form the card certificate
// rebuild gives it (the sections are numbered as the checks' steps run),
// then the signature over the compact certificate rebuilt from the fields.
class IssuerScheme {
 public:
  // Keeps the pointers without copying, so certificate, key and status must outlive the object.
  // One object serves one certificate, because the sections leave their findings in its members.
  IssuerScheme(const uint8_t* cert, uint16_t len, uint16_t ml, const uint8_t* mod, uint16_t el, const uint8_t* exp,
               StatusService* st)
      : cert_(cert), len_(len), ml_(ml), mod_(mod), el_(el), exp_(exp), st_(st), c_{st} {}

  uint16_t run() {
    using Section = uint16_t (IssuerScheme::*)();
    // The order matters beyond the step numbers. card_identifier() supplies the number for
    // expected_serial(), which sets sign_key_ for the later sections; issuer_names() sets test_
    // and org_; card_type() sets type_; key_algorithm() sets the key lengths; usage_period() sets
    // the end date. compact_signature() builds on nearly all of these and must stay last.
    static constexpr Section kSections[] = {
        &IssuerScheme::version,          &IssuerScheme::card_identifier,  &IssuerScheme::expected_serial,
        &IssuerScheme::serial_number,    &IssuerScheme::inner_algorithm,  &IssuerScheme::issuer_names,
        &IssuerScheme::subject_names,    &IssuerScheme::card_type,        &IssuerScheme::key_algorithm,
        &IssuerScheme::authority_key,    &IssuerScheme::subject_key_id,   &IssuerScheme::key_usages,
        &IssuerScheme::usage_period,     &IssuerScheme::profession_codes, &IssuerScheme::inner_algorithm_again,
        &IssuerScheme::compact_signature};
    for (Section section : kSections) {
      const uint16_t r = (this->*section)();
      if (r != ZRM_OK) return r;
    }
    return ZRM_OK;
  }

 private:
  const uint8_t* cert_;
  uint16_t len_, ml_;
  const uint8_t* mod_;
  uint16_t el_;
  const uint8_t* exp_;
  StatusService* st_;
  Check c_;
  // The first is what the signature algorithm must equal, the second what the subject key's
  // algorithm must equal.
  const std::array<uint8_t, 8> arc262_ = kc::issuer_oid(2, 6, 2);
  const std::array<uint8_t, 8> arc261_ = kc::issuer_oid(2, 6, 1);

  // Overwritten by the next read that uses it, so a value needed by a later section has its own
  // member.
  uint8_t buf_[200] = {};  // scratch for a field compared at once
  uint16_t n_ = 0;
  // Read with a capacity of 200, which leaves the last byte zero.
  char id_[201] = {};  // card identifier: issuer part "/" card number
  size_t before_ = 0;  // length of the issuer part
  Bytes number_bcd_, serial_;
  // serial_ is sized with spare bytes and not shrunk, so its valid length is this one, not
  // serial_.size().
  uint16_t serial_len_ = 0;
  uint8_t ku_critical_ = 0;
  // True when the key usage includes non-repudiation, false for digital signature alone. It
  // decides the extended usages, whether a usage period may exist, and the tag of the key in the
  // compact certificate.
  bool sign_key_ = false;
  uint8_t category_[200] = {};
  uint16_t cat_len_ = 0;
  bool test_ = false;
  const char* org_ = nullptr;
  uint8_t type_buf_[200] = {};
  uint16_t type_len_ = 0;
  uint8_t type_ = 0;
  uint16_t sml_ = 0, sel_ = 0;  // subject key's modulus and exponent lengths
  uint8_t caller_[20] = {};
  // Two bytes for the century, then the UTCTime as read. Each call of validity_bound() replaces
  // the content.
  char dates_[200] = {};
  bool has_period_ = false;
  // Filled by usage_period() and still needed by compact_card(), hence kept apart from dates_.
  char period_end_[200] = {};
  uint16_t pel_ = 0;

  // A field's reader with the certificate, then the buffer and its in/out
  // length, then the reader's own arguments.
  template <typename F, typename... Args>
  bool read(F&& reader, uint8_t* b, uint16_t cap, uint16_t* n, Args... args) {
    return field([&](uint8_t* bb, uint16_t* l) { return reader(cert_, len_, bb, l, args...); }, b, cap, n);
  }
  // A field read at `step` equal to `text`, else a failure at `mismatch`.
  template <typename F>
  uint16_t expect_text(F&& reader, uint16_t step, const char* text, uint16_t mismatch) {
    // Two steps tell the failures apart: for the issuer's country, 180 is unreadable and 190 is
    // not "FR".
    st_->usStatusInterne = step;
    if (!read(reader, buf_, 200, &n_)) return c_.fail(step);
    if (!same(buf_, n_, text, std::strlen(text))) return c_.fail(mismatch);
    return ZRM_OK;
  }
  // A validity bound, in four-digit-year form, into dates_; its length.
  bool validity_bound(bool not_after, uint16_t month_flag, uint16_t* dl) {
    *dl = 198;
    // The capacity is 198 because the century takes the first two of the 200 bytes. The length
    // returned leaves the century out: "240115120000Z" gives 13, while dates_ holds the 15
    // characters "20240115120000Z". Callers add the 2 themselves. month_flag reaches the reader of
    // the end date alone.
    uint8_t* at = reinterpret_cast<uint8_t*>(dates_) + 2;
    const uint16_t r = not_after ? ZRM_X509Get_Validity_NotAfter(cert_, len_, at, dl, month_flag)
                                 : ZRM_X509Get_Validity_NotBefore(cert_, len_, at, dl);
    return r == ZRM_OK && four_digit_year(dates_, *dl);
  }

  // 1. Version.
  uint16_t version() {
    st_->usStatusInterne = 40;
    if (!read(ZRM_X509Get_Version, buf_, 200, &n_, uint16_t{1})) return c_.fail(40);
    // X.509 counts versions from zero, so 2 stands for version 3, the one that has extensions.
    if (n_ != 1 || buf_[0] != 2) return c_.fail(50);
    return ZRM_OK;
  }

  // 2. Card identifier: issuer part "/" card number.
  uint16_t card_identifier() {
    st_->usStatusInterne = 60;
    if (!read(ZRM_X509Get_Extensions_WoqCardID, reinterpret_cast<uint8_t*>(id_), 200, &n_) || n_ == 0)
      return c_.fail(60);
    const char* slash = static_cast<const char*>(std::memchr(id_, '/', n_));
    if (!slash) return c_.fail(70);
    before_ = static_cast<size_t>(slash - id_);
    // "1234567890/00123456" has 19 characters, so before_ is 10 and after is 19 - 10 - 1 = 8.
    // number_bcd_ then becomes 00 12 34 56. An odd number of digits is refused, and an empty card
    // number fails in bcd_of().
    const size_t after = n_ - before_ - 1;
    if (before_ > 10) return c_.fail(71);
    if (after > 10) return c_.fail(72);
    st_->usStatusInterne = 73;
    if (after % 2 != 0 || !bcd_of(slash + 1, after, number_bcd_)) return c_.fail(73);
    return ZRM_OK;
  }

  // 3. Expected serial: card number × 10 + 2 (authentication) or 1.
  uint16_t expected_serial() {
    st_->usStatusInterne = 80;
    // Each result gets one byte more than the one it is made from, as a product, a carry or the
    // final conversion may lengthen it.
    Bytes bin(number_bcd_.size() + 1), times(number_bcd_.size() + 2);
    serial_.assign(number_bcd_.size() + 3, 0);
    uint16_t bl = static_cast<uint16_t>(bin.size());
    if (ZRM_UltraNumber_BcdToHex(number_bcd_.data(), static_cast<uint16_t>(number_bcd_.size()), bin.data(), &bl) !=
        ZRM_OK)
      return c_.fail(80);
    st_->usStatusInterne = 90;
    const uint8_t ten = 10;
    uint16_t tl = static_cast<uint16_t>(times.size());
    // The card number 00123456 becomes 1234560; adding 2 gives 1234562, bytes 12 D6 82. Both keys
    // of a card thus share a number and differ in the last decimal digit.
    if (ZRM_UltraNumber_Mul(bin.data(), bl, &ten, 1, times.data(), &tl) != ZRM_OK) return c_.fail(90);
    st_->usStatusInterne = 100;
    uint8_t ku = 0;
    uint16_t kl = 1;
    // The critical flag is kept in ku_critical_ but judged later, in key_usages(), so a wrong
    // usage value is reported before a missing flag.
    if (ZRM_X509Get_Extensions_KeyUsage(cert_, len_, &ku, &kl, &ku_critical_) != ZRM_OK || kl != 1) return c_.fail(100);
    uint8_t add = 0;
    if (ku == asn1::kKuDigitalSignature) {
      st_->usStatusInterne = 110;
      add = 2;
    } else if (ku == asn1::kKuNonRepudiation || ku == (asn1::kKuDigitalSignature | asn1::kKuNonRepudiation)) {
      st_->usStatusInterne = 120;
      add = 1;
    } else {
      return c_.fail(130);
    }
    sign_key_ = add == 1;
    uint16_t sl = static_cast<uint16_t>(serial_.size());
    // On failure the step stays 110 or 120, whichever the branch above set, and so shows which
    // kind of key was being handled.
    if (ZRM_UltraNumber_Add(times.data(), tl, &add, 1, serial_.data(), &sl) != ZRM_OK)
      return c_.fail(st_->usStatusInterne);
    serial_len_ = sl;
    // Converts in place and updates serial_len_, so that the bytes can be compared with the
    // certificate's own INTEGER value in serial_number().
    ZRM_ConvTo_ASN1Int(serial_.data(), serial_.data(), &serial_len_);
    return ZRM_OK;
  }

  // 4. Serial number as held.
  uint16_t serial_number() {
    st_->usStatusInterne = 140;
    if (!read(ZRM_X509Get_SNumber, buf_, 200, &n_, uint16_t{0}, uint16_t{0})) return c_.fail(140);
    if (!same(buf_, n_, serial_.data(), serial_len_)) return c_.fail(150);
    return ZRM_OK;
  }

  // 5. Inner signature algorithm.
  uint16_t inner_algorithm() {
    st_->usStatusInterne = 160;
    if (!read(ZRM_X509Get_SignatureAlgorithmIdentifier, buf_, 200, &n_)) return c_.fail(160);
    // ZRM_VerificationX509() chose this scheme by the same identifier, so passing here means that
    // both algorithm fields of the certificate agree.
    if (!same(buf_, n_, arc262_.data(), arc262_.size())) return c_.fail(170);
    return ZRM_OK;
  }

  // 6-9. Issuer names; the card category decides test or production.
  uint16_t issuer_names() {
    uint16_t r = expect_text(ZRM_X509Get_IssuerName_Country, 180, "FR", 190);
    if (r != ZRM_OK) return r;
    st_->usStatusInterne = 200;
    uint8_t issuer_o[200];
    uint16_t io_len = 0;
    // The organisation is read first but compared last: which name is right is not known until the
    // category has been read.
    if (!read(ZRM_X509Get_IssuerName_Organisation, issuer_o, 200, &io_len)) return c_.fail(200);
    st_->usStatusInterne = 220;
    uint8_t critical = 0;
    if (!read(ZRM_X509Get_Extensions_WoqCardCategory, category_, 200, &cat_len_, &critical)) return c_.fail(220);
    if (cat_len_ != 1) return c_.fail(230);
    // The top bit marks a test card: category 0x81 calls for "WOQ-ZRM-TEST", 0x01 for "WOQ-ZRM".
    // test_ and org_ are used again for the subject and for the choice of authority keys.
    test_ = category_[0] & 0x80;
    org_ = test_ ? "WOQ-ZRM-TEST" : "WOQ-ZRM";
    if (!same(issuer_o, io_len, org_, std::strlen(org_))) return c_.fail(test_ ? 240 : 250);
    return expect_text(ZRM_X509Get_IssuerName_OU, 260, test_ ? "AC-ZRM2-TEST" : "AC-ZRM2", test_ ? 270 : 275);
  }

  // 10. Subject country and organisation.
  uint16_t subject_names() {
    const uint16_t r = expect_text(ZRM_X509Get_SubjectName_Country, 280, "FR", 290);
    if (r != ZRM_OK) return r;
    return expect_text(ZRM_X509Get_SubjectName_Organisation, 300, org_, test_ ? 310 : 320);
  }

  // 11. Card type, then the subject it calls for.
  uint16_t card_type() {
    st_->usStatusInterne = 330;
    if (!read(ZRM_X509Get_Extensions_WoqCardType, type_buf_, 200, &type_len_, uint16_t{1})) return c_.fail(330);
    if (type_len_ != 1) return c_.fail(340);
    type_ = type_buf_[0];
    // Types 0 and 1 are persons, with a profession or one in training; the higher values are
    // treated as structures.
    return type_ <= 1 ? professional() : structure();
  }

  // 12. A professional: the unit is the profession's label.
  uint16_t professional() {
    st_->usStatusInterne = 350;
    uint8_t ou[200];
    uint16_t ou_len = 0;
    if (!read(ZRM_X509Get_SubjectName_OU, ou, 200, &ou_len)) return c_.fail(350);
    // The code's extension depends on the type, and so do the steps: 360 unreadable and 370 wrong
    // length for type 0, 380 and 390 for type 1.
    const uint16_t step = type_ == 0 ? 360 : 380;
    st_->usStatusInterne = step;
    uint8_t code[200];
    uint16_t code_len = 0;
    const auto reader =
        type_ == 0 ? ZRM_X509Get_Extensions_WoqProfessionCode : ZRM_X509Get_Extensions_WoqFutureProfessionCode;
    if (!read(reader, code, 200, &code_len, uint16_t{1})) return c_.fail(step);
    if (code_len != 1) return c_.fail(static_cast<uint16_t>(step + 10));
    st_->usStatusInterne = 400;
    char label[200];
    uint16_t label_len = sizeof label;
    if (Table_Search_Profession(code[0], &label_len, label) != ZRM_OK) return c_.fail(400);
    if (type_ == 1) {
      // The suffix has 13 characters and is copied without its terminator, since label_len carries
      // the length. A label of up to 187 bytes still fits in the 200.
      if (label_len + 13u > 200) return c_.fail(410);
      std::memcpy(label + label_len, " en formation", 13);
      label_len = static_cast<uint16_t>(label_len + 13);
    }
    if (!same(ou, ou_len, label, label_len)) return c_.fail(420);
    return ZRM_OK;
  }

  // 13. A structure: its identifier, locality and common name agree.
  uint16_t structure() {
    st_->usStatusInterne = 430;
    uint8_t locality[200];
    uint16_t loc_len = 0;
    // Read for each type of identifier, so a structure without a locality fails even where its
    // value is not compared below.
    if (!read(ZRM_X509Get_SubjectName_Locality, locality, 200, &loc_len)) return c_.fail(430);
    st_->usStatusInterne = 440;
    char ou[33] = {};
    uint16_t ou_len = 0;
    if (!read(ZRM_X509Get_SubjectName_Struct_OU, reinterpret_cast<uint8_t*>(ou), 32, &ou_len) || ou_len == 0)
      return c_.fail(440);
    const char t0 = ou[0];
    // The first character is one hexadecimal digit in upper case: 'B' gives 11, while 'b' fails.
    // Values above 3 pass here but find no matching rule in structure_common_name().
    int id_type = -1;
    if (t0 >= '0' && t0 <= '9') id_type = t0 - '0';
    if (t0 >= 'A' && t0 <= 'F') id_type = t0 - 'A' + 10;
    if (id_type < 0) return c_.fail(450);
    // For types 0 and 1 the next two characters are a département code, and the locality must be
    // exactly that département's label. Three characters are needed before they can be read.
    if (id_type <= 1) {
      st_->usStatusInterne = 470;
      if (ou_len < 3) return c_.fail(470);
      const char dep[3] = {ou[1], ou[2], 0};
      char label[200];
      uint16_t label_len = sizeof label;
      if (Table_Search_Departement(dep, &label_len, label, 0, 2) != ZRM_OK ||
          !same(locality, loc_len, label, label_len))
        return c_.fail(470);
    }
    return structure_common_name(ou, ou_len);
  }

  // The common name: a first character that agrees with the identifier's
  // type, then the identifier and "/".
  uint16_t structure_common_name(const char* ou, uint16_t ou_len) {
    st_->usStatusInterne = 480;
    char cn[51] = {};
    uint16_t cn_len = 0;
    if (!read(ZRM_X509Get_SubjectName_CN, reinterpret_cast<uint8_t*>(cn), 50, &cn_len) || cn_len == 0)
      return c_.fail(480);
    struct Rule {
      char first, type;
      uint16_t step;
    };
    // Links the common name's first character to the identifier's type. Several first characters
    // may share a type, such as '1' and '8' for '0', but no first character occurs twice, so the
    // search finds at most one rule. The step names the rule that was broken.
    static constexpr Rule kRules[] = {{'1', '0', 490}, {'3', '1', 500}, {'4', '2', 510}, {'5', '3', 520},
                                      {'6', '3', 521}, {'7', '1', 522}, {'8', '0', 523}};
    const Rule* rule = nullptr;
    for (const Rule& r : kRules)
      if (r.first == cn[0]) rule = &r;
    if (!rule) return c_.fail(530);
    if (ou[0] != rule->type) return c_.fail(rule->step);
    const char* cs = static_cast<const char*>(std::memchr(cn + 1, '/', cn_len - 1u));
    if (!cs) return c_.fail(540);
    // Counts the characters between the first one and the slash. For "1750012345/01" the slash is
    // at 10, so ident is 9; with the identifier "0750012345", '1' agrees with '0' and the nine
    // characters "750012345" match. What follows the slash is not compared here but enters the
    // compact certificate.
    const size_t ident = static_cast<size_t>(cs - cn) - 1;
    if (ident != ou_len - 1u) return c_.fail(550);
    if (std::memcmp(cn + 1, ou + 1, ident) != 0) return c_.fail(560);
    return ZRM_OK;
  }

  // 14-15. Subject key algorithm and its parameters.
  uint16_t key_algorithm() {
    st_->usStatusInterne = 570;
    uint8_t alg[25];
    uint16_t alg_len = sizeof alg;
    // Besides the algorithm, this call stores the modulus and exponent lengths in sml_ and sel_,
    // which compact_certificate() uses to size its buffers.
    if (ZRM_X509Get_SubjectPublicKeyInfo(cert_, len_, alg, &alg_len, nullptr, &sml_, nullptr, &sel_, 0, 0) != ZRM_OK ||
        !same(alg, alg_len, arc261_.data(), arc261_.size()))
      return c_.fail(580, kAlgorithm);
    st_->usStatusInterne = 590;
    uint8_t ptag[3], pval[3];
    uint16_t ptl = sizeof ptag, pvl = sizeof pval;
    // The parameters must be present as an ASN.1 NULL: its one-byte tag and no content.
    if (ZRM_X509Get_SubjectPublicKeyInfo_AlgoID_Parameter(cert_, len_, ptag, &ptl, pval, &pvl) != ZRM_OK || ptl != 1 ||
        ptag[0] != asn1::kNull || pvl != 0)
      return c_.fail(600);
    return ZRM_OK;
  }

  // 16. The caller's key is the one the certificate names, 17. and one of
  // the authorities' keys of the card's class.
  uint16_t authority_key() {
    st_->usStatusInterne = 610;
    uint16_t cl = sizeof caller_;
    // Hashes the key the caller passed in. The digest is first compared with the identifier in the
    // certificate, then looked for among the authorities' keys, so a key that merely matches the
    // certificate is not enough.
    if (ZRM_CalculSHA1_RSAPublicKeySeq(mod_, ml_, exp_, el_, caller_, &cl, 0) != ZRM_OK || cl != 20)
      return c_.fail(610);
    st_->usStatusInterne = 620;
    if (!read(ZRM_X509Get_Extensions_AuthorityKeyId, buf_, 200, &n_)) return c_.fail(620);
    if (!same(buf_, n_, caller_, 20)) return c_.fail(630);
    accre::Table table;
    table.load();
    bool known = false;
    for (size_t i = 0; i < table.size() && !known; ++i) {
      const accre::Row row = table.row(i);
      // The row's byte works the other way round from the category's top bit: 0x01 is for test
      // cards, 0x81 for production. Without this filter a test authority's key could vouch for a
      // production card.
      if (row.id[1] != (test_ ? 0x01 : 0x81)) continue;
      uint8_t d[20];
      uint16_t dl = sizeof d;
      st_->usStatusInterne = 635;
      // A row stores the modulus and then a 3-byte exponent in one run: with len 131 the modulus
      // has 128 bytes and the exponent starts at offset 128.
      if (ZRM_CalculSHA1_RSAPublicKeySeq(row.key, static_cast<uint16_t>(row.len - 3), row.key + row.len - 3, 3, d, &dl,
                                         1) != ZRM_OK)
        return c_.fail(635);
      known = dl == 20 && std::memcmp(d, caller_, 20) == 0;
    }
    if (!known) return c_.fail(640);
    return ZRM_OK;
  }

  // 18. Subject key identifier.
  uint16_t subject_key_id() {
    st_->usStatusInterne = 650;
    uint16_t rpk_off = 0, rpk_len = 0;
    // The sum is made in 32 bits so that it can't wrap, and bounds the range that is hashed
    // straight from the certificate.
    if (ZRM_X509Get_SubjectPublicKeyInfo_RSAPublicKey(cert_, len_, &rpk_off, &rpk_len) != ZRM_OK ||
        static_cast<uint32_t>(rpk_off) + rpk_len > len_)
      return c_.fail(650);
    st_->usStatusInterne = 660;
    uint8_t subject[20];
    uint16_t sdl = sizeof subject;
    // The identifier must be the SHA-1 digest of the RSA public key as encoded in the certificate,
    // which ties the extension to the key.
    if (ZRM_CalculSHA(cert_ + rpk_off, rpk_len, subject, &sdl, &st_->usStatusInterne) != ZRM_OK || sdl != 20)
      return c_.fail(660);
    st_->usStatusInterne = 670;
    if (!read(ZRM_X509Get_Extensions_SubjectKeyId, buf_, 200, &n_)) return c_.fail(670);
    if (!same(buf_, n_, subject, 20)) return c_.fail(680);
    return ZRM_OK;
  }

  // 19. Key usage critical, one of the three values (checked at step 100:
  // 0x40, 0x80 or 0xC0). 20. Extended key usage.
  uint16_t key_usages() {
    st_->usStatusInterne = 700;
    // The flag was stored by expected_serial(), together with the usage value.
    if (ku_critical_ != asn1::kTrue) return c_.fail(710);
    st_->usStatusInterne = 720;
    st_->usStatusInterne = 731;
    uint8_t eku[200];
    uint16_t eku_len = sizeof eku;
    uint8_t eku_critical = 0;
    if (ZRM_X509Get_Extensions_ExtKeyUsage(cert_, len_, eku, &eku_len, &eku_critical) != ZRM_OK) return c_.fail(731);
    if (eku_critical != asn1::kTrue) return c_.fail(732);
    st_->usStatusInterne = 733;
    auto holds = [&](const uint8_t* oid) {
      // Moves by whole elements and leaves a shorter rest unread. The exact length tests below
      // rule out such a rest.
      for (uint16_t i = 0; i + 10 <= eku_len; i += 10)
        if (std::memcmp(eku + i, oid, 10) == 0) return true;
      return false;
    };
    // The length is tested along with the content, so no further usage can be listed: a signing
    // key has e-mail protection alone, a type 4 card has client and server authentication in
    // either order, and the others have client authentication alone.
    if (sign_key_) {
      if (eku_len != 10) return c_.fail(734);
      if (!holds(kEmailProtection)) return c_.fail(735);
    } else if (type_ == 4) {
      if (eku_len != 20) return c_.fail(736);
      if (!holds(kClientAuth) || !holds(kServerAuth)) return c_.fail(737);
    } else {
      if (eku_len != 10) return c_.fail(738);
      if (!holds(kClientAuth)) return c_.fail(739);
    }
    return ZRM_OK;
  }

  // 21-23. Private-key usage period against the validity.
  uint16_t usage_period() {
    st_->usStatusInterne = 740;
    char period[200] = {};
    uint16_t pl = 200, dl = 0;
    const uint16_t pstart =
        ZRM_X509Get_Extensions_PrivateKeyUsagePeriod_NotBefore(cert_, len_, reinterpret_cast<uint8_t*>(period), &pl);
    // ZRM_CONTROLE_INCORRECT means that the extension is absent, which is accepted. If it is
    // there, it must be readable and belong to a signing key.
    has_period_ = pstart != ZRM_CONTROLE_INCORRECT;
    if (!has_period_) return ZRM_OK;
    if (pstart != ZRM_OK || !sign_key_) return c_.fail(740);
    st_->usStatusInterne = 750;
    if (!validity_bound(false, 0, &dl)) return c_.fail(750);
    // Adds the two century digits, because the period holds four-digit years: both texts are then
    // 15 characters for a 13-character UTCTime.
    dl = static_cast<uint16_t>(dl + 2);
    if (pl != dl) return c_.fail(760);
    if (std::memcmp(period, dates_, pl) != 0) return c_.fail(770);
    st_->usStatusInterne = 780;
    pel_ = 200;
    if (ZRM_X509Get_Extensions_PrivateKeyUsagePeriod_NotAfter(cert_, len_, reinterpret_cast<uint8_t*>(period_end_),
                                                              &pel_, 0) != ZRM_OK)
      return c_.fail(780);
    st_->usStatusInterne = 790;
    // Replaces the start date in dates_ with the end date, which is why compact_card() reads the
    // start again. The flag is 1 here, but 0 where compact_card() reads the end date for a
    // certificate without a period.
    if (!validity_bound(true, 1, &dl)) return c_.fail(790);
    dl = static_cast<uint16_t>(dl + 2);
    if (pel_ != dl) return c_.fail(800);
    if (std::memcmp(period_end_, dates_, pel_) != 0) return c_.fail(810);
    return ZRM_OK;
  }

  // 24. Profession codes only where the card type has them.
  uint16_t profession_codes() {
    uint8_t code[200];
    uint16_t code_len = 200;
    uint16_t r = ZRM_X509Get_Extensions_WoqProfessionCode(cert_, len_, code, &code_len, 1);
    // A code of the card's own type was already read in professional(), so what is left to find is
    // a code on a card of another type, or one that can't be read. Step 840 covers both cases for
    // the profession code.
    if ((r == ZRM_OK && type_ != 0) || (r != ZRM_OK && r != ZRM_CONTROLE_INCORRECT)) return c_.fail(840);
    code_len = 200;
    r = ZRM_X509Get_Extensions_WoqFutureProfessionCode(cert_, len_, code, &code_len, 1);
    if (r == ZRM_OK && type_ != 1) return c_.fail(850);
    if (r != ZRM_OK && r != ZRM_CONTROLE_INCORRECT) return c_.fail(860);
    return ZRM_OK;
  }

  // 25. The inner algorithm again.
  uint16_t inner_algorithm_again() {
    st_->usStatusInterne = 870;
    if (!read(ZRM_X509Get_SignatureAlgorithmIdentifier, buf_, 200, &n_) ||
        !same(buf_, n_, arc262_.data(), arc262_.size()))
      return c_.fail(880, kAlgorithm);
    return ZRM_OK;
  }

  // The card part of the compact certificate: issuer, number, category and
  // the two dates as 4 bytes of packed BCD, year in four digits.
  uint16_t compact_card(Bytes& card) {
    Bytes issuer_bcd;
    st_->usStatusInterne = 2100;
    // An empty issuer part passed card_identifier() and is refused here by bcd_of(). The part
    // "1234567890" gives 12 34 56 78 90, and with the 7F appended the element's value is 6 bytes
    // long.
    if (!bcd_of(id_, before_, issuer_bcd)) return c_.fail(2100);
    issuer_bcd.push_back(0x7F);
    put_element(card, 0x80, issuer_bcd);
    st_->usStatusInterne = 2110;
    put_element(card, 0x81, number_bcd_);
    st_->usStatusInterne = 2120;
    put_element(card, 0x82, Bytes(category_, category_ + cat_len_));
    // Takes the first eight characters, YYYYMMDD, and drops the time: "20240115120000Z" gives 20
    // 24 01 15. The length test keeps the conversion within the text that was read.
    auto date_bcd = [&](const char* text, size_t tl2, Bytes& out) { return tl2 >= 8 && bcd_of(text, 8, out); };
    st_->usStatusInterne = 2130;
    uint16_t dl = 0;
    Bytes start_bcd, end_bcd;
    if (!validity_bound(false, 0, &dl) || !date_bcd(dates_, dl + 2u, start_bcd)) return c_.fail(2130);
    put_element(card, 0x83, start_bcd);
    // The private key's usage period, if there is one, sets the end date; otherwise the
    // certificate's validity does.
    if (has_period_) {
      st_->usStatusInterne = 2140;
      if (!date_bcd(period_end_, pel_, end_bcd)) return c_.fail(2140);
    } else {
      st_->usStatusInterne = 2150;
      if (!validity_bound(true, 0, &dl) || !date_bcd(dates_, dl + 2u, end_bcd)) return c_.fail(2150);
    }
    put_element(card, 0x84, end_bcd);
    return ZRM_OK;
  }

  // The holder part: kind and model, name, profession, job, situation.
  uint16_t compact_holder(Bytes& holder) {
    st_->usStatusInterne = 2160;
    Bytes value(type_buf_, type_buf_ + type_len_);
    st_->usStatusInterne = 2170;
    uint8_t model[200];
    uint16_t model_len = 200;
    const uint16_t r = ZRM_X509Get_Extensions_WoqCardModel(cert_, len_, model, &model_len);
    if (r == ZRM_OK) {
      value.insert(value.end(), model, model + model_len);
    } else if (r == ZRM_CONTROLE_INCORRECT) {
      // An absent model still takes its place as a zero byte, so the value does not get shorter:
      // type 0 without a model gives 00 00.
      value.push_back(0x00);
    } else {
      return c_.fail(2170);
    }
    put_element(holder, 0x80, value);
    st_->usStatusInterne = 2180;
    uint8_t cn[200];
    uint16_t cnl = 0;
    if (!read(ZRM_X509Get_SubjectName_CN, cn, 200, &cnl)) return c_.fail(2180);
    // The whole common name goes in, with its first character and what follows the slash, so the
    // signature covers these too.
    put_element(holder, 0x81, Bytes(cn, cn + cnl));
    // Optional elements: left out when their extension is absent.
    auto optional = [&](uint8_t tag, uint16_t step,
                        uint16_t (*reader)(const uint8_t*, uint16_t, uint8_t*, uint16_t*, uint16_t)) -> int {
      // Gives 1 when the element was added, 0 when the extension is absent and -1 on another
      // failure. An absent extension leaves no empty element behind, which would change the
      // digest.
      st_->usStatusInterne = step;
      uint8_t v[200];
      uint16_t vl2 = 200;
      const uint16_t rr = reader(cert_, len_, v, &vl2, 1);
      if (rr == ZRM_CONTROLE_INCORRECT) return 0;
      if (rr != ZRM_OK) return -1;
      put_element(holder, tag, Bytes(v, v + vl2));
      return 1;
    };
    int got = optional(0x82, 2190, ZRM_X509Get_Extensions_WoqProfessionCode);
    if (got < 0) return c_.fail(2190);
    // Both codes use tag 0x82. The future profession is tried just when there is no current one,
    // so the holder part has at most one such element.
    if (got == 0 && optional(0x82, 2200, ZRM_X509Get_Extensions_WoqFutureProfessionCode) < 0) return c_.fail(2200);
    if (optional(0x83, 2210, ZRM_X509Get_Extensions_WoqJobCode) < 0) return c_.fail(2210);
    if (optional(0x84, 2220, ZRM_X509Get_Extensions_WoqProfSitCode) < 0) return c_.fail(2220);
    return ZRM_OK;
  }

  // The compact certificate: the subject's key, the card and the holder.
  uint16_t compact_certificate(PlatBuffer& compact, uint16_t* size) {
    // The result is hashed and compared with what the authority signed, so tags, order and padding
    // are fixed: changing one byte makes the signature fail. The sizes come from key_algorithm(),
    // which must have run.
    Bytes subject_mod(sml_), subject_exp(sel_);
    st_->usStatusInterne = 2070;
    uint8_t alg[25];
    uint16_t alg_len = sizeof alg, a = sml_, b = sel_;
    if (ZRM_X509Get_SubjectPublicKeyInfo(cert_, len_, alg, &alg_len, subject_mod.data(), &a, subject_exp.data(), &b, 0,
                                         0) != ZRM_OK)
      return c_.fail(2070);
    st_->usStatusInterne = 2080;
    if (subject_exp.size() > 3) return c_.fail(2080);
    // The exponent has a fixed width of 3 bytes and is padded on the left: 03 becomes 00 00 03,
    // while 01 00 01 stays as it is.
    Bytes padded_exp(3 - subject_exp.size(), 0);
    padded_exp.insert(padded_exp.end(), subject_exp.begin(), subject_exp.end());
    st_->usStatusInterne = 2090;
    Bytes key_el = subject_mod;
    key_el.insert(key_el.end(), padded_exp.begin(), padded_exp.end());
    Bytes card, holder;
    uint16_t r = compact_card(card);
    if (r == ZRM_OK) r = compact_holder(holder);
    if (r != ZRM_OK) return r;
    Bytes inner;
    // The tag records the kind of key, so a signing key and an authentication key with the same
    // bytes give different digests.
    put_element(inner, sign_key_ ? 0x80 : 0x81, key_el);
    put_element(inner, 0xE3, card);
    put_element(inner, 0xE6, holder);
    Bytes whole;
    put_element(whole, 0xEA, inner);
    // Checked before the copy, as the vector can outgrow the buffer of 1000 bytes.
    if (whole.size() > compact.size()) return c_.fail(2220);
    std::copy(whole.begin(), whole.end(), compact.data());
    *size = static_cast<uint16_t>(whole.size());
    return ZRM_OK;
  }

  // ---- the signature over the compact certificate ----
  uint16_t compact_signature() {
    // work is shared out by offset: the digest at 0, the result of the RSA operation at 20 and the
    // message recovered from it at 300.
    PlatBuffer compact(1000), signature(1000), work(2048), key(static_cast<uint32_t>(ml_) + el_);
    if (!compact) return st_->usStatusInterne = 2000, ZRM_MANQUE_RESSOURCE;
    if (!signature) return st_->usStatusInterne = 2010, ZRM_MANQUE_RESSOURCE;
    if (!work) return st_->usStatusInterne = 2020, ZRM_MANQUE_RESSOURCE;
    if (!key) return st_->usStatusInterne = 2030, ZRM_MANQUE_RESSOURCE;
    uint16_t size = 0;
    const uint16_t r = compact_certificate(compact, &size);
    if (r != ZRM_OK) return r;

    st_->usStatusInterne = 2230;
    uint16_t sig_len = 1000;
    if (ZRM_X509Get_Signature(cert_, len_, signature.data(), &sig_len, 0) != ZRM_OK) return c_.fail(2230, kSignature);
    // This RSA routine takes the key in one buffer with its lowest bytes first, modulus and then
    // exponent. The signature is passed in the order in which it was read.
    std::reverse_copy(mod_, mod_ + ml_, key.data());
    std::reverse_copy(exp_, exp_ + el_, key.data() + ml_);
    st_->usStatusInterne = 2240;
    uint16_t cdl = 20;
    if (ZRM_CalculSHA(compact.data(), size, work.data(), &cdl, &st_->usStatusInterne) != ZRM_OK || cdl != 20)
      return c_.fail(st_->usStatusInterne, kSignature);
    st_->usStatusInterne = 2250;
    // Limits this scheme to keys of 1024 bits. A result no longer than the modulus then ends by 20
    // + 128 = 148, well before the message at 300.
    if (sig_len > 128 || ml_ > 128 || el_ > 128) return c_.fail(2250, kSignature);
    uint8_t* rep = work.data() + 20;
    uint16_t rep_len = 0;
    if (ZRM_CalculRSA(1, sig_len, signature.data(), static_cast<uint16_t>(ml_ + el_), key.data(), &rep_len, rep, el_) !=
        ZRM_OK)
      return c_.fail(2250, kSignature);
    st_->usStatusInterne = 2260;
    uint8_t* msg = work.data() + 300;
    // The recovery works in place, but the redundancy check afterwards needs the block as it came
    // out of the RSA operation, so a copy is used.
    std::memcpy(msg, rep, rep_len);
    // Holds the block's length on entry and the message's on return. 21 bytes are expected, with
    // the 20-byte digest starting at msg + 1.
    uint16_t ml2 = rep_len;
    if (ZRM_ISO9796INV(msg, &ml2) != ZRM_OK) return c_.fail(2260, kSignature);
    // Every redundancy pair, not only those up to the length marker.
    if (ml2 != 21 || std::memcmp(msg + 1, work.data(), 20) != 0 || !kc::iso9796_all_pairs(rep, rep_len, msg, ml2))
      return c_.fail(2270, kSignature);
    return ZRM_OK;
  }
};

[[nodiscard]] uint16_t issuer_scheme(const uint8_t* cert, uint16_t len, uint16_t ml, const uint8_t* mod, uint16_t el,
                                     const uint8_t* exp, StatusService* st) {
  return IssuerScheme(cert, len, ml, mod, el, exp, st).run();
}
}  // namespace

// The certificate's algorithm identifier selects the scheme, and the scheme's result is returned
// unchanged. The first argument is not used. ZRM_REFUSE means that no scheme was applied, as the
// algorithm was unreadable (step 35) or is neither of the two (step 30); ZRM_CONTROLE_INCORRECT
// means that a check failed.
uint16_t ZRM_VerificationX509(uint16_t, uint16_t len, const uint8_t* cert, uint16_t ml, const uint8_t* mod, uint16_t el,
                              const uint8_t* exp, StatusService* st) {
  if (!begin(st, 0x042A, 38)) return ZRM_MAUVAIS_PARAMETRE;
  if (len == 0 || !cert || ml == 0 || !mod || el == 0 || !exp) return ZRM_MAUVAIS_PARAMETRE;
  st->usStatusInterne = 20;
  uint8_t oid[25];
  uint16_t ol = sizeof oid;
  if (ZRM_X509Get_AlgorithmIdentifier(cert, len, oid, &ol) != ZRM_OK) {
    st->usStatusInterne = 35;
    st->usStatusAPI = 5;
    return ZRM_REFUSE;
  }
  const auto arc262 = kc::issuer_oid(2, 6, 2);
  // The byte vectors may throw when memory runs out, and the exception must not reach the caller.
  // usStatusInterne still holds the last step written, which shows how far the verification got.
  try {
    if (same(oid, ol, arc262.data(), arc262.size())) return issuer_scheme(cert, len, ml, mod, el, exp, st);
    if (same(oid, ol, asn1::kSha1WithRsa, sizeof asn1::kSha1WithRsa))
      return pkcs1_scheme(cert, len, ml, mod, el, exp, st);
  } catch (...) {
    return ZRM_MANQUE_RESSOURCE;
  }
  st->usStatusInterne = 30;
  st->usStatusAPI = 5;
  return ZRM_REFUSE;
}
