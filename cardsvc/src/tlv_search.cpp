// BER-TLV decoding and searches (tags of up to 3 bytes; lengths of 1 byte,
// 81 xx or 82 xx xx), OID search, and the DER piece writers.
//
// Every read is bounded by the length the caller gives for its buffer and
// every copy by the capacity of the destination: malformed input gives 12.

#include "cardsvc_crypto.h"
#include "tlv_internal.h"

#include <cstring>
#include <vector>

namespace korva::cardsvc::tlv {

namespace {
// Nesting deeper than this is refused as malformed (bounds the recursion).
constexpr int kMaxDepth = 64;

uint16_t search_at(const uint8_t* buf, uint16_t len, const uint8_t* tag, uint16_t tagLen, uint8_t* value,
                   uint16_t* valueLen, uint16_t* offset, uint16_t* tagFieldLen, uint16_t* lfLen, int depth) {
    if (depth > kMaxDepth) return ZRM_REFUSE;
    uint32_t pos = 0;
    while (pos < len) {
        uint16_t tl = 0, vl = 0, ll = 0;
        uint16_t rc = tag_length(buf + pos, uint16_t(len - pos), &tl);
        if (rc != ZRM_OK) return rc;
        if (pos + tl >= len) return ZRM_REFUSE;
        rc = value_length(buf + pos + tl, uint16_t(len - pos - tl), &vl, &ll);
        if (rc != ZRM_OK) return rc;
        const uint32_t vstart = pos + tl + ll;
        if (tl == tagLen && std::memcmp(buf + pos, tag, tagLen) == 0) {
            if (value != nullptr) {
                if (vl > *valueLen || vstart + vl > len) return ZRM_REFUSE;
                std::memcpy(value, buf + vstart, vl);
            }
            *valueLen = vl;
            *offset = uint16_t(pos);
            *tagFieldLen = tl;
            *lfLen = ll;
            return ZRM_OK;
        }
        if ((buf[pos] & 0x20) != 0 && vl > 0) {
            uint16_t innerOff = 0;
            rc = search_at(buf + vstart, vl, tag, tagLen, value, valueLen, &innerOff, tagFieldLen, lfLen, depth + 1);
            if (rc == ZRM_OK) {
                *offset = uint16_t(innerOff + vstart);
                return ZRM_OK;
            }
            if (rc != ZRM_CONTROLE_INCORRECT) return rc;
        }
        pos = vstart + vl;
    }
    return ZRM_CONTROLE_INCORRECT;
}
} // namespace

uint16_t tag_length(const uint8_t* buf, uint16_t avail, uint16_t* tagLen) {
    if (tagLen == nullptr) return ZRM_REFUSE;
    *tagLen = 0;
    if (buf == nullptr || avail == 0) return ZRM_REFUSE;
    if ((buf[0] & 0x1F) != 0x1F) {
        *tagLen = 1;
        return ZRM_OK;
    }
    for (uint16_t i = 1;; ++i) {
        if (i > 2 || i >= avail) return ZRM_REFUSE;
        if ((buf[i] & 0x80) == 0) {
            *tagLen = uint16_t(i + 1);
            return ZRM_OK;
        }
    }
}

uint16_t value_length(const uint8_t* lf, uint16_t avail, uint16_t* valueLen, uint16_t* lfLen) {
    if (lf == nullptr || valueLen == nullptr || lfLen == nullptr || avail == 0) return ZRM_REFUSE;
    const uint8_t b = lf[0];
    if (b < 0x80) {
        *valueLen = b;
        *lfLen = 1;
    } else if (b == 0x81) {
        if (avail < 2) return ZRM_REFUSE;
        *valueLen = lf[1];
        *lfLen = 2;
    } else if (b == 0x82) {
        if (avail < 3) return ZRM_REFUSE;
        *valueLen = uint16_t(lf[1] << 8 | lf[2]);
        *lfLen = 3;
    } else {
        return ZRM_REFUSE;
    }
    if (uint32_t(*lfLen) + *valueLen > avail) return ZRM_REFUSE;
    return ZRM_OK;
}

uint16_t tag_specs(const uint8_t* buf, uint16_t avail, uint8_t* tag, uint16_t* tagLen, uint8_t* value,
                   uint16_t* valueLen, uint16_t* valueOffset, uint16_t* nextOffset, uint16_t* lfLen, bool integer) {
    if (buf == nullptr || tag == nullptr || tagLen == nullptr) return ZRM_REFUSE;
    uint16_t tl = 0;
    uint16_t rc = tag_length(buf, avail, &tl);
    if (rc != ZRM_OK) return rc;
    if (tl > *tagLen) return ZRM_REFUSE;
    std::memcpy(tag, buf, tl);
    *tagLen = tl;
    if (integer && !(tl == 1 && buf[0] == 0x02)) return ZRM_REFUSE;
    if (tl >= avail) return ZRM_REFUSE;
    uint16_t vl = 0, ll = 0;
    rc = value_length(buf + tl, uint16_t(avail - tl), &vl, &ll);
    if (lfLen) *lfLen = ll;
    if (rc != ZRM_OK) return rc;
    uint32_t vstart = uint32_t(tl) + ll;
    uint16_t given = vl;
    uint32_t from = vstart;
    if (integer && vl >= 2 && buf[vstart] == 0x00) {
        given = uint16_t(vl - 1);
        from = vstart + 1;
    }
    if (value != nullptr && valueLen != nullptr) {
        if (given > *valueLen) return ZRM_REFUSE;
        std::memcpy(value, buf + from, given);
        *valueLen = given;
    } else if (value == nullptr && valueLen != nullptr) {
        *valueLen = given;
    }
    if (valueOffset) *valueOffset = uint16_t(vstart);
    if (nextOffset) {
        uint32_t next = vstart + vl;
        *nextOffset = next >= avail ? 0 : uint16_t(next);
    }
    return ZRM_OK;
}

uint16_t search(const uint8_t* buf, uint16_t len, const uint8_t* tag, uint16_t tagLen, uint8_t* value,
                uint16_t* valueLen, uint16_t* offset, uint16_t* tagFieldLen, uint16_t* lfLen) {
    if (buf == nullptr || tag == nullptr || valueLen == nullptr || offset == nullptr || tagFieldLen == nullptr ||
        lfLen == nullptr || len == 0 || tagLen == 0)
        return ZRM_REFUSE;
    return search_at(buf, len, tag, tagLen, value, valueLen, offset, tagFieldLen, lfLen, 0);
}

namespace {
// Locates a template's value: its start and length.
uint16_t find_template(const uint8_t* buf, uint16_t len, const uint8_t* tmpl, uint16_t tmplLen, uint32_t* start,
                       uint16_t* vlen) {
    if (tmpl == nullptr || tmplLen == 0 || (tmpl[0] & 0x20) == 0) return ZRM_REFUSE;
    uint16_t off = 0, tl = 0, ll = 0, vl = 0;
    uint16_t rc = search(buf, len, tmpl, tmplLen, nullptr, &vl, &off, &tl, &ll);
    if (rc != ZRM_OK) return rc;
    *start = uint32_t(off) + tl + ll;
    *vlen = vl;
    return ZRM_OK;
}
} // namespace

uint16_t from_template(const uint8_t* buf, uint16_t len, const uint8_t* tmpl, uint16_t tmplLen, const uint8_t* tag,
                       uint16_t tagLen, uint8_t* value, uint16_t* valueLen, uint16_t* offset, uint16_t* tagFieldLen,
                       uint16_t* lfLen) {
    uint32_t start = 0;
    uint16_t vl = 0;
    uint16_t rc = find_template(buf, len, tmpl, tmplLen, &start, &vl);
    if (rc != ZRM_OK) return rc;
    if (vl == 0) return ZRM_CONTROLE_INCORRECT;
    rc = search(buf + start, vl, tag, tagLen, value, valueLen, offset, tagFieldLen, lfLen);
    if (rc == ZRM_OK) *offset = uint16_t(*offset + start);
    return rc;
}

uint16_t oid_specs(const uint8_t* buf, uint16_t len, const uint8_t* oid, uint16_t oidLen, uint8_t* value,
                   uint16_t* valueLen, uint16_t* offset, uint16_t* tagFieldLen, uint16_t* lfLen,
                   uint16_t occurrence) {
    if (buf == nullptr || oid == nullptr || valueLen == nullptr || offset == nullptr || tagFieldLen == nullptr ||
        lfLen == nullptr || len == 0 || oidLen == 0)
        return ZRM_REFUSE;
    if (len < 3 || occurrence == 0) return ZRM_CONTROLE_INCORRECT;
    static const uint8_t kOidTag = 0x06;
    uint32_t pos = 0;
    uint16_t seen = 0;
    for (;;) {
        uint8_t work[25];
        uint16_t wl = sizeof work, off = 0, tl = 0, ll = 0;
        uint16_t rc = search(buf + pos, uint16_t(len - pos), &kOidTag, 1, work, &wl, &off, &tl, &ll);
        if (rc != ZRM_OK) return rc;
        const uint32_t after = pos + off + tl + ll + wl;
        if (wl == oidLen && std::memcmp(work, oid, oidLen) == 0 && ++seen == occurrence) {
            if (len - after < 2) {
                *offset = 0;
                *tagFieldLen = 0;
                *lfLen = 0;
                *valueLen = 0;
                return ZRM_OK;
            }
            uint8_t tagBuf[3];
            uint16_t tagCap = sizeof tagBuf;
            rc = tag_specs(buf + after, uint16_t(len - after), tagBuf, &tagCap, value, valueLen, nullptr, nullptr,
                           lfLen, false);
            *tagFieldLen = tagCap;
            *offset = uint16_t(after);
            return rc;
        }
        pos = after;
        if (pos + 3 > len) return ZRM_CONTROLE_INCORRECT;
    }
}

void len_to_asn1(uint16_t length, uint8_t* field, uint16_t* fieldLen) {
    if (length < 128) {
        field[0] = uint8_t(length);
        *fieldLen = 1;
    } else if (length < 256) {
        field[0] = 0x81;
        field[1] = uint8_t(length);
        *fieldLen = 2;
    } else {
        field[0] = 0x82;
        field[1] = uint8_t(length >> 8);
        field[2] = uint8_t(length);
        *fieldLen = 3;
    }
}

void to_asn1_int(const uint8_t* number, uint8_t* out, uint16_t* len) {
    const uint16_t n = *len;
    if (n == 0) return;
    if (n == 1) {
        out[0] = number[0];
        return;
    }
    uint16_t first = 0;
    while (first < n && number[first] == 0) ++first;
    if (first == n) {
        out[0] = 0;
        *len = 1;
        return;
    }
    // out may be the number itself: memmove copes with the overlap.
    const uint16_t kept = uint16_t(n - first);
    const uint16_t pos = (number[first] & 0x80) ? 1 : 0;
    std::memmove(out + pos, number + first, kept);
    if (pos) out[0] = 0x00;
    *len = uint16_t(pos + kept);
}

} // namespace korva::cardsvc::tlv

