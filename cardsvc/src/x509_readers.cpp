// Readers of single fields of a DER X.509 certificate, located by position
// paths and extension OIDs, plus the helpers of the certificate builders.
//
// Every reader works in place on the caller's bytes: each element is checked
// to lie inside its parent and inside the certificate's given length before
// it is read, and each copy is bounded by the caller's capacity (12 when the
// value does not fit or the structure is not the expected one).

#include "cardsvc_crypto.h"
#include "crypto_internal.h"
#include "tlv_internal.h"
#include "x509_issuer.h"
#include "conv_internal.h"
#include "asn1_names.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace kc = korva::cardsvc;
namespace tlv = korva::cardsvc::tlv;
namespace asn1 = korva::cardsvc::asn1;

namespace {

// One element located inside the certificate (absolute offsets).
struct Element {
  // Offsets are 32 bits wide while lengths are 16, so the sums in value() and end() cannot wrap
  // even when an element reaches the end of a 65535-byte certificate.
  uint32_t start = 0;  // tag's first byte
  uint16_t tag_len = 0;
  uint16_t lf_len = 0;
  uint16_t value_len = 0;
  uint8_t tag[3] = {};
  // Offset of the first content byte. For 30 81 C8 at offset 10, tag_len is 1 and lf_len is 2, so
  // value() is 13 and end() is 213.
  uint32_t value() const { return start + tag_len + lf_len; }
  // Offset just past the content, which is also where the next sibling starts when the parent has
  // one.
  uint32_t end() const { return value() + value_len; }
};

// Describes the element at `pos` inside [pos, end).
bool describe(const uint8_t* cert, uint32_t pos, uint32_t end, Element* e) {
  // An exhausted parent gives false here, so asking for a sibling after the last one fails instead
  // of running into the bytes that follow the parent.
  if (pos >= end) return false;
  // tl goes in as the room in the tag array and comes back as the tag's length. The limit handed
  // to tag_specs is end - pos, so the element is measured against its parent and not against the
  // whole certificate.
  uint16_t tl = sizeof e->tag, vl = 0, ll = 0;
  if (tlv::tag_specs(cert + pos, uint16_t(end - pos), e->tag, &tl, nullptr, &vl, nullptr, nullptr, &ll, false) !=
      ZRM_OK)
    return false;
  // Offsets and lengths are stored after the call has succeeded. pos was passed by value, so a
  // caller may pass e.end() as the position and the same e as the result.
  e->start = pos;
  e->tag_len = tl;
  e->lf_len = ll;
  e->value_len = vl;
  return true;
}

// Walks a position path; on success `e` is the element at its end.
bool walk(const uint8_t* cert, uint16_t len, const int8_t* path, uint16_t path_len, Element* e) {
  // An empty path is refused; it does not stand for the outermost element.
  if (cert == nullptr || path == nullptr || len == 0 || path_len == 0) return false;
  Element cur;
  // The outermost element is described first and the path counts from its content: {0} is its
  // first child and {0, 1} the second child of that child.
  if (!describe(cert, 0, len, &cur)) return false;
  uint32_t pos = cur.value(), end = cur.end();
  for (uint16_t level = 0; level < path_len; ++level) {
    // Path entries are zero-based child indexes, so a negative one has no meaning and is refused.
    if (path[level] < 0) return false;
    // DER has no index, so earlier siblings are measured one by one to find where the wanted one
    // starts. With {0, 4, 1} the second level steps over version, serial number, algorithm and
    // issuer to reach the validity, and the third steps over notBefore to reach notAfter.
    for (int skip = 0; skip < path[level]; ++skip) {
      Element s;
      if (!describe(cert, pos, end, &s)) return false;
      pos = s.end();
    }
    if (!describe(cert, pos, end, &cur)) return false;
    // The search narrows to the chosen element's content only while another level follows. The
    // last element is not opened, so it may be a primitive one. Tags are not compared on the way:
    // callers that depend on a type check it on the result.
    if (level + 1 < path_len) {
      pos = cur.value();
      end = cur.end();
    }
  }
  *e = cur;
  return true;
}

// Takes the path length from the array's type, so a path constant and its length cannot drift
// apart.
template <std::size_t N>
bool walk(const uint8_t* cert, uint16_t len, const std::array<int8_t, N>& path, Element* e) {
  return walk(cert, len, path.data(), uint16_t(N), e);
}

// Copies bytes into a caller buffer with an in/out length.
[[nodiscard]] uint16_t give(const uint8_t* src, uint32_t n, uint8_t* out, uint16_t* out_len) {
  // A missing length pointer means that the caller does not want this value, which counts as
  // success. With a length but no buffer, the needed size is reported and nothing is copied.
  if (out_len == nullptr) return ZRM_OK;
  if (out != nullptr) {
    // On refusal *out_len still holds the caller's capacity, not the size that would be needed.
    if (n > *out_len) return ZRM_REFUSE;
    std::memmove(out, src, n);
  }
  *out_len = uint16_t(n);
  return ZRM_OK;
}

// Value of an element, optionally as an INTEGER without a leading 0x00.
[[nodiscard]] uint16_t give_value(const uint8_t* cert, const Element& e, uint8_t* out, uint16_t* out_len,
                                  bool integer) {
  uint32_t from = e.value(), n = e.value_len;
  if (integer) {
    if (!(e.tag_len == 1 && e.tag[0] == asn1::kInteger)) return ZRM_REFUSE;
    // DER puts 00 before a positive number whose top bit is set. 00 B7 12 is given as B7 12, while
    // a lone 00 is kept because it is the number zero. One such byte is removed at most.
    if (n >= 2 && cert[from] == 0x00) {
      ++from;
      --n;
    }
  }
  return give(cert + from, n, out, out_len);
}

// Right-aligns a value of n bytes in a buffer of cap bytes.
void right_align(uint8_t* out, uint16_t n, uint16_t cap) {
  if (n >= cap) return;
  // The bytes move before the front is cleared, and the two ranges may overlap, hence memmove.
  // With n = 3 and cap = 5 the value ends up in positions 2 to 4 and positions 0 and 1 become
  // zero.
  std::memmove(out + (cap - n), out, n);
  std::memset(out, 0, cap - n);
}

[[nodiscard]] uint16_t position_field(const uint8_t* cert, uint16_t len, const int8_t* path, uint16_t path_len,
                                      uint16_t* value_offset, uint16_t* next_offset, uint8_t* value,
                                      uint16_t* value_len, uint8_t* tag, uint16_t* tag_len, uint16_t* lf_len,
                                      bool integer) {
  // The two offsets are mandatory. Tag, value and length-field size are optional, and a null
  // pointer skips them.
  if (value_offset == nullptr || next_offset == nullptr) return ZRM_REFUSE;
  Element e;
  if (!walk(cert, len, path, path_len, &e)) return ZRM_REFUSE;
  // The tag is copied before the value is tried, so a refusal for a short value buffer can leave
  // the tag outputs already filled. The offsets are written last, on success.
  if (tag != nullptr && tag_len != nullptr) {
    if (e.tag_len > *tag_len) return ZRM_REFUSE;
    std::memcpy(tag, e.tag, e.tag_len);
    *tag_len = e.tag_len;
  }
  if (integer && !(e.tag_len == 1 && e.tag[0] == asn1::kInteger)) return ZRM_REFUSE;
  if (give_value(cert, e, value, value_len, integer) != ZRM_OK) return ZRM_REFUSE;
  if (lf_len) *lf_len = e.lf_len;
  *value_offset = uint16_t(e.value());
  // Within its parent the element's end is its "next offset"; 0 when the
  // certificate ends there.
  *next_offset = e.end() >= len ? 0 : uint16_t(e.end());
  return ZRM_OK;
}

// Position paths of the fields of a certificate.
constexpr std::array<int8_t, 3> kPathVersion = {0, 0, 0};
// Indexes count the children of the signed part with the [0] version wrapper at position 0. In a
// certificate without that wrapper, each later field would stand one place earlier than these
// paths say.
constexpr std::array<int8_t, 2> kPathSerial = {0, 1};
// The last 0 goes inside the AlgorithmIdentifier and selects its OID, leaving the parameters out.
// kPathAlgorithm does the same for the outer identifier, the certificate's second child.
constexpr std::array<int8_t, 3> kPathInnerAlgorithm = {0, 2, 0};
constexpr std::array<int8_t, 3> kPathNotBefore = {0, 4, 0};
constexpr std::array<int8_t, 3> kPathNotAfter = {0, 4, 1};
constexpr std::array<int8_t, 2> kPathAlgorithm = {1, 0};

// The value of the element at a position path.
template <std::size_t N>
[[nodiscard]] uint16_t value_at(const uint8_t* cert, uint16_t len, const std::array<int8_t, N>& path, uint8_t* out,
                                uint16_t* out_len, bool integer = false) {
  Element e;
  if (!walk(cert, len, path, &e)) return ZRM_REFUSE;
  return give_value(cert, e, out, out_len, integer);
}

// ---------------------------------------------------------------- extensions

constexpr std::array<int8_t, 2> kPathExtensions = {0, 7};

// Finds an extension: content of its extnValue OCTET STRING.
[[nodiscard]] uint16_t on_extension(const uint8_t* cert, uint16_t len, const uint8_t* oid, uint16_t oid_len,
                                    uint8_t* critical, Element* octets) {
  // Cleared before anything can fail. An extension that omits the flag, which DER does when it is
  // FALSE, therefore reads as 0, and so does one that is not found.
  if (critical) *critical = 0;
  Element ext;
  // Position 7 is the [3] wrapper; its content, the SEQUENCE of extensions, is what the OID search
  // below receives.
  if (!walk(cert, len, kPathExtensions, &ext)) return ZRM_REFUSE;
  if (ext.value_len == 0) return ZRM_REFUSE;
  uint16_t off = 0, tfl = 0, lfl = 0, vl = 0;
  // off comes back relative to the searched block and leads to the element after the OID. The last
  // argument asks for the first occurrence. A failure code of the search is passed on unchanged,
  // so it can differ from ZRM_REFUSE.
  uint16_t rc = tlv::oid_specs(cert + ext.value(), ext.value_len, oid, oid_len, nullptr, &vl, &off, &tfl, &lfl, 1);
  if (rc != ZRM_OK) return rc;
  if (tfl != 1) return ZRM_REFUSE;
  Element e;
  const uint32_t ext_end = ext.end();
  // The search does not report where the single extension ends, so the end of the whole extensions
  // block serves as the limit here.
  if (!describe(cert, ext.value() + off, ext_end, &e) || e.tag_len != 1) return ZRM_REFUSE;
  // After the OID comes either the critical flag or directly the OCTET STRING. The flag is handed
  // out as its raw byte, so TRUE in DER arrives as FF and not as 1.
  if (e.tag[0] == asn1::kBoolean) {
    if (e.value_len < 1) return ZRM_REFUSE;
    if (critical) *critical = cert[e.value()];
    // e.end() is evaluated before the call, so e can be both the flag being stepped over and the
    // result.
    if (!describe(cert, e.end(), ext_end, &e)) return ZRM_REFUSE;
  }
  // Reached with or without the flag, so this one check covers both layouts.
  if (e.tag_len != 1 || e.tag[0] != asn1::kOctetString) return ZRM_REFUSE;
  *octets = e;
  return ZRM_OK;
}

template <std::size_t N>
[[nodiscard]] uint16_t on_extension(const uint8_t* cert, uint16_t len, const std::array<uint8_t, N>& oid,
                                    uint8_t* critical, Element* octets) {
  return on_extension(cert, len, oid.data(), uint16_t(N), critical, octets);
}

// The first element inside an extension's OCTET STRING.
template <std::size_t N>
[[nodiscard]] uint16_t ext_inner(const uint8_t* cert, uint16_t len, const std::array<uint8_t, N>& oid,
                                 uint8_t* critical, Element* inner) {
  Element oct;
  // The OCTET STRING's content is DER in its own right. Its first element is described within the
  // string's bounds, so an inner length cannot lead out of the extension.
  uint16_t rc = on_extension(cert, len, oid, critical, &oct);
  if (rc != ZRM_OK) return rc;
  return describe(cert, oct.value(), oct.end(), inner) ? ZRM_OK : ZRM_REFUSE;
}

// Bits of a BIT STRING (at most one byte) without the unused-bit count.
[[nodiscard]] uint16_t give_bits(const uint8_t* cert, const Element& e, uint8_t* out, uint16_t* out_len) {
  // A BIT STRING's first content byte counts the unused bits. 03 02 05 A0 gives A0, and a content
  // of that count alone gives length 0. Two or more bytes of bits are refused, as in a key usage
  // that sets its ninth bit.
  if (e.tag_len != 1 || e.tag[0] != asn1::kBitString || e.value_len < 1 || e.value_len > 2) return ZRM_REFUSE;
  return give(cert + e.value() + 1, e.value_len - 1u, out, out_len);
}

// Content bytes of the standard extensions' OIDs, three each, without tag or length.
constexpr auto kAki = asn1::extension_oid(asn1::kExtAuthorityKeyId), kSki = asn1::extension_oid(asn1::kExtSubjectKeyId),
               kKeyUsage = asn1::extension_oid(asn1::kExtKeyUsage), kEku = asn1::extension_oid(asn1::kExtExtKeyUsage),
               kPkup = asn1::extension_oid(asn1::kExtPrivateKeyUsagePeriod),
               kPolicies = asn1::extension_oid(asn1::kExtCertificatePolicies),
               kBasic = asn1::extension_oid(asn1::kExtBasicConstraints),
               kSan = asn1::extension_oid(asn1::kExtSubjectAltName);

// n becomes the last OID byte as it stands, so it must stay below 128.
constexpr auto woq(uint8_t n) { return kc::issuer_oid(1, 2, n); }

// The extensions this library knows: a critical one outside this list makes
// a certificate unacceptable.
const std::array<std::vector<uint8_t>, 17>& known_extensions() {
  // Built once, on the first call; the language makes that initialisation thread-safe. If an
  // allocation throws, the list counts as not built and the next call tries again, so callers must
  // be ready for the exception.
  static const std::array<std::vector<uint8_t>, 17> list = [] {
    std::array<std::vector<uint8_t>, 17> l;
    // The eight standard OIDs fill places 0 to 7 and the issuer's nine fill 8 to 16. Adding one
    // means changing the total of 17 here and in ZRM_X509_Controle_Extensions, and the loop bound
    // or the offset 8 as well.
    const std::array<uint8_t, 3> std[8] = {kAki, kSki, kKeyUsage, kEku, kPkup, kPolicies, kBasic, kSan};
    for (int i = 0; i < 8; ++i) l[std::size_t(i)].assign(std[i].begin(), std[i].end());
    const uint8_t own[9] = {asn1::kWoqCardId,    asn1::kWoqCardCategory,   asn1::kWoqCardType,
                            asn1::kWoqCardModel, asn1::kWoqProfessionCode, asn1::kWoqFutureProfessionCode,
                            asn1::kWoqJobCode,   asn1::kWoqProfSitCode,    asn1::kWoqConfPart};
    for (int i = 0; i < 9; ++i) {
      auto o = woq(own[i]);
      l[std::size_t(8 + i)].assign(o.begin(), o.end());
    }
    return l;
  }();
  return list;
}

// ---------------------------------------------------------------- names

constexpr std::array<int8_t, 2> kPathIssuer = {0, 3};
constexpr std::array<int8_t, 2> kPathSubject = {0, 5};

[[nodiscard]] uint16_t name_attr(const uint8_t* cert, uint16_t len, const std::array<int8_t, 2>& path, uint8_t attr,
                                 uint16_t occurrence, uint8_t* out, uint16_t* out_len) {
  // Unlike give(), this requires the length pointer, for a null one is refused before the name is
  // looked up.
  if (out_len == nullptr) return ZRM_REFUSE;
  Element name;
  if (!walk(cert, len, path, &name)) return ZRM_REFUSE;
  // An empty name is well formed but holds no attribute, so it gets a code of its own, apart from
  // a structure that cannot be read.
  if (name.value_len == 0) return ZRM_CONTROLE_INCORRECT;
  const auto oid = asn1::attribute_oid(attr);
  uint16_t off = 0, tfl = 0, lfl = 0;
  // Occurrences count from 1 over the whole name, in encoding order. The readers of the common
  // names rely on that order.
  return tlv::oid_specs(cert + name.value(), name.value_len, oid.data(), uint16_t(oid.size()), out, out_len, &off, &tfl,
                        &lfl, occurrence);
}

// Asks for the length alone, without a buffer. Any failure reads as "not there", a malformed name
// included.
bool has_attr(const uint8_t* cert, uint16_t len, uint8_t attr, uint16_t occurrence = 1) {
  uint16_t n = 0;
  return name_attr(cert, len, kPathSubject, attr, occurrence, nullptr, &n) == ZRM_OK;
}

// Time text of a validity or usage-period bound, moved to the last day of the
// month before when asked.
[[nodiscard]] uint16_t give_time(const uint8_t* cert, const Element& e, uint8_t* out, uint16_t* out_len,
                                 uint16_t month_flag, uint16_t form) {
  // The text is copied first and then changed in the caller's buffer, so the certificate's bytes
  // stay as they are. A call without a buffer gets the length and no date arithmetic.
  uint16_t rc = give_value(cert, e, out, out_len, false);
  if (rc != ZRM_OK || month_flag == 0 || out == nullptr) return rc;
  // Form 1 needs six characters, for a two-digit year, month and day; form 2 needs eight, for a
  // four-digit year. Shorter text is refused before the date routine touches it.
  if (*out_len < (form == 1 ? 6 : 8)) return ZRM_REFUSE;
  return kc::date_sub_months(reinterpret_cast<char*>(out), 1, form) == 0 ? ZRM_OK : ZRM_REFUSE;
}

}  // namespace

