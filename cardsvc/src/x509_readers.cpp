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

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace kc = korva::cardsvc;
namespace tlv = korva::cardsvc::tlv;

namespace {


// One element located inside the certificate (absolute offsets).
struct Element {
    uint32_t start = 0;  // tag's first byte
    uint16_t tagLen = 0;
    uint16_t lfLen = 0;
    uint16_t valueLen = 0;
    uint8_t tag[3] = {};
    uint32_t value() const { return start + tagLen + lfLen; }
    uint32_t end() const { return value() + valueLen; }
};

// Describes the element at `pos` inside [pos, end).
bool describe(const uint8_t* cert, uint32_t pos, uint32_t end, Element* e) {
    if (pos >= end) return false;
    uint16_t tl = sizeof e->tag, vl = 0, ll = 0;
    if (tlv::tag_specs(cert + pos, uint16_t(end - pos), e->tag, &tl, nullptr, &vl, nullptr, nullptr, &ll, false) !=
        ZRM_OK)
        return false;
    e->start = pos;
    e->tagLen = tl;
    e->lfLen = ll;
    e->valueLen = vl;
    return true;
}

// Walks a position path; on success `e` is the element at its end.
bool walk(const uint8_t* cert, uint16_t len, const int8_t* path, uint16_t pathLen, Element* e) {
    if (cert == nullptr || path == nullptr || len == 0 || pathLen == 0) return false;
    Element cur;
    if (!describe(cert, 0, len, &cur)) return false;
    uint32_t pos = cur.value(), end = cur.end();
    for (uint16_t level = 0; level < pathLen; ++level) {
        if (path[level] < 0) return false;
        for (int skip = 0; skip < path[level]; ++skip) {
            Element s;
            if (!describe(cert, pos, end, &s)) return false;
            pos = s.end();
        }
        if (!describe(cert, pos, end, &cur)) return false;
        if (level + 1 < pathLen) {
            pos = cur.value();
            end = cur.end();
        }
    }
    *e = cur;
    return true;
}

template <std::size_t N>
bool walk(const uint8_t* cert, uint16_t len, const std::array<int8_t, N>& path, Element* e) {
    return walk(cert, len, path.data(), uint16_t(N), e);
}

// Copies bytes into a caller buffer with an in/out length.
uint16_t give(const uint8_t* src, uint32_t n, uint8_t* out, uint16_t* outLen) {
    if (outLen == nullptr) return ZRM_OK;
    if (out != nullptr) {
        if (n > *outLen) return ZRM_REFUSE;
        std::memmove(out, src, n);
    }
    *outLen = uint16_t(n);
    return ZRM_OK;
}

// Value of an element, optionally as an INTEGER without a leading 0x00.
uint16_t give_value(const uint8_t* cert, const Element& e, uint8_t* out, uint16_t* outLen, bool integer) {
    uint32_t from = e.value(), n = e.valueLen;
    if (integer) {
        if (!(e.tagLen == 1 && e.tag[0] == 0x02)) return ZRM_REFUSE;
        if (n >= 2 && cert[from] == 0x00) {
            ++from;
            --n;
        }
    }
    return give(cert + from, n, out, outLen);
}

// Right-aligns a value of n bytes in a buffer of cap bytes.
void right_align(uint8_t* out, uint16_t n, uint16_t cap) {
    if (n >= cap) return;
    std::memmove(out + (cap - n), out, n);
    std::memset(out, 0, cap - n);
}

uint16_t position_field(const uint8_t* cert, uint16_t len, const int8_t* path, uint16_t pathLen,
                        uint16_t* valueOffset, uint16_t* nextOffset, uint8_t* value, uint16_t* valueLen, uint8_t* tag,
                        uint16_t* tagLen, uint16_t* lfLen, bool integer) {
    if (valueOffset == nullptr || nextOffset == nullptr) return ZRM_REFUSE;
    Element e;
    if (!walk(cert, len, path, pathLen, &e)) return ZRM_REFUSE;
    if (tag != nullptr && tagLen != nullptr) {
        if (e.tagLen > *tagLen) return ZRM_REFUSE;
        std::memcpy(tag, e.tag, e.tagLen);
        *tagLen = e.tagLen;
    }
    if (integer && !(e.tagLen == 1 && e.tag[0] == 0x02)) return ZRM_REFUSE;
    if (give_value(cert, e, value, valueLen, integer) != ZRM_OK) return ZRM_REFUSE;
    if (lfLen) *lfLen = e.lfLen;
    *valueOffset = uint16_t(e.value());
    // Within its parent the element's end is its "next offset"; 0 when the
    // certificate ends there.
    *nextOffset = e.end() >= len ? 0 : uint16_t(e.end());
    return ZRM_OK;
}

// ---------------------------------------------------------------- extensions

constexpr std::array<int8_t, 2> kPathExtensions = {0, 7};

// Finds an extension: content of its extnValue OCTET STRING.
uint16_t on_extension(const uint8_t* cert, uint16_t len, const uint8_t* oid, uint16_t oidLen, uint8_t* critical,
                      Element* octets) {
    if (critical) *critical = 0;
    Element ext;
    if (!walk(cert, len, kPathExtensions, &ext)) return ZRM_REFUSE;
    if (ext.valueLen == 0) return ZRM_REFUSE;
    uint16_t off = 0, tfl = 0, lfl = 0, vl = 0;
    uint16_t rc = tlv::oid_specs(cert + ext.value(), ext.valueLen, oid, oidLen, nullptr, &vl, &off, &tfl, &lfl, 1);
    if (rc != ZRM_OK) return rc;
    if (tfl != 1) return ZRM_REFUSE;
    Element e;
    const uint32_t extEnd = ext.end();
    if (!describe(cert, ext.value() + off, extEnd, &e) || e.tagLen != 1) return ZRM_REFUSE;
    if (e.tag[0] == 0x01) {
        if (e.valueLen < 1) return ZRM_REFUSE;
        if (critical) *critical = cert[e.value()];
        if (!describe(cert, e.end(), extEnd, &e)) return ZRM_REFUSE;
    }
    if (e.tagLen != 1 || e.tag[0] != 0x04) return ZRM_REFUSE;
    *octets = e;
    return ZRM_OK;
}

template <std::size_t N>
uint16_t on_extension(const uint8_t* cert, uint16_t len, const std::array<uint8_t, N>& oid, uint8_t* critical,
                      Element* octets) {
    return on_extension(cert, len, oid.data(), uint16_t(N), critical, octets);
}

// The first element inside an extension's OCTET STRING.
template <std::size_t N>
uint16_t ext_inner(const uint8_t* cert, uint16_t len, const std::array<uint8_t, N>& oid, uint8_t* critical,
                   Element* inner) {
    Element oct;
    uint16_t rc = on_extension(cert, len, oid, critical, &oct);
    if (rc != ZRM_OK) return rc;
    return describe(cert, oct.value(), oct.end(), inner) ? ZRM_OK : ZRM_REFUSE;
}

// Bits of a BIT STRING (at most one byte) without the unused-bit count.
uint16_t give_bits(const uint8_t* cert, const Element& e, uint8_t* out, uint16_t* outLen) {
    if (e.tagLen != 1 || e.tag[0] != 0x03 || e.valueLen < 1 || e.valueLen > 2) return ZRM_REFUSE;
    return give(cert + e.value() + 1, e.valueLen - 1u, out, outLen);
}

constexpr std::array<uint8_t, 3> std_ext(uint8_t n) { return {0x55, 0x1D, n}; }
constexpr auto kAki = std_ext(35), kSki = std_ext(14), kKeyUsage = std_ext(15), kEku = std_ext(37),
               kPkup = std_ext(16), kPolicies = std_ext(32), kBasic = std_ext(19), kSan = std_ext(17);

constexpr auto woq(uint8_t n) { return kc::issuer_oid(1, 2, n); }

// The extensions this library knows: a critical one outside this list makes
// a certificate unacceptable.
const std::array<std::vector<uint8_t>, 17>& known_extensions() {
    static const std::array<std::vector<uint8_t>, 17> list = [] {
        std::array<std::vector<uint8_t>, 17> l;
        const std::array<uint8_t, 3> std[8] = {kAki, kSki, kKeyUsage, kEku, kPkup, kPolicies, kBasic, kSan};
        for (int i = 0; i < 8; ++i) l[std::size_t(i)].assign(std[i].begin(), std[i].end());
        const uint8_t own[9] = {3, 5, 2, 4, 7, 8, 1, 6, 9};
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

uint16_t name_attr(const uint8_t* cert, uint16_t len, const std::array<int8_t, 2>& path, uint8_t attr,
                   uint16_t occurrence, uint8_t* out, uint16_t* outLen) {
    if (outLen == nullptr) return ZRM_REFUSE;
    Element name;
    if (!walk(cert, len, path, &name)) return ZRM_REFUSE;
    if (name.valueLen == 0) return ZRM_CONTROLE_INCORRECT;
    const uint8_t oid[3] = {0x55, 0x04, attr};
    uint16_t off = 0, tfl = 0, lfl = 0;
    return tlv::oid_specs(cert + name.value(), name.valueLen, oid, 3, out, outLen, &off, &tfl, &lfl, occurrence);
}

bool has_attr(const uint8_t* cert, uint16_t len, uint8_t attr, uint16_t occurrence = 1) {
    uint16_t n = 0;
    return name_attr(cert, len, kPathSubject, attr, occurrence, nullptr, &n) == ZRM_OK;
}

// Time text of a validity or usage-period bound, moved to the last day of the
// month before when asked.
uint16_t give_time(const uint8_t* cert, const Element& e, uint8_t* out, uint16_t* outLen, uint16_t monthFlag,
                   uint16_t form) {
    uint16_t rc = give_value(cert, e, out, outLen, false);
    if (rc != ZRM_OK || monthFlag == 0 || out == nullptr) return rc;
    if (*outLen < (form == 1 ? 6 : 8)) return ZRM_REFUSE;
    return kc::date_sub_months(reinterpret_cast<char*>(out), 1, form) == 0 ? ZRM_OK : ZRM_REFUSE;
}

} // namespace

// ---------------------------------------------------------------- position walkers

uint16_t ZRM_X509PosGet_Field(const uint8_t* cert, uint16_t len, const int8_t* path, uint16_t pathLen,
                                           uint16_t* valueOffset, uint16_t* nextOffset, uint8_t* value,
                                           uint16_t* valueLen, uint8_t* tag, uint16_t* tagLen, uint16_t* lenFieldLen) {
    return position_field(cert, len, path, pathLen, valueOffset, nextOffset, value, valueLen, tag, tagLen,
                          lenFieldLen, false);
}

uint16_t ZRM_X509PosGet_FieldInt(const uint8_t* cert, uint16_t len, const int8_t* path,
                                              uint16_t pathLen, uint16_t* valueOffset, uint16_t* nextOffset,
                                              uint8_t* value, uint16_t* valueLen, uint8_t* tag, uint16_t* tagLen,
                                              uint16_t* lenFieldLen) {
    return position_field(cert, len, path, pathLen, valueOffset, nextOffset, value, valueLen, tag, tagLen,
                          lenFieldLen, true);
}

uint16_t ZRM_X509Pos_OnExtension(const uint8_t* cert, uint16_t len, const uint8_t* oid, uint16_t oidLen,
                                              uint8_t* critical, uint16_t* valueOffset, uint16_t* nextOffset,
                                              uint16_t* valueLen) {
    if (oid == nullptr || oidLen == 0 || valueOffset == nullptr || nextOffset == nullptr || valueLen == nullptr)
        return ZRM_REFUSE;
    Element oct;
    uint16_t rc = on_extension(cert, len, oid, oidLen, critical, &oct);
    if (rc != ZRM_OK) return rc;
    *valueOffset = uint16_t(oct.value());
    *nextOffset = oct.end() >= len ? 0 : uint16_t(oct.end());
    *valueLen = oct.valueLen;
    return ZRM_OK;
}

// ---------------------------------------------------------------- basic fields

uint16_t ZRM_X509Get_Version(const uint8_t* cert, uint16_t len, uint8_t* value, uint16_t* valueLen,
                                          uint16_t intFlag) {
    Element e;
    if (!walk(cert, len, std::array<int8_t, 3>{0, 0, 0}, &e)) return ZRM_REFUSE;
    return give_value(cert, e, value, valueLen, intFlag == 1);
}

uint16_t ZRM_X509Get_SNumber(const uint8_t* cert, uint16_t len, uint8_t* value, uint16_t* valueLen,
                                          uint16_t rightAlign, uint16_t intFlag) {
    if (valueLen == nullptr) return ZRM_REFUSE;
    const uint16_t cap = *valueLen;
    Element e;
    if (!walk(cert, len, std::array<int8_t, 2>{0, 1}, &e)) return ZRM_REFUSE;
    uint16_t rc = give_value(cert, e, value, valueLen, intFlag == 1);
    if (rc != ZRM_OK) return rc;
    if (rightAlign && value != nullptr && *valueLen < cap) {
        right_align(value, *valueLen, cap);
        *valueLen = cap;
    }
    return ZRM_OK;
}

uint16_t ZRM_X509Get_SignatureAlgorithmIdentifier(const uint8_t* cert, uint16_t len, uint8_t* value,
                                                               uint16_t* valueLen) {
    Element e;
    if (!walk(cert, len, std::array<int8_t, 3>{0, 2, 0}, &e)) return ZRM_REFUSE;
    return give_value(cert, e, value, valueLen, false);
}

uint16_t ZRM_X509Get_AlgorithmIdentifier(const uint8_t* cert, uint16_t len, uint8_t* value,
                                                      uint16_t* valueLen) {
    Element e;
    if (!walk(cert, len, std::array<int8_t, 2>{1, 0}, &e)) return ZRM_REFUSE;
    return give_value(cert, e, value, valueLen, false);
}

uint16_t ZRM_X509Get_IssuerName_Country(const uint8_t* cert, uint16_t len, uint8_t* value,
                                                     uint16_t* valueLen) {
    return name_attr(cert, len, kPathIssuer, 6, 1, value, valueLen);
}
uint16_t ZRM_X509Get_IssuerName_Organisation(const uint8_t* cert, uint16_t len, uint8_t* value,
                                                          uint16_t* valueLen) {
    return name_attr(cert, len, kPathIssuer, 10, 1, value, valueLen);
}
uint16_t ZRM_X509Get_IssuerName_OU(const uint8_t* cert, uint16_t len, uint8_t* value,
                                                uint16_t* valueLen) {
    return name_attr(cert, len, kPathIssuer, 11, 1, value, valueLen);
}
uint16_t ZRM_X509Get_SubjectName_Country(const uint8_t* cert, uint16_t len, uint8_t* value,
                                                      uint16_t* valueLen) {
    return name_attr(cert, len, kPathSubject, 6, 1, value, valueLen);
}
uint16_t ZRM_X509Get_SubjectName_Organisation(const uint8_t* cert, uint16_t len, uint8_t* value,
                                                           uint16_t* valueLen) {
    return name_attr(cert, len, kPathSubject, 10, 1, value, valueLen);
}
uint16_t ZRM_X509Get_SubjectName_Locality(const uint8_t* cert, uint16_t len, uint8_t* value,
                                                       uint16_t* valueLen) {
    return name_attr(cert, len, kPathSubject, 7, 1, value, valueLen);
}
uint16_t ZRM_X509Get_SubjectName_Surname(const uint8_t* cert, uint16_t len, uint8_t* value,
                                                      uint16_t* valueLen) {
    return name_attr(cert, len, kPathSubject, 4, 1, value, valueLen);
}
uint16_t ZRM_X509Get_SubjectName_GivenName(const uint8_t* cert, uint16_t len, uint8_t* value,
                                                        uint16_t* valueLen) {
    return name_attr(cert, len, kPathSubject, 42, 1, value, valueLen);
}

uint16_t ZRM_X509Get_SubjectName_OU(const uint8_t* cert, uint16_t len, uint8_t* value,
                                                 uint16_t* valueLen) {
    if (has_attr(cert, len, 7)) return ZRM_CONTROLE_INCORRECT;
    return name_attr(cert, len, kPathSubject, 11, 1, value, valueLen);
}

uint16_t ZRM_X509Get_SubjectName_Struct_OU(const uint8_t* cert, uint16_t len, uint8_t* value,
                                                        uint16_t* valueLen) {
    if (!has_attr(cert, len, 7)) return ZRM_CONTROLE_INCORRECT;
    return name_attr(cert, len, kPathSubject, 11, 1, value, valueLen);
}

uint16_t ZRM_X509Get_SubjectName_CN(const uint8_t* cert, uint16_t len, uint8_t* value,
                                                 uint16_t* valueLen) {
    const uint16_t which = has_attr(cert, len, 3, 2) ? 2 : 1;
    return name_attr(cert, len, kPathSubject, 3, which, value, valueLen);
}

uint16_t ZRM_X509Get_SubjectName_Struct_CN(const uint8_t* cert, uint16_t len, uint8_t* value,
                                                        uint16_t* valueLen) {
    if (!has_attr(cert, len, 3, 2)) return ZRM_CONTROLE_INCORRECT;
    return name_attr(cert, len, kPathSubject, 3, 1, value, valueLen);
}

uint16_t ZRM_X509Get_Validity_NotBefore(const uint8_t* cert, uint16_t len, uint8_t* value,
                                                     uint16_t* valueLen) {
    Element e;
    if (!walk(cert, len, std::array<int8_t, 3>{0, 4, 0}, &e)) return ZRM_REFUSE;
    return give_value(cert, e, value, valueLen, false);
}

uint16_t ZRM_X509Get_Validity_NotAfter(const uint8_t* cert, uint16_t len, uint8_t* value,
                                                    uint16_t* valueLen, uint16_t monthFlag) {
    Element e;
    if (!walk(cert, len, std::array<int8_t, 3>{0, 4, 1}, &e)) return ZRM_REFUSE;
    return give_time(cert, e, value, valueLen, monthFlag, 1);
}

// ---------------------------------------------------------------- public key

namespace {
uint16_t give_number(const uint8_t* cert, const Element& e, uint8_t* out, uint16_t* outLen, uint16_t reverse,
                     uint16_t rightAlign) {
    uint32_t from = e.value(), n = e.valueLen;
    if (n >= 2 && cert[from] == 0x00) {
        ++from;
        --n;
    }
    if (outLen == nullptr) return ZRM_OK; // a buffer without a length is skipped
    if (out == nullptr) {
        *outLen = uint16_t(n);
        return ZRM_OK;
    }
    const uint16_t cap = *outLen;
    if (n > cap) return ZRM_REFUSE;
    std::memmove(out, cert + from, n);
    if (reverse == 1) std::reverse(out, out + n);
    *outLen = uint16_t(n);
    if (rightAlign && n < cap) {
        right_align(out, uint16_t(n), cap);
        *outLen = cap;
    }
    return ZRM_OK;
}

// The RSAPublicKey SEQUENCE inside the subjectPublicKey BIT STRING.
bool rsa_public_key(const uint8_t* cert, uint16_t len, Element* seq) {
    Element bits;
    if (!walk(cert, len, std::array<int8_t, 3>{0, 6, 1}, &bits)) return false;
    if (bits.tagLen != 1 || bits.tag[0] != 0x03 || bits.valueLen < 2) return false;
    return describe(cert, bits.value() + 1, bits.end(), seq) && seq->tagLen == 1 && seq->tag[0] == 0x30;
}
} // namespace

uint16_t ZRM_X509Get_SubjectPublicKeyInfo(const uint8_t* cert, uint16_t len, uint8_t* oid,
                                                       uint16_t* oidLen, uint8_t* modulus, uint16_t* modulusLen,
                                                       uint8_t* exponent, uint16_t* exponentLen, uint16_t reverse,
                                                       uint16_t rightAlign) {
    Element alg;
    if (!walk(cert, len, std::array<int8_t, 4>{0, 6, 0, 0}, &alg)) return ZRM_REFUSE;
    if (give_value(cert, alg, oid, oidLen, false) != ZRM_OK) return ZRM_REFUSE;
    Element seq, mod, exp;
    if (!rsa_public_key(cert, len, &seq)) return ZRM_REFUSE;
    if (!describe(cert, seq.value(), seq.end(), &mod) || mod.tagLen != 1 || mod.tag[0] != 0x02) return ZRM_REFUSE;
    uint16_t rc = give_number(cert, mod, modulus, modulusLen, reverse, rightAlign);
    if (rc != ZRM_OK) return rc;
    if (!describe(cert, mod.end(), seq.end(), &exp) || exp.tagLen != 1 || exp.tag[0] != 0x02) return ZRM_REFUSE;
    return give_number(cert, exp, exponent, exponentLen, reverse, rightAlign);
}

uint16_t ZRM_X509Get_SubjectPublicKeyInfo_RSAPublicKey(const uint8_t* cert, uint16_t len,
                                                                    uint16_t* offset, uint16_t* length) {
    if (offset == nullptr || length == nullptr) return ZRM_REFUSE;
    Element seq;
    if (!rsa_public_key(cert, len, &seq)) return ZRM_REFUSE;
    *offset = uint16_t(seq.start);
    *length = uint16_t(seq.end() - seq.start);
    return ZRM_OK;
}

uint16_t ZRM_X509Get_SubjectPublicKeyInfo_AlgoID_Parameter(const uint8_t* cert, uint16_t len,
                                                                        uint8_t* tag, uint16_t* tagLen,
                                                                        uint8_t* value, uint16_t* valueLen) {
    Element e;
    if (!walk(cert, len, std::array<int8_t, 4>{0, 6, 0, 1}, &e)) return ZRM_REFUSE;
    if (tag != nullptr && tagLen != nullptr) {
        if (e.tagLen > *tagLen) return ZRM_REFUSE;
        std::memcpy(tag, e.tag, e.tagLen);
        *tagLen = e.tagLen;
    }
    return give_value(cert, e, value, valueLen, false);
}

// ---------------------------------------------------------------- standard extensions

uint16_t ZRM_X509Get_Extensions_AuthorityKeyId(const uint8_t* cert, uint16_t len, uint8_t* value,
                                                            uint16_t* valueLen) {
    Element seq, first;
    uint16_t rc = ext_inner(cert, len, kAki, nullptr, &seq);
    if (rc != ZRM_OK) return rc;
    if (seq.tag[0] != 0x30 || !describe(cert, seq.value(), seq.end(), &first)) return ZRM_REFUSE;
    return give_value(cert, first, value, valueLen, false);
}

uint16_t ZRM_X509Get_Extensions_SubjectKeyId(const uint8_t* cert, uint16_t len, uint8_t* value,
                                                          uint16_t* valueLen) {
    Element e;
    uint16_t rc = ext_inner(cert, len, kSki, nullptr, &e);
    if (rc != ZRM_OK) return rc;
    return give_value(cert, e, value, valueLen, false);
}

uint16_t ZRM_X509Get_Extensions_KeyUsage(const uint8_t* cert, uint16_t len, uint8_t* bits,
                                                      uint16_t* bitsLen, uint8_t* critical) {
    Element e;
    uint16_t rc = ext_inner(cert, len, kKeyUsage, critical, &e);
    if (rc != ZRM_OK) return rc;
    return give_bits(cert, e, bits, bitsLen);
}

uint16_t ZRM_X509Get_Extensions_ExtKeyUsage(const uint8_t* cert, uint16_t len, uint8_t* value,
                                                         uint16_t* valueLen, uint8_t* critical) {
    Element e;
    uint16_t rc = ext_inner(cert, len, kEku, critical, &e);
    if (rc != ZRM_OK) return rc;
    if (e.tag[0] != 0x30) return ZRM_REFUSE;
    return give_value(cert, e, value, valueLen, false);
}

uint16_t ZRM_X509Get_inTab_Extensions_ExtKeyUsage(const uint8_t* cert, uint16_t len, uint8_t* table,
                                                               uint16_t* count, uint16_t width) {
    if (count == nullptr || table == nullptr || *count == 0 || width == 0) return ZRM_MAUVAIS_PARAMETRE;
    const uint16_t entries = *count;
    std::memset(table, 0, std::size_t(entries) * width);
    Element seq;
    uint16_t rc = ext_inner(cert, len, kEku, nullptr, &seq);
    if (rc != ZRM_OK) return rc;
    if (seq.tag[0] != 0x30) return ZRM_REFUSE;
    uint16_t result = ZRM_OK;
    uint16_t read = 0;
    uint32_t pos = seq.value();
    while (pos < seq.end()) {
        Element oid;
        if (!describe(cert, pos, seq.end(), &oid) || oid.tagLen != 1 || oid.tag[0] != 0x06) return ZRM_REFUSE;
        if (read == entries) { // more OIDs than entries
            *count = uint16_t(entries + 1);
            return ZRM_MAUVAIS_PARAMETRE;
        }
        if (oid.valueLen > width)
            result = 15;
        else
            std::memcpy(table + std::size_t(read) * width, cert + oid.value(), oid.valueLen);
        ++read;
        pos = oid.end();
    }
    *count = read;
    return result;
}

namespace {
uint16_t period_bound(const uint8_t* cert, uint16_t len, int index, uint8_t* value, uint16_t* valueLen,
                      uint16_t monthFlag) {
    Element seq, e;
    uint16_t rc = ext_inner(cert, len, kPkup, nullptr, &seq);
    if (rc != ZRM_OK) return rc;
    if (seq.tag[0] != 0x30 || !describe(cert, seq.value(), seq.end(), &e)) return ZRM_REFUSE;
    if (index == 1 && !describe(cert, e.end(), seq.end(), &e)) return ZRM_REFUSE;
    return give_time(cert, e, value, valueLen, monthFlag, 2);
}
} // namespace

uint16_t ZRM_X509Get_Extensions_PrivateKeyUsagePeriod_NotBefore(const uint8_t* cert, uint16_t len,
                                                                             uint8_t* value, uint16_t* valueLen) {
    return period_bound(cert, len, 0, value, valueLen, 0);
}

uint16_t ZRM_X509Get_Extensions_PrivateKeyUsagePeriod_NotAfter(const uint8_t* cert, uint16_t len,
                                                                            uint8_t* value, uint16_t* valueLen,
                                                                            uint16_t monthFlag) {
    return period_bound(cert, len, 1, value, valueLen, monthFlag);
}

uint16_t ZRM_X509Get_Extensions_CertPolicy_PolicyIdentifier(const uint8_t* cert, uint16_t len,
                                                                         uint8_t* value, uint16_t* valueLen,
                                                                         uint8_t* critical, uint16_t* kind) {
    Element policies, info, id;
    uint16_t rc = ext_inner(cert, len, kPolicies, critical, &policies);
    if (rc != ZRM_OK) return rc;
    if (policies.tag[0] != 0x30 || !describe(cert, policies.value(), policies.end(), &info) || info.tag[0] != 0x30 ||
        !describe(cert, info.value(), info.end(), &id) || id.tagLen != 1 || id.tag[0] != 0x06)
        return ZRM_REFUSE;
    if (kind != nullptr) {
        static constexpr auto kKind1 = kc::issuer_oid(3, 7, 2);
        static constexpr auto kKind0 = kc::issuer_oid(3, 7, 1);
        const uint8_t* p = cert + id.value();
        if (id.valueLen == kKind1.size() && std::memcmp(p, kKind1.data(), kKind1.size()) == 0)
            *kind = 1;
        else if (id.valueLen == kKind0.size() && std::memcmp(p, kKind0.data(), kKind0.size()) == 0)
            *kind = 0;
        else
            return ZRM_REFUSE;
    }
    return give_value(cert, id, value, valueLen, false);
}

uint16_t ZRM_X509Get_Extensions_BasicConstraints(const uint8_t* cert, uint16_t len, uint8_t* ca,
                                                              uint16_t* caLen, uint8_t* pathLen,
                                                              uint16_t* pathLenLen, uint16_t intFlag,
                                                              uint8_t* critical) {
    Element seq, caElem, plElem;
    uint16_t rc = ext_inner(cert, len, kBasic, critical, &seq);
    if (rc != ZRM_OK) return rc;
    if (seq.tag[0] != 0x30 || !describe(cert, seq.value(), seq.end(), &caElem) || caElem.tag[0] != 0x01 ||
        !describe(cert, caElem.end(), seq.end(), &plElem) || plElem.tag[0] != 0x02)
        return ZRM_REFUSE;
    rc = give_value(cert, caElem, ca, caLen, false);
    if (rc != ZRM_OK) return rc;
    return give_value(cert, plElem, pathLen, pathLenLen, intFlag == 1);
}

uint16_t ZRM_X509Get_Extensions_SubAltName_Seq(const uint8_t* cert, uint16_t len, uint16_t* count,
                                                            uint8_t* content, uint16_t* contentLen, uint8_t* first,
                                                            uint16_t* firstLen, uint8_t* firstTag) {
    Element oct;
    uint16_t rc = on_extension(cert, len, kSan, nullptr, &oct);
    if (rc != ZRM_OK) return rc;
    if (contentLen != nullptr && give(cert + oct.value(), oct.valueLen, content, contentLen) != ZRM_OK) return ZRM_REFUSE;
    Element names, name;
    if (!describe(cert, oct.value(), oct.end(), &names) || names.tag[0] != 0x30) return ZRM_REFUSE;
    if (count != nullptr) {
        uint16_t n = 0;
        for (uint32_t pos = names.value(); pos < names.end(); pos = name.end(), ++n)
            if (!describe(cert, pos, names.end(), &name)) return ZRM_REFUSE;
        *count = n;
    }
    if (!describe(cert, names.value(), names.end(), &name)) return ZRM_REFUSE;
    rc = give_value(cert, name, first, firstLen, false);
    if (rc != ZRM_OK) return rc;
    if (firstTag != nullptr) *firstTag = uint8_t(name.tag[0] & 0x1F);
    return ZRM_OK;
}

// ---------------------------------------------------------------- issuer's extensions

namespace {
uint16_t woq_value(const uint8_t* cert, uint16_t len, uint8_t n, uint8_t* value, uint16_t* valueLen, bool integer,
                   uint8_t* critical = nullptr) {
    Element e;
    uint16_t rc = ext_inner(cert, len, woq(n), critical, &e);
    if (rc != ZRM_OK) return rc;
    return give_value(cert, e, value, valueLen, integer);
}
} // namespace

uint16_t ZRM_X509Get_Extensions_WoqCardID(const uint8_t* cert, uint16_t len, uint8_t* value,
                                                       uint16_t* valueLen) {
    return woq_value(cert, len, 3, value, valueLen, false);
}
uint16_t ZRM_X509Get_Extensions_WoqCardCategory(const uint8_t* cert, uint16_t len, uint8_t* value,
                                                             uint16_t* valueLen, uint8_t* critical) {
    return woq_value(cert, len, 5, value, valueLen, false, critical);
}
uint16_t ZRM_X509Get_Extensions_WoqCardType(const uint8_t* cert, uint16_t len, uint8_t* value,
                                                         uint16_t* valueLen, uint16_t intFlag) {
    return woq_value(cert, len, 2, value, valueLen, intFlag == 1);
}
uint16_t ZRM_X509Get_Extensions_WoqProfessionCode(const uint8_t* cert, uint16_t len, uint8_t* value,
                                                               uint16_t* valueLen, uint16_t intFlag) {
    return woq_value(cert, len, 7, value, valueLen, intFlag == 1);
}
uint16_t ZRM_X509Get_Extensions_WoqFutureProfessionCode(const uint8_t* cert, uint16_t len,
                                                                     uint8_t* value, uint16_t* valueLen,
                                                                     uint16_t intFlag) {
    return woq_value(cert, len, 8, value, valueLen, intFlag == 1);
}
uint16_t ZRM_X509Get_Extensions_WoqProfSitCode(const uint8_t* cert, uint16_t len, uint8_t* value,
                                                            uint16_t* valueLen, uint16_t intFlag) {
    return woq_value(cert, len, 6, value, valueLen, intFlag == 1);
}
uint16_t ZRM_X509Get_Extensions_WoqJobCode(const uint8_t* cert, uint16_t len, uint8_t* value,
                                                        uint16_t* valueLen, uint16_t intFlag) {
    return woq_value(cert, len, 1, value, valueLen, intFlag == 1);
}

uint16_t ZRM_X509Get_Extensions_WoqCardModel(const uint8_t* cert, uint16_t len, uint8_t* bits,
                                                          uint16_t* bitsLen) {
    Element e;
    uint16_t rc = ext_inner(cert, len, woq(4), nullptr, &e);
    if (rc != ZRM_OK) return rc;
    return give_bits(cert, e, bits, bitsLen);
}

uint16_t ZRM_X509Get_Extensions_WoqConfPart(const uint8_t* cert, uint16_t len, uint8_t* value,
                                                         uint16_t* valueLen) {
    Element e;
    uint16_t rc = ext_inner(cert, len, woq(9), nullptr, &e);
    if (rc != ZRM_OK) return rc;
    if (e.tagLen != 1 || e.tag[0] != 0x01) return ZRM_CONTROLE_INCORRECT;
    return give_value(cert, e, value, valueLen, false);
}

// ---------------------------------------------------------------- signature

uint16_t ZRM_X509Get_Signature(const uint8_t* cert, uint16_t len, uint8_t* value, uint16_t* valueLen,
                                            uint16_t rightAlign) {
    Element e;
    if (!walk(cert, len, std::array<int8_t, 1>{2}, &e)) return ZRM_REFUSE;
    if (e.valueLen < 1) return ZRM_REFUSE;
    const uint16_t bitsLen = uint16_t(e.valueLen - 1);
    if (valueLen == nullptr) return ZRM_OK;
    if (value != nullptr) {
        const uint16_t cap = *valueLen;
        if (cap < bitsLen) {
            *valueLen = bitsLen;
            return ZRM_REFUSE;
        }
        std::memmove(value, cert + e.value() + 1, bitsLen);
        if (rightAlign && bitsLen < cap) {
            right_align(value, bitsLen, cap);
            *valueLen = cap;
            return ZRM_OK;
        }
    }
    *valueLen = bitsLen;
    return ZRM_OK;
}

// ---------------------------------------------------------------- builders' helpers

namespace {
void set_length(uint8_t* buf, uint16_t length, uint16_t pos, uint16_t* used) {
    if (buf == nullptr || used == nullptr || pos == 0) return;
    uint8_t field[3];
    uint16_t size = 0;
    tlv::len_to_asn1(length, field, &size);
    const uint16_t extra = uint16_t(size - 1);
    if (extra > 0 && pos < *used) std::memmove(buf + pos + extra, buf + pos, std::size_t(*used - pos));
    std::memcpy(buf + pos - 1, field, size);
    if (extra > 0) *used = uint16_t(*used + extra);
}
} // namespace

void ZRM_X509_SetLenWithBufferMove(uint8_t* buf, uint16_t length, uint16_t pos, uint16_t* used) {
    set_length(buf, length, pos, used);
}

uint16_t ZRM_CalculSHA1_RSAPublicKeySeq(const uint8_t* modulus, uint16_t modulusLen,
                                                     const uint8_t* exponent, uint16_t exponentLen, uint8_t* digest,
                                                     uint16_t* digestLen, uint16_t reverse) {
    if (modulus == nullptr || exponent == nullptr || digest == nullptr || digestLen == nullptr) return ZRM_REFUSE;
    // The DER form is built with 16-bit positions: numbers whose RSAPublicKey
    // would not fit 65535 bytes are refused rather than wrapped.
    if (std::size_t(modulusLen) + exponentLen + 16 > 0xFFFF) return ZRM_REFUSE;
    try {
        std::vector<uint8_t> der(std::size_t(modulusLen) + exponentLen + 16);
        std::vector<uint8_t> number;
        uint16_t used = 2; // 30 and a one-byte length place
        der[0] = 0x30;
        auto put_integer = [&](const uint8_t* v, uint16_t n) {
            number.assign(v, v + n);
            if (reverse == 1) std::reverse(number.begin(), number.end());
            der[used++] = 0x02;
            const uint16_t place = ++used; // one-byte length place, content after it
            uint16_t l = n;
            tlv::to_asn1_int(number.data(), der.data() + place, &l);
            used = uint16_t(place + l);
            set_length(der.data(), l, place, &used);
        };
        put_integer(modulus, modulusLen);
        put_integer(exponent, exponentLen);
        set_length(der.data(), uint16_t(used - 2), 2, &used);
        const uint16_t cap = *digestLen;
        *digestLen = 0;
        if (cap != 0 && cap < 20) return ZRM_MAUVAIS_PARAMETRE;
        kc::sha1(der.data(), used, digest);
        *digestLen = 20;
        return ZRM_OK;
    } catch (...) {
        return ZRM_MANQUE_RESSOURCE;
    }
}

uint16_t ZRM_X509_Controle_Extensions(const uint8_t* cert, uint16_t len) {
    const std::array<std::vector<uint8_t>, 17>* list = nullptr;
    try {
        list = &known_extensions(); // built on first use
    } catch (...) {
        return ZRM_MANQUE_RESSOURCE;
    }
    const auto& known = *list;
    for (int k = 0; k <= 127; ++k) {
        Element oid;
        const int8_t path[5] = {0, 7, 0, int8_t(k), 0};
        if (!walk(cert, len, path, 5, &oid)) return ZRM_OK;
        // An identifier longer than 25 bytes is none of the known ones; the
        // extensions after it are checked all the same.
        const uint8_t* p = cert + oid.value();
        bool isKnown = false;
        for (const auto& o : known)
            if (o.size() == oid.valueLen && std::memcmp(o.data(), p, o.size()) == 0) isKnown = true;
        if (isKnown) continue;
        Element second;
        const int8_t path2[5] = {0, 7, 0, int8_t(k), 1};
        if (!walk(cert, len, path2, 5, &second)) return ZRM_REFUSE;
        if (second.tagLen == 1 && second.tag[0] == 0x01 && second.valueLen == 1 && cert[second.value()] == 0xFF)
            return ZRM_CONTROLE_INCORRECT;
    }
    return ZRM_OK;
}