namespace tlv = korva::cardsvc::tlv;

uint16_t ZRM_GetTagLength(const uint8_t* buf, uint16_t avail, uint16_t* tagLen) {
    return tlv::tag_length(buf, avail, tagLen);
}

uint16_t ZRM_GetTagValueLength(const uint8_t* lenField, uint16_t avail, uint16_t* valueLen,
                                            uint16_t* lenFieldLen) {
    return tlv::value_length(lenField, avail, valueLen, lenFieldLen);
}

uint16_t ZRM_GetTagSpecs(const uint8_t* buf, uint16_t avail, uint8_t* tag, uint16_t* tagLen,
                                      uint8_t* value, uint16_t* valueLen, uint16_t* valueOffset, uint16_t* nextOffset,
                                      uint16_t* lenFieldLen) {
    return tlv::tag_specs(buf, avail, tag, tagLen, value, valueLen, valueOffset, nextOffset, lenFieldLen, false);
}

uint16_t ZRM_GetTagIntSpecs(const uint8_t* buf, uint16_t avail, uint8_t* tag, uint16_t* tagLen,
                                         uint8_t* value, uint16_t* valueLen, uint16_t* valueOffset,
                                         uint16_t* nextOffset, uint16_t* lenFieldLen) {
    return tlv::tag_specs(buf, avail, tag, tagLen, value, valueLen, valueOffset, nextOffset, lenFieldLen, true);
}