// ---------------------------------------------------------------- position walkers

uint16_t ZRM_X509PosGet_Field(const uint8_t* cert, uint16_t len, const int8_t* path, uint16_t path_len,
                              uint16_t* value_offset, uint16_t* next_offset, uint8_t* value, uint16_t* value_len,
                              uint8_t* tag, uint16_t* tag_len, uint16_t* len_field_len) {
  return position_field(cert, len, path, path_len, value_offset, next_offset, value, value_len, tag, tag_len,
                        len_field_len, false);
}

// Refuses an element that is not an INTEGER. The value and its length leave out a leading 00,
// while value_offset still points at that 00 in the certificate.
uint16_t ZRM_X509PosGet_FieldInt(const uint8_t* cert, uint16_t len, const int8_t* path, uint16_t path_len,
                                 uint16_t* value_offset, uint16_t* next_offset, uint8_t* value, uint16_t* value_len,
                                 uint8_t* tag, uint16_t* tag_len, uint16_t* len_field_len) {
  return position_field(cert, len, path, path_len, value_offset, next_offset, value, value_len, tag, tag_len,
                        len_field_len, true);
}

uint16_t ZRM_X509Pos_OnExtension(const uint8_t* cert, uint16_t len, const uint8_t* oid, uint16_t oid_len,
                                 uint8_t* critical, uint16_t* value_offset, uint16_t* next_offset,
                                 uint16_t* value_len) {
  // critical is the one optional output. The offsets and the length describe the content of the
  // OCTET STRING, not its header.
  if (oid == nullptr || oid_len == 0 || value_offset == nullptr || next_offset == nullptr || value_len == nullptr)
    return ZRM_REFUSE;
  Element oct;
  uint16_t rc = on_extension(cert, len, oid, oid_len, critical, &oct);
  if (rc != ZRM_OK) return rc;
  *value_offset = uint16_t(oct.value());
  *next_offset = oct.end() >= len ? 0 : uint16_t(oct.end());
  *value_len = oct.value_len;
  return ZRM_OK;
}

// ---------------------------------------------------------------- basic fields

uint16_t ZRM_X509Get_Version(const uint8_t* cert, uint16_t len, uint8_t* value, uint16_t* value_len,
                             uint16_t int_flag) {
  return value_at(cert, len, kPathVersion, value, value_len, int_flag == 1);
}

uint16_t ZRM_X509Get_SNumber(const uint8_t* cert, uint16_t len, uint8_t* value, uint16_t* value_len,
                             uint16_t align_right, uint16_t int_flag) {
  if (value_len == nullptr) return ZRM_REFUSE;
  // The capacity is saved because the read overwrites *value_len with the value's own length, and
  // the alignment below needs both.
  const uint16_t cap = *value_len;
  const uint16_t rc = value_at(cert, len, kPathSerial, value, value_len, int_flag == 1);
  if (rc != ZRM_OK) return rc;
  // A 3-byte serial number in a 20-byte buffer gets 17 zero bytes in front and is reported as 20
  // long. Without a buffer the natural length is reported, even when alignment was asked for.
  if (align_right && value != nullptr && *value_len < cap) {
    right_align(value, *value_len, cap);
    *value_len = cap;
  }
  return ZRM_OK;
}

uint16_t ZRM_X509Get_SignatureAlgorithmIdentifier(const uint8_t* cert, uint16_t len, uint8_t* value,
                                                  uint16_t* value_len) {
  // Reads the identifier inside the signed part, while ZRM_X509Get_AlgorithmIdentifier reads the
  // outer one. The two are not compared with each other.
  return value_at(cert, len, kPathInnerAlgorithm, value, value_len);
}