uint16_t ZRM_SearchGetTagSpecs(const uint8_t* buf, uint16_t len, const uint8_t* tag, uint16_t tagLen,
                                            uint8_t* value, uint16_t* valueLen, uint16_t* offset,
                                            uint16_t* tagFieldLen, uint16_t* lenFieldLen) {
    return tlv::search(buf, len, tag, tagLen, value, valueLen, offset, tagFieldLen, lenFieldLen);
}

uint16_t ZRM_SGetTagSpecsFromTemplate(const uint8_t* buf, uint16_t len, const uint8_t* tmpl,
                                                   uint16_t tmplLen, const uint8_t* tag, uint16_t tagLen,
                                                   uint8_t* value, uint16_t* valueLen, uint16_t* offset,
                                                   uint16_t* tagFieldLen, uint16_t* lenFieldLen) {
    return tlv::from_template(buf, len, tmpl, tmplLen, tag, tagLen, value, valueLen, offset, tagFieldLen,
                              lenFieldLen);
}

uint16_t ZRM_SGetXTagNCSpecsFromTemplate(const uint8_t* buf, uint16_t len, const uint8_t* tmpl,
                                                      uint16_t tmplLen, const uint8_t* tag, uint16_t tagLen,
                                                      uint8_t* value, uint16_t* valueLen, uint16_t* offset,
                                                      uint16_t* tagFieldLen, uint16_t* lenFieldLen, uint16_t n) {
    if (tmpl == nullptr || tag == nullptr || tmplLen == 0 || tagLen == 0 || valueLen == nullptr) return ZRM_REFUSE;
    if ((tmpl[0] & 0x20) == 0 || (tag[0] & 0x20) != 0) return ZRM_REFUSE;
    if (n == 0) n = 1;
    uint16_t tl = 0, ll = 0, vl = 0, off = 0;
    uint16_t rc = tlv::search(buf, len, tmpl, tmplLen, nullptr, &vl, &off, &tl, &ll);
    if (rc != ZRM_OK) return rc;
    const uint32_t start = uint32_t(off) + tl + ll;
    const uint32_t end = start + vl;
    // Every occurrence is checked against the caller's capacity.
    const uint16_t capacity = *valueLen;
    uint32_t pos = start;
    for (uint16_t k = 1;; ++k) {
        if (pos >= end) return ZRM_CONTROLE_INCORRECT;
        uint16_t cap = capacity;
        uint16_t found = 0;
        rc = tlv::search(buf + pos, uint16_t(end - pos), tag, tagLen, value, &cap, &found, tagFieldLen, lenFieldLen);
        if (rc != ZRM_OK) return rc;
        *valueLen = cap;
        const uint32_t at = pos + found;
        if (k == n) {
            *offset = uint16_t(at);
            return ZRM_OK;
        }
        pos = at + *tagFieldLen + *lenFieldLen + cap;
    }
}