uint16_t ZRM_X509Get_AlgorithmIdentifier(const uint8_t* cert, uint16_t len, uint8_t* value, uint16_t* value_len) {
  return value_at(cert, len, kPathAlgorithm, value, value_len);
}

// Readers of one attribute of the issuer's or the subject's name: one
// exported function a row.
#define KORVA_NAME_READER(function, path, attribute)                                          \
  uint16_t function(const uint8_t* cert, uint16_t len, uint8_t* value, uint16_t* value_len) { \
    return name_attr(cert, len, path, attribute, 1, value, value_len);                        \
  }
// The rows return the first occurrence of their attribute. The subject's OU and CN are not among
// them, because which one applies depends on what else the name holds.
KORVA_NAME_READER(ZRM_X509Get_IssuerName_Country, kPathIssuer, asn1::kAttrCountry)
KORVA_NAME_READER(ZRM_X509Get_IssuerName_Organisation, kPathIssuer, asn1::kAttrOrganisation)
KORVA_NAME_READER(ZRM_X509Get_IssuerName_OU, kPathIssuer, asn1::kAttrOrganisationalUnit)
KORVA_NAME_READER(ZRM_X509Get_SubjectName_Country, kPathSubject, asn1::kAttrCountry)
KORVA_NAME_READER(ZRM_X509Get_SubjectName_Organisation, kPathSubject, asn1::kAttrOrganisation)
KORVA_NAME_READER(ZRM_X509Get_SubjectName_Locality, kPathSubject, asn1::kAttrLocality)
KORVA_NAME_READER(ZRM_X509Get_SubjectName_Surname, kPathSubject, asn1::kAttrSurname)
KORVA_NAME_READER(ZRM_X509Get_SubjectName_GivenName, kPathSubject, asn1::kAttrGivenName)
#undef KORVA_NAME_READER

uint16_t ZRM_X509Get_SubjectName_OU(const uint8_t* cert, uint16_t len, uint8_t* value, uint16_t* value_len) {
  // A locality in the subject marks the OU as that of the structure. This reader and
  // ZRM_X509Get_SubjectName_Struct_OU test for it in opposite ways, so for one certificate only
  // one of them goes on to the OU.
  if (has_attr(cert, len, asn1::kAttrLocality)) return ZRM_CONTROLE_INCORRECT;
  return name_attr(cert, len, kPathSubject, asn1::kAttrOrganisationalUnit, 1, value, value_len);
}

uint16_t ZRM_X509Get_SubjectName_Struct_OU(const uint8_t* cert, uint16_t len, uint8_t* value, uint16_t* value_len) {
  if (!has_attr(cert, len, asn1::kAttrLocality)) return ZRM_CONTROLE_INCORRECT;
  return name_attr(cert, len, kPathSubject, asn1::kAttrOrganisationalUnit, 1, value, value_len);
}

uint16_t ZRM_X509Get_SubjectName_CN(const uint8_t* cert, uint16_t len, uint8_t* value, uint16_t* value_len) {
  // With two common names the second is the subject's own and the first is the structure's. With a
  // single one, this reader returns it and ZRM_X509Get_SubjectName_Struct_CN reports that there is
  // none.
  const uint16_t which = has_attr(cert, len, asn1::kAttrCommonName, 2) ? 2 : 1;
  return name_attr(cert, len, kPathSubject, asn1::kAttrCommonName, which, value, value_len);
}

uint16_t ZRM_X509Get_SubjectName_Struct_CN(const uint8_t* cert, uint16_t len, uint8_t* value, uint16_t* value_len) {
  if (!has_attr(cert, len, asn1::kAttrCommonName, 2)) return ZRM_CONTROLE_INCORRECT;
  return name_attr(cert, len, kPathSubject, asn1::kAttrCommonName, 1, value, value_len);
}

uint16_t ZRM_X509Get_Validity_NotBefore(const uint8_t* cert, uint16_t len, uint8_t* value, uint16_t* value_len) {
  return value_at(cert, len, kPathNotBefore, value, value_len);
}

uint16_t ZRM_X509Get_Validity_NotAfter(const uint8_t* cert, uint16_t len, uint8_t* value, uint16_t* value_len,
                                       uint16_t month_flag) {
  Element e;
  if (!walk(cert, len, kPathNotAfter, &e)) return ZRM_REFUSE;
  // Form 1: the bound is handled as text that starts with a two-digit year.
  return give_time(cert, e, value, value_len, month_flag, 1);
}

// ---------------------------------------------------------------- public key

namespace {
[[nodiscard]] uint16_t give_number(const uint8_t* cert, const Element& e, uint8_t* out, uint16_t* out_len,
                                   uint16_t reverse, uint16_t align_right) {
  uint32_t from = e.value(), n = e.value_len;
  // The leading 00 is dropped without an option here, and the tag is not checked: callers make
  // sure beforehand that the element is an INTEGER.
  if (n >= 2 && cert[from] == 0x00) {
    ++from;
    --n;
  }
  if (out_len == nullptr) return ZRM_OK;  // a buffer without a length is skipped
  if (out == nullptr) {
    *out_len = uint16_t(n);
    return ZRM_OK;
  }
  const uint16_t cap = *out_len;
  // A buffer that is too small is left untouched, and *out_len keeps the capacity.
  if (n > cap) return ZRM_REFUSE;
  std::memmove(out, cert + from, n);
  // Reversal is done on the copy, after the leading 00 has gone, so the sign byte never ends up at
  // the tail of the reversed number.
  if (reverse == 1) std::reverse(out, out + n);
  *out_len = uint16_t(n);
  // The exponent 01 00 01 in a 4-byte buffer becomes 00 01 00 01, with length 4.
  if (align_right && n < cap) {
    right_align(out, uint16_t(n), cap);
    *out_len = cap;
  }
  return ZRM_OK;
}

// The RSAPublicKey SEQUENCE inside the subjectPublicKey BIT STRING.
bool rsa_public_key(const uint8_t* cert, uint16_t len, Element* seq) {
  Element bits;
  if (!walk(cert, len, std::array<int8_t, 3>{0, 6, 1}, &bits)) return false;
  // At least two bytes are needed: the count of unused bits and one byte of key.
  if (bits.tag_len != 1 || bits.tag[0] != asn1::kBitString || bits.value_len < 2) return false;
  // The + 1 steps over that count; the DER of the key starts right behind it.
  return describe(cert, bits.value() + 1, bits.end(), seq) && seq->tag_len == 1 && seq->tag[0] == asn1::kSequence;
}
}  // namespace

uint16_t ZRM_X509Get_SubjectPublicKeyInfo(const uint8_t* cert, uint16_t len, uint8_t* oid, uint16_t* oid_len,
                                          uint8_t* modulus, uint16_t* modulus_len, uint8_t* exponent,
                                          uint16_t* exponent_len, uint16_t reverse, uint16_t align_right) {
  Element alg;
  if (!walk(cert, len, std::array<int8_t, 4>{0, 6, 0, 0}, &alg)) return ZRM_REFUSE;
  // Outputs are filled in the order OID, modulus, exponent. If a later step fails, the earlier
  // ones have already been written, so the return code decides whether they can be used.
  if (give_value(cert, alg, oid, oid_len, false) != ZRM_OK) return ZRM_REFUSE;
  Element seq, mod, exp;
  if (!rsa_public_key(cert, len, &seq)) return ZRM_REFUSE;
  if (!describe(cert, seq.value(), seq.end(), &mod) || mod.tag_len != 1 || mod.tag[0] != asn1::kInteger)
    return ZRM_REFUSE;
  uint16_t rc = give_number(cert, mod, modulus, modulus_len, reverse, align_right);
  if (rc != ZRM_OK) return rc;
  // The exponent is searched from the end of the modulus to the end of the SEQUENCE, so a key with
  // a single number is refused.
  if (!describe(cert, mod.end(), seq.end(), &exp) || exp.tag_len != 1 || exp.tag[0] != asn1::kInteger)
    return ZRM_REFUSE;
  return give_number(cert, exp, exponent, exponent_len, reverse, align_right);
}

uint16_t ZRM_X509Get_SubjectPublicKeyInfo_RSAPublicKey(const uint8_t* cert, uint16_t len, uint16_t* offset,
                                                       uint16_t* length) {
  if (offset == nullptr || length == nullptr) return ZRM_REFUSE;
  Element seq;
  // The range handed out covers the whole SEQUENCE, tag and length field included, and not just
  // its content.
  if (!rsa_public_key(cert, len, &seq)) return ZRM_REFUSE;
  *offset = uint16_t(seq.start);
  *length = uint16_t(seq.end() - seq.start);
  return ZRM_OK;
}

uint16_t ZRM_X509Get_SubjectPublicKeyInfo_AlgoID_Parameter(const uint8_t* cert, uint16_t len, uint8_t* tag,
                                                           uint16_t* tag_len, uint8_t* value, uint16_t* value_len) {
  Element e;
  // Absent parameters are a refusal, since the path finds no second child. The NULL usual for RSA
  // succeeds with tag 05 and length 0.
  if (!walk(cert, len, std::array<int8_t, 4>{0, 6, 0, 1}, &e)) return ZRM_REFUSE;
  if (tag != nullptr && tag_len != nullptr) {
    if (e.tag_len > *tag_len) return ZRM_REFUSE;
    std::memcpy(tag, e.tag, e.tag_len);
    *tag_len = e.tag_len;
  }
  return give_value(cert, e, value, value_len, false);
}

// ---------------------------------------------------------------- standard extensions

uint16_t ZRM_X509Get_Extensions_AuthorityKeyId(const uint8_t* cert, uint16_t len, uint8_t* value, uint16_t* value_len) {
  Element seq, first;
  uint16_t rc = ext_inner(cert, len, kAki, nullptr, &seq);
  if (rc != ZRM_OK) return rc;
  // The identifier is taken by position, as the first element of the SEQUENCE. An empty SEQUENCE
  // has none and is refused.
  if (seq.tag[0] != asn1::kSequence || !describe(cert, seq.value(), seq.end(), &first)) return ZRM_REFUSE;
  return give_value(cert, first, value, value_len, false);
}

uint16_t ZRM_X509Get_Extensions_SubjectKeyId(const uint8_t* cert, uint16_t len, uint8_t* value, uint16_t* value_len) {
  Element e;
  // The key identifier is an OCTET STRING inside the extension's own OCTET STRING. ext_inner
  // removes the outer layer, so 04 16 04 14 followed by 20 bytes gives those 20 bytes.
  uint16_t rc = ext_inner(cert, len, kSki, nullptr, &e);
  if (rc != ZRM_OK) return rc;
  return give_value(cert, e, value, value_len, false);
}

uint16_t ZRM_X509Get_Extensions_KeyUsage(const uint8_t* cert, uint16_t len, uint8_t* bits, uint16_t* bits_len,
                                         uint8_t* critical) {
  Element e;
  uint16_t rc = ext_inner(cert, len, kKeyUsage, critical, &e);
  if (rc != ZRM_OK) return rc;
  return give_bits(cert, e, bits, bits_len);
}