uint16_t ZRM_SGetTagSpecsFromTV(const uint8_t* buf, uint16_t len, const uint8_t* tmpl, uint16_t tmplLen,
                                             const uint8_t* tag, uint16_t tagLen, uint8_t* value, uint16_t* valueLen,
                                             uint16_t* offset, uint16_t* tagFieldLen, uint16_t* lenFieldLen) {
    const uint16_t capacity = valueLen ? *valueLen : 0;
    uint16_t rc = tlv::from_template(buf, len, tmpl, tmplLen, tag, tagLen, value, valueLen, offset, tagFieldLen,
                                     lenFieldLen);
    if (rc != ZRM_CONTROLE_INCORRECT) return rc;
    if (valueLen) *valueLen = capacity;
    static const uint8_t kA0 = 0xA0;
    return tlv::from_template(buf, len, &kA0, 1, tag, tagLen, value, valueLen, offset, tagFieldLen, lenFieldLen);
}

uint16_t ZRM_GetOIDSpecs(const uint8_t* buf, uint16_t len, const uint8_t* oid, uint16_t oidLen,
                                      uint8_t* value, uint16_t* valueLen, uint16_t* offset, uint16_t* tagFieldLen,
                                      uint16_t* lenFieldLen) {
    return tlv::oid_specs(buf, len, oid, oidLen, value, valueLen, offset, tagFieldLen, lenFieldLen, 1);
}

uint16_t ZRM_GetXOIDSpecs(const uint8_t* buf, uint16_t len, const uint8_t* oid, uint16_t oidLen,
                                       uint8_t* value, uint16_t* valueLen, uint16_t* offset, uint16_t* tagFieldLen,
                                       uint16_t* lenFieldLen, uint16_t occurrence) {
    return tlv::oid_specs(buf, len, oid, oidLen, value, valueLen, offset, tagFieldLen, lenFieldLen, occurrence);
}

void ZRM_LenHexToAsn1(uint16_t length, uint8_t* field, uint16_t* fieldLen) {
    tlv::len_to_asn1(length, field, fieldLen);
}

void ZRM_ConvTo_ASN1Int(const uint8_t* number, uint8_t* out, uint16_t* len) {
    tlv::to_asn1_int(number, out, len);
}

void ZRM_ConvTo_ASN1BitString(uint8_t* value, uint16_t* len, uint8_t* unusedBits) {
    (void)value;
    uint16_t n = *len;
    while (n > 0 && value[n - 1] == 0) --n;
    *len = n;
    if (n == 0) return;
    uint8_t last = value[n - 1];
    uint8_t bits = 0;
    while ((last & 1) == 0 && bits < 7) {
        last >>= 1;
        ++bits;
    }
    *unusedBits = bits;
}