uint16_t ZRM_X509Get_Extensions_ExtKeyUsage(const uint8_t* cert, uint16_t len, uint8_t* value, uint16_t* value_len,
                                            uint8_t* critical) {
  Element e;
  uint16_t rc = ext_inner(cert, len, kEku, critical, &e);
  if (rc != ZRM_OK) return rc;
  if (e.tag[0] != asn1::kSequence) return ZRM_REFUSE;
  // The result is the run of OID elements with their tags and lengths still on.
  // ZRM_X509Get_inTab_Extensions_ExtKeyUsage splits it up.
  return give_value(cert, e, value, value_len, false);
}

uint16_t ZRM_X509Get_inTab_Extensions_ExtKeyUsage(const uint8_t* cert, uint16_t len, uint8_t* table, uint16_t* count,
                                                  uint16_t width) {
  if (count == nullptr || table == nullptr || *count == 0 || width == 0) return ZRM_MAUVAIS_PARAMETRE;
  // count goes in as the number of rows and comes out as the number of OIDs read, so the capacity
  // is kept apart.
  const uint16_t entries = *count;
  // Clearing the table first pads short OIDs with zeros and leaves unused rows empty. The product
  // is computed in size_t so that it cannot wrap at 16 bits.
  std::memset(table, 0, std::size_t(entries) * width);
  Element seq;
  uint16_t rc = ext_inner(cert, len, kEku, nullptr, &seq);
  if (rc != ZRM_OK) return rc;
  if (seq.tag[0] != asn1::kSequence) return ZRM_REFUSE;
  uint16_t result = ZRM_OK;
  uint16_t read = 0;
  uint32_t pos = seq.value();
  while (pos < seq.end()) {
    Element oid;
    if (!describe(cert, pos, seq.end(), &oid) || oid.tag_len != 1 || oid.tag[0] != asn1::kOid) return ZRM_REFUSE;
    // The rows are full and another OID follows: a count one above the capacity tells the caller
    // that the table was too small. The rows already filled stay valid.
    if (read == entries) {  // more OIDs than entries
      *count = uint16_t(entries + 1);
      return ZRM_MAUVAIS_PARAMETRE;
    }
    // An OID wider than a row leaves that row zero and the loop goes on, so later OIDs keep their
    // places. With width 8, a 10-byte OID in second place leaves row 1 empty, row 2 is still
    // filled, and the call ends with ZRM_MAUVAIS_PARAMETRE and the true count.
    if (oid.value_len > width)
      result = ZRM_MAUVAIS_PARAMETRE;
    else
      std::memcpy(table + std::size_t(read) * width, cert + oid.value(), oid.value_len);
    ++read;
    pos = oid.end();
  }
  *count = read;
  return result;
}

namespace {
[[nodiscard]] uint16_t period_bound(const uint8_t* cert, uint16_t len, int index, uint8_t* value, uint16_t* value_len,
                                    uint16_t month_flag) {
  Element seq, e;
  uint16_t rc = ext_inner(cert, len, kPkup, nullptr, &seq);
  if (rc != ZRM_OK) return rc;
  if (seq.tag[0] != asn1::kSequence || !describe(cert, seq.value(), seq.end(), &e)) return ZRM_REFUSE;
  // Bounds are taken by position: index 0 is the first element and index 1 the one after it. A
  // period with a single element therefore has no second bound and is refused.
  if (index == 1 && !describe(cert, e.end(), seq.end(), &e)) return ZRM_REFUSE;
  // Form 2, because these bounds are written with a four-digit year.
  return give_time(cert, e, value, value_len, month_flag, 2);
}
}  // namespace

uint16_t ZRM_X509Get_Extensions_PrivateKeyUsagePeriod_NotBefore(const uint8_t* cert, uint16_t len, uint8_t* value,
                                                                uint16_t* value_len) {
  return period_bound(cert, len, 0, value, value_len, 0);
}

uint16_t ZRM_X509Get_Extensions_PrivateKeyUsagePeriod_NotAfter(const uint8_t* cert, uint16_t len, uint8_t* value,
                                                               uint16_t* value_len, uint16_t month_flag) {
  return period_bound(cert, len, 1, value, value_len, month_flag);
}

uint16_t ZRM_X509Get_Extensions_CertPolicy_PolicyIdentifier(const uint8_t* cert, uint16_t len, uint8_t* value,
                                                            uint16_t* value_len, uint8_t* critical, uint16_t* kind) {
  Element policies, info, id;
  uint16_t rc = ext_inner(cert, len, kPolicies, critical, &policies);
  if (rc != ZRM_OK) return rc;
  // Goes down from the list of policies to the first one, then to its identifier. Policies after
  // the first are not looked at.
  if (policies.tag[0] != asn1::kSequence || !describe(cert, policies.value(), policies.end(), &info) ||
      info.tag[0] != asn1::kSequence || !describe(cert, info.value(), info.end(), &id) || id.tag_len != 1 ||
      id.tag[0] != asn1::kOid)
    return ZRM_REFUSE;
  // Asking for the kind also restricts the policy: arc.3.7.2 gives 1, arc.3.7.1 gives 0, and
  // another identifier is refused before value is written. With a null kind, any identifier is
  // returned.
  if (kind != nullptr) {
    static constexpr auto kKind1 = kc::issuer_oid(3, 7, 2);
    static constexpr auto kKind0 = kc::issuer_oid(3, 7, 1);
    const uint8_t* p = cert + id.value();
    // The length is compared first, so memcmp never reads past an identifier shorter than the
    // constant.
    if (id.value_len == kKind1.size() && std::memcmp(p, kKind1.data(), kKind1.size()) == 0)
      *kind = 1;
    else if (id.value_len == kKind0.size() && std::memcmp(p, kKind0.data(), kKind0.size()) == 0)
      *kind = 0;
    else
      return ZRM_REFUSE;
  }
  return give_value(cert, id, value, value_len, false);
}

uint16_t ZRM_X509Get_Extensions_BasicConstraints(const uint8_t* cert, uint16_t len, uint8_t* ca, uint16_t* ca_len,
                                                 uint8_t* path_len, uint16_t* path_len_len, uint16_t int_flag,
                                                 uint8_t* critical) {
  Element seq, ca_elem, pl_elem;
  uint16_t rc = ext_inner(cert, len, kBasic, critical, &seq);
  if (rc != ZRM_OK) return rc;
  // Both the CA flag and the path length must be present, in that order. An extension that leaves
  // either out, as DER allows, is refused.
  if (seq.tag[0] != asn1::kSequence || !describe(cert, seq.value(), seq.end(), &ca_elem) ||
      ca_elem.tag[0] != asn1::kBoolean || !describe(cert, ca_elem.end(), seq.end(), &pl_elem) ||
      pl_elem.tag[0] != asn1::kInteger)
    return ZRM_REFUSE;
  rc = give_value(cert, ca_elem, ca, ca_len, false);
  if (rc != ZRM_OK) return rc;
  return give_value(cert, pl_elem, path_len, path_len_len, int_flag == 1);
}

uint16_t ZRM_X509Get_Extensions_SubAltName_Seq(const uint8_t* cert, uint16_t len, uint16_t* count, uint8_t* content,
                                               uint16_t* content_len, uint8_t* first, uint16_t* first_len,
                                               uint8_t* first_tag) {
  Element oct;
  uint16_t rc = on_extension(cert, len, kSan, nullptr, &oct);
  if (rc != ZRM_OK) return rc;
  // content receives everything in the OCTET STRING, including the header of the SEQUENCE of
  // names. That is why this reader calls on_extension and not ext_inner.
  if (content_len != nullptr && give(cert + oct.value(), oct.value_len, content, content_len) != ZRM_OK)
    return ZRM_REFUSE;
  Element names, name;
  if (!describe(cert, oct.value(), oct.end(), &names) || names.tag[0] != asn1::kSequence) return ZRM_REFUSE;
  if (count != nullptr) {
    uint16_t n = 0;
    // The step expression uses the name described in the body just before, so the body must have
    // succeeded before pos moves on.
    for (uint32_t pos = names.value(); pos < names.end(); pos = name.end(), ++n)
      if (!describe(cert, pos, names.end(), &name)) return ZRM_REFUSE;
    *count = n;
  }
  // The counting loop leaves name on the last entry, so the first is described again. An empty
  // list is refused here, after a count of 0 has been stored.
  if (!describe(cert, names.value(), names.end(), &name)) return ZRM_REFUSE;
  rc = give_value(cert, name, first, first_len, false);
  if (rc != ZRM_OK) return rc;
  // The class and constructed bits are masked off, leaving the number of the name's choice: a [2]
  // name gives 2.
  if (first_tag != nullptr) *first_tag = uint8_t(name.tag[0] & asn1::kTagNumberMask);
  return ZRM_OK;
}

// ---------------------------------------------------------------- issuer's extensions

namespace {
[[nodiscard]] uint16_t woq_value(const uint8_t* cert, uint16_t len, uint8_t n, uint8_t* value, uint16_t* value_len,
                                 bool integer, uint8_t* critical = nullptr) {
  Element e;
  // The issuer's extensions hold a single DER element, so the value is that element's content
  // without its header.
  uint16_t rc = ext_inner(cert, len, woq(n), critical, &e);
  if (rc != ZRM_OK) return rc;
  return give_value(cert, e, value, value_len, integer);
}
}  // namespace

uint16_t ZRM_X509Get_Extensions_WoqCardID(const uint8_t* cert, uint16_t len, uint8_t* value, uint16_t* value_len) {
  return woq_value(cert, len, asn1::kWoqCardId, value, value_len, false);
}
uint16_t ZRM_X509Get_Extensions_WoqCardCategory(const uint8_t* cert, uint16_t len, uint8_t* value, uint16_t* value_len,
                                                uint8_t* critical) {
  return woq_value(cert, len, asn1::kWoqCardCategory, value, value_len, false, critical);
}
// Readers of the issuer's extensions holding an INTEGER (int_flag 1: without
// its leading 00): one exported function a row.
#define KORVA_WOQ_READER(function, extension)                                                                    \
  uint16_t function(const uint8_t* cert, uint16_t len, uint8_t* value, uint16_t* value_len, uint16_t int_flag) { \
    return woq_value(cert, len, extension, value, value_len, int_flag == 1);                                     \
  }
// With int_flag 1 the inner element must be an INTEGER, and 02 02 00 A1 gives A1. With another
// value its content is copied whole, leading 00 included, and its type is not checked.
KORVA_WOQ_READER(ZRM_X509Get_Extensions_WoqCardType, asn1::kWoqCardType)
KORVA_WOQ_READER(ZRM_X509Get_Extensions_WoqProfessionCode, asn1::kWoqProfessionCode)
KORVA_WOQ_READER(ZRM_X509Get_Extensions_WoqFutureProfessionCode, asn1::kWoqFutureProfessionCode)
KORVA_WOQ_READER(ZRM_X509Get_Extensions_WoqProfSitCode, asn1::kWoqProfSitCode)
KORVA_WOQ_READER(ZRM_X509Get_Extensions_WoqJobCode, asn1::kWoqJobCode)
#undef KORVA_WOQ_READER

uint16_t ZRM_X509Get_Extensions_WoqCardModel(const uint8_t* cert, uint16_t len, uint8_t* bits, uint16_t* bits_len) {
  Element e;
  uint16_t rc = ext_inner(cert, len, woq(asn1::kWoqCardModel), nullptr, &e);
  if (rc != ZRM_OK) return rc;
  // A BIT STRING of one byte at most, handed out without its count of unused bits.
  return give_bits(cert, e, bits, bits_len);
}

uint16_t ZRM_X509Get_Extensions_WoqConfPart(const uint8_t* cert, uint16_t len, uint8_t* value, uint16_t* value_len) {
  Element e;
  uint16_t rc = ext_inner(cert, len, woq(asn1::kWoqConfPart), nullptr, &e);
  if (rc != ZRM_OK) return rc;
  // An extension that is present with another type gets a code different from the refusal of an
  // unreadable structure. The value handed out is the raw BOOLEAN byte.
  if (e.tag_len != 1 || e.tag[0] != asn1::kBoolean) return ZRM_CONTROLE_INCORRECT;
  return give_value(cert, e, value, value_len, false);
}

// ---------------------------------------------------------------- signature

uint16_t ZRM_X509Get_Signature(const uint8_t* cert, uint16_t len, uint8_t* value, uint16_t* value_len,
                               uint16_t align_right) {
  Element e;
  // The signature is the certificate's third child, after the signed part and the outer algorithm.
  if (!walk(cert, len, std::array<int8_t, 1>{2}, &e)) return ZRM_REFUSE;
  if (e.value_len < 1) return ZRM_REFUSE;
  // The count of unused bits is left out: a BIT STRING of 257 content bytes holds a 256-byte
  // signature.
  const uint16_t bits_len = uint16_t(e.value_len - 1);
  if (value_len == nullptr) return ZRM_OK;
  if (value != nullptr) {
    const uint16_t cap = *value_len;
    // Here a buffer that is too small gets the needed length back along with the refusal, so the
    // caller can allocate and call again.
    if (cap < bits_len) {
      *value_len = bits_len;
      return ZRM_REFUSE;
    }
    std::memmove(value, cert + e.value() + 1, bits_len);
    if (align_right && bits_len < cap) {
      right_align(value, bits_len, cap);
      *value_len = cap;
      return ZRM_OK;
    }
  }
  *value_len = bits_len;
  return ZRM_OK;
}

// ---------------------------------------------------------------- builders' helpers

namespace {
void set_length(uint8_t* buf, uint16_t length, uint16_t pos, uint16_t* used) {
  // pos is where the content starts, right after a single byte kept free for the length, and *used
  // counts the bytes filled so far. The buffer must have room for two more bytes, since the length
  // field can grow from one byte to three.
  if (buf == nullptr || used == nullptr || pos == 0) return;
  uint8_t field[3];
  uint16_t size = 0;
  tlv::len_to_asn1(length, field, &size);
  const uint16_t extra = uint16_t(size - 1);
  // The content moves up before the field is written, or the longer field would overwrite its
  // first bytes. A length of 200 becomes 81 C8 and shifts the content by one; 300 becomes 82 01 2C
  // and shifts it by two.
  if (extra > 0 && pos < *used) std::memmove(buf + pos + extra, buf + pos, std::size_t(*used - pos));
  std::memcpy(buf + pos - 1, field, size);
  if (extra > 0) *used = uint16_t(*used + extra);
}
}  // namespace

void ZRM_X509_SetLenWithBufferMove(uint8_t* buf, uint16_t length, uint16_t pos, uint16_t* used) {
  set_length(buf, length, pos, used);
}

uint16_t ZRM_CalculSHA1_RSAPublicKeySeq(const uint8_t* modulus, uint16_t modulus_len, const uint8_t* exponent,
                                        uint16_t exponent_len, uint8_t* digest, uint16_t* digest_len,
                                        uint16_t reverse) {
  if (modulus == nullptr || exponent == nullptr || digest == nullptr || digest_len == nullptr) return ZRM_REFUSE;
  // The DER form is built with 16-bit positions: numbers whose RSAPublicKey
  // would not fit 65535 bytes are refused rather than wrapped.
  if (std::size_t(modulus_len) + exponent_len + 16 > 0xFFFF) return ZRM_REFUSE;
  try {
    // The 16 spare bytes cover the worst case of 14: four for the SEQUENCE header, and for each
    // number four of header plus one 00 in front.
    std::vector<uint8_t> der(std::size_t(modulus_len) + exponent_len + 16);
    std::vector<uint8_t> number;
    uint16_t used = 2;  // 30 and a one-byte length place
    der[0] = asn1::kSequence;
    auto put_integer = [&](const uint8_t* v, uint16_t n) {
      // Working on a copy leaves the caller's number unchanged when it has to be reversed.
      number.assign(v, v + n);
      if (reverse == 1) std::reverse(number.begin(), number.end());
      der[used++] = asn1::kInteger;
      // For the first number the tag goes to index 2, index 3 is kept for the length, and place is
      // 4.
      const uint16_t place = ++used;  // one-byte length place, content after it
      uint16_t l = n;
      tlv::to_asn1_int(number.data(), der.data() + place, &l);
      used = uint16_t(place + l);
      // used must be set to the end of the content beforehand, because set_length moves the bytes
      // up to it and then adds its own growth. The next number starts at the result.
      set_length(der.data(), l, place, &used);
    };
    // Modulus before exponent is the order of RSAPublicKey; swapping them would change the digest.
    put_integer(modulus, modulus_len);
    put_integer(exponent, exponent_len);
    // The outer length comes last, as it depends on how far the inner fields grew. A 256-byte
    // modulus with its top bit set takes 261 bytes and the exponent 01 00 01 takes 5, so the
    // content is 266 bytes, the header 30 82 01 0A, and used ends at 270.
    set_length(der.data(), uint16_t(used - 2), 2, &used);
    const uint16_t cap = *digest_len;
    *digest_len = 0;
    // The length was set to 0 just before, so a refusal reports no digest. A capacity of 0 on
    // entry skips this check, and digest must then still have room for 20 bytes.
    if (cap != 0 && cap < 20) return ZRM_MAUVAIS_PARAMETRE;
    kc::sha1(der.data(), used, digest);
    *digest_len = 20;
    return ZRM_OK;
  } catch (...) {
    // A failed allocation becomes a return code, so that it does not leave this function as an
    // exception.
    return ZRM_MANQUE_RESSOURCE;
  }
}

uint16_t ZRM_X509_Controle_Extensions(const uint8_t* cert, uint16_t len) {
  // A pointer, because a reference could not be bound inside the try block and used after it.
  const std::array<std::vector<uint8_t>, 17>* list = nullptr;
  try {
    list = &known_extensions();  // built on first use
  } catch (...) {
    return ZRM_MANQUE_RESSOURCE;
  }
  const auto& known = *list;
  // The extensions SEQUENCE (path 0, 7, 0), walked element by element: every
  // extension is checked, however many come before it.
  Element seq;
  // Without extensions there is nothing critical to object to, so the answer is ZRM_OK.
  if (!walk(cert, len, std::array<int8_t, 3>{0, 7, 0}, &seq)) return ZRM_OK;
  Element ext;
  // ext is described at the top of the body, so the step to ext.end() also works after the
  // continue below.
  for (uint32_t pos = seq.value(); pos < seq.end(); pos = ext.end()) {
    Element oid;
    if (!describe(cert, pos, seq.end(), &ext) || !describe(cert, ext.value(), ext.end(), &oid)) return ZRM_OK;
    // An identifier longer than 25 bytes is none of the known ones; the
    // extensions after it are checked all the same.
    const uint8_t* p = cert + oid.value();
    bool is_known = false;
    for (const auto& o : known)
      if (o.size() == oid.value_len && std::memcmp(o.data(), p, o.size()) == 0) is_known = true;
    // A known extension passes whether it is marked critical or not.
    if (is_known) continue;
    Element second;
    // An unknown extension must have something after its OID, either the critical flag or the
    // value; an OID alone is refused.
    if (!describe(cert, oid.end(), ext.end(), &second)) return ZRM_REFUSE;
    // The flag counts when it is an explicit one-byte TRUE. If the second element is the OCTET
    // STRING the flag was omitted, which means not critical, and the loop moves on.
    if (second.tag_len == 1 && second.tag[0] == asn1::kBoolean && second.value_len == 1 &&
        cert[second.value()] == asn1::kTrue)
      return ZRM_CONTROLE_INCORRECT;
  }
  return ZRM_OK;
}
