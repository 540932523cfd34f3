// BER-TLV decoding and searches (tags of up to 3 bytes; lengths of 1 byte,
// 81 xx or 82 xx xx), OID search, and the DER piece writers.
//
// Every read is bounded by the length the caller gives for its buffer and
// every copy by the capacity of the destination: malformed input gives 12.

#include "cardsvc_crypto.h"
#include "tlv_internal.h"
#include "asn1_names.h"

#include <cstring>
#include <vector>

namespace korva::cardsvc::tlv {

namespace {
// Nesting deeper than this is refused as malformed (bounds the recursion).
constexpr int kMaxDepth = 64;

// Walks the elements in order and enters each constructed one before moving to its next sibling,
// so the first match in reading order wins. In 30 05 02 01 07 04 00, a search for 04 enters the 30
// element, passes 02 01 07 and matches at inner offset 3, returned as 5 once the 2 header bytes
// are added.
[[nodiscard]] uint16_t search_at(const uint8_t* buf, uint16_t len, const uint8_t* tag, uint16_t tag_len, uint8_t* value,
                                 uint16_t* value_len, uint16_t* offset, uint16_t* tag_field_len, uint16_t* lf_len,
                                 int depth) {
  if (depth > kMaxDepth) return ZRM_REFUSE;
  uint32_t pos = 0;
  while (pos < len) {
    uint16_t tl = 0, vl = 0, ll = 0;
    uint16_t rc = tag_length(buf + pos, uint16_t(len - pos), &tl);
    if (rc != ZRM_OK) return rc;
    // A tag that uses up the buffer has no length byte after it.
    if (pos + tl >= len) return ZRM_REFUSE;
    rc = value_length(buf + pos + tl, uint16_t(len - pos - tl), &vl, &ll);
    if (rc != ZRM_OK) return rc;
    const uint32_t vstart = pos + tl + ll;
    // The match is on the whole tag field, so tags of different lengths never compare equal.
    if (tl == tag_len && std::memcmp(buf + pos, tag, tag_len) == 0) {
      // With a null value only the position and length are returned, and *value_len need not hold
      // a capacity on entry. find_template depends on this.
      if (value != nullptr) {
        if (vl > *value_len || vstart + vl > len) return ZRM_REFUSE;
        std::memcpy(value, buf + vstart, vl);
      }
      *value_len = vl;
      *offset = uint16_t(pos);
      *tag_field_len = tl;
      *lf_len = ll;
      return ZRM_OK;
    }
    // Bit 0x20 of the first tag byte marks a constructed element, whose value is itself a list of
    // elements.
    if ((buf[pos] & 0x20) != 0 && vl > 0) {
      uint16_t inner_off = 0;
      rc = search_at(buf + vstart, vl, tag, tag_len, value, value_len, &inner_off, tag_field_len, lf_len, depth + 1);
      if (rc == ZRM_OK) {
        *offset = uint16_t(inner_off + vstart);
        return ZRM_OK;
      }
      // Only "not found" lets the walk go on to the next sibling. Malformed content or a short
      // destination ends the whole search, whereas bad data after a match is never looked at.
      if (rc != ZRM_CONTROLE_INCORRECT) return rc;
    }
    // value_length has checked that the value fits, so pos cannot pass len; it grows by at least 2
    // each round, which ends the loop.
    pos = vstart + vl;
  }
  return ZRM_CONTROLE_INCORRECT;
}
}  // namespace

// Gives the size of the tag field, from 1 to 3 bytes. *tag_len is cleared first, so it is 0 after
// a refusal.
uint16_t tag_length(const uint8_t* buf, uint16_t avail, uint16_t* tag_len) {
  if (tag_len == nullptr) return ZRM_REFUSE;
  *tag_len = 0;
  if (buf == nullptr || avail == 0) return ZRM_REFUSE;
  // Five low bits all set announce a longer tag; any other pattern is a complete one-byte tag.
  if ((buf[0] & 0x1F) != 0x1F) {
    *tag_len = 1;
    return ZRM_OK;
  }
  for (uint16_t i = 1;; ++i) {
    // In the following bytes the top bit means that another one comes. 1F 81 01 is a 3-byte tag;
    // 1F 81 81 would need a fourth byte and is refused.
    if (i > 2 || i >= avail) return ZRM_REFUSE;
    if ((buf[i] & 0x80) == 0) {
      *tag_len = uint16_t(i + 1);
      return ZRM_OK;
    }
  }
}

// avail counts from the length field and must cover both the field and the value: 82 01 00 means
// 256 bytes of value after a 3-byte field, so at least 259.
uint16_t value_length(const uint8_t* lf, uint16_t avail, uint16_t* value_len, uint16_t* lf_len) {
  if (lf == nullptr || value_len == nullptr || lf_len == nullptr || avail == 0) return ZRM_REFUSE;
  const uint8_t b = lf[0];
  if (b < 0x80) {
    *value_len = b;
    *lf_len = 1;
  } else if (b == 0x81) {
    if (avail < 2) return ZRM_REFUSE;
    *value_len = lf[1];
    *lf_len = 2;
  } else if (b == 0x82) {
    if (avail < 3) return ZRM_REFUSE;
    *value_len = uint16_t(lf[1] << 8 | lf[2]);
    *lf_len = 3;
  } else {
    // This refuses 80, the indefinite length, and fields of more than two length bytes.
    return ZRM_REFUSE;
  }
  // The sum is made in 32 bits, since 3 + 65535 would wrap in 16. The outputs are already set when
  // this refuses.
  if (uint32_t(*lf_len) + *value_len > avail) return ZRM_REFUSE;
  return ZRM_OK;
}

// Decodes the single element at the start of buf. *tag_len and, when value is given, *value_len
// are capacities on entry and lengths on return. With integer set, 02 02 00 80 gives the value 80
// with length 1.
uint16_t tag_specs(const uint8_t* buf, uint16_t avail, uint8_t* tag, uint16_t* tag_len, uint8_t* value,
                   uint16_t* value_len, uint16_t* value_offset, uint16_t* next_offset, uint16_t* lf_len, bool integer) {
  if (buf == nullptr || tag == nullptr || tag_len == nullptr) return ZRM_REFUSE;
  uint16_t tl = 0;
  uint16_t rc = tag_length(buf, avail, &tl);
  if (rc != ZRM_OK) return rc;
  if (tl > *tag_len) return ZRM_REFUSE;
  std::memcpy(tag, buf, tl);
  *tag_len = tl;
  if (integer && !(tl == 1 && buf[0] == asn1::kInteger)) return ZRM_REFUSE;
  if (tl >= avail) return ZRM_REFUSE;
  uint16_t vl = 0, ll = 0;
  rc = value_length(buf + tl, uint16_t(avail - tl), &vl, &ll);
  // Set before the result is tested, so the caller learns the size of the field even when the
  // value overruns the buffer.
  if (lf_len) *lf_len = ll;
  if (rc != ZRM_OK) return rc;
  uint32_t vstart = uint32_t(tl) + ll;
  uint16_t given = vl;
  uint32_t from = vstart;
  // Drops the one zero byte that keeps a DER integer positive. A value of a single 00 is the
  // number zero and is kept. Only given and from change: value_offset still points at the 00, and
  // next_offset counts the full length.
  if (integer && vl >= 2 && buf[vstart] == 0x00) {
    given = uint16_t(vl - 1);
    from = vstart + 1;
  }
  if (value != nullptr && value_len != nullptr) {
    if (given > *value_len) return ZRM_REFUSE;
    std::memcpy(value, buf + from, given);
    *value_len = given;
  } else if (value == nullptr && value_len != nullptr) {
    *value_len = given;
  }
  if (value_offset) *value_offset = uint16_t(vstart);
  if (next_offset) {
    // 0 says that nothing follows; it cannot be a real offset, as an element takes at least 2
    // bytes.
    uint32_t next = vstart + vl;
    *next_offset = next >= avail ? 0 : uint16_t(next);
  }
  return ZRM_OK;
}

uint16_t search(const uint8_t* buf, uint16_t len, const uint8_t* tag, uint16_t tag_len, uint8_t* value,
                uint16_t* value_len, uint16_t* offset, uint16_t* tag_field_len, uint16_t* lf_len) {
  if (buf == nullptr || tag == nullptr || value_len == nullptr || offset == nullptr || tag_field_len == nullptr ||
      lf_len == nullptr || len == 0 || tag_len == 0)
    return ZRM_REFUSE;
  return search_at(buf, len, tag, tag_len, value, value_len, offset, tag_field_len, lf_len, 0);
}

namespace {
// Locates a template's value: its start and length.
[[nodiscard]] uint16_t find_template(const uint8_t* buf, uint16_t len, const uint8_t* tmpl, uint16_t tmpl_len,
                                     uint32_t* start, uint16_t* vlen) {
  // Only a constructed tag can hold other elements, so a primitive one is refused before any
  // search.
  if (tmpl == nullptr || tmpl_len == 0 || (tmpl[0] & 0x20) == 0) return ZRM_REFUSE;
  uint16_t off = 0, tl = 0, ll = 0, vl = 0;
  uint16_t rc = search(buf, len, tmpl, tmpl_len, nullptr, &vl, &off, &tl, &ll);
  if (rc != ZRM_OK) return rc;
  *start = uint32_t(off) + tl + ll;
  *vlen = vl;
  return ZRM_OK;
}
}  // namespace

// Searches for the tag inside the first element that matches the template only; a later element
// with the same tag is not tried.
uint16_t from_template(const uint8_t* buf, uint16_t len, const uint8_t* tmpl, uint16_t tmpl_len, const uint8_t* tag,
                       uint16_t tag_len, uint8_t* value, uint16_t* value_len, uint16_t* offset, uint16_t* tag_field_len,
                       uint16_t* lf_len) {
  uint32_t start = 0;
  uint16_t vl = 0;
  uint16_t rc = find_template(buf, len, tmpl, tmpl_len, &start, &vl);
  if (rc != ZRM_OK) return rc;
  // An empty template means "not found"; search would answer a zero length with ZRM_REFUSE.
  if (vl == 0) return ZRM_CONTROLE_INCORRECT;
  rc = search(buf + start, vl, tag, tag_len, value, value_len, offset, tag_field_len, lf_len);
  // The inner search counts from the template's value, so its start is added to make the offset
  // relative to buf.
  if (rc == ZRM_OK) *offset = uint16_t(*offset + start);
  return rc;
}

// Finds the given occurrence of an OID, counted from 1, and returns the element that follows it.
// In 30 0A 06 03 55 04 03 13 03 41 42 43, the OID 55 04 03 ends at offset 7, so the tag is 13, the
// value 41 42 43 and *offset 7.
uint16_t oid_specs(const uint8_t* buf, uint16_t len, const uint8_t* oid, uint16_t oid_len, uint8_t* value,
                   uint16_t* value_len, uint16_t* offset, uint16_t* tag_field_len, uint16_t* lf_len,
                   uint16_t occurrence) {
  if (buf == nullptr || oid == nullptr || value_len == nullptr || offset == nullptr || tag_field_len == nullptr ||
      lf_len == nullptr || len == 0 || oid_len == 0)
    return ZRM_REFUSE;
  if (len < 3 || occurrence == 0) return ZRM_CONTROLE_INCORRECT;
  uint32_t pos = 0;
  uint16_t seen = 0;
  for (;;) {
    // Receives each OID met, wanted or not. One longer than 25 bytes does not fit and ends the
    // call with ZRM_REFUSE.
    uint8_t work[25];
    uint16_t wl = sizeof work, off = 0, tl = 0, ll = 0;
    uint16_t rc = search(buf + pos, uint16_t(len - pos), &asn1::kOid, 1, work, &wl, &off, &tl, &ll);
    if (rc != ZRM_OK) return rc;
    const uint32_t after = pos + off + tl + ll + wl;
    // The count is the last operand, so it moves only for an OID that matches.
    if (wl == oid_len && std::memcmp(work, oid, oid_len) == 0 && ++seen == occurrence) {
      // Fewer than 2 bytes cannot hold an element: the OID was found with nothing after it,
      // reported as ZRM_OK with every length 0.
      if (len - after < 2) {
        *offset = 0;
        *tag_field_len = 0;
        *lf_len = 0;
        *value_len = 0;
        return ZRM_OK;
      }
      // tag_length accepts at most 3 bytes, so this always holds the tag.
      uint8_t tag_buf[3];
      uint16_t tag_cap = sizeof tag_buf;
      rc = tag_specs(buf + after, uint16_t(len - after), tag_buf, &tag_cap, value, value_len, nullptr, nullptr, lf_len,
                     false);
      *tag_field_len = tag_cap;
      *offset = uint16_t(after);
      return rc;
    }
    // An OID is primitive, so the byte after it starts another element or ends the buffer. The
    // walk can resume there although it may lie inside a constructed element.
    pos = after;
    if (pos + 3 > len) return ZRM_CONTROLE_INCORRECT;
  }
}

// Writes the shortest form, up to 3 bytes, which field must have room for: 100 gives 64, 200 gives
// 81 C8, 300 gives 82 01 2C.
void len_to_asn1(uint16_t length, uint8_t* field, uint16_t* field_len) {
  if (length < 128) {
    field[0] = uint8_t(length);
    *field_len = 1;
  } else if (length < 256) {
    field[0] = 0x81;
    field[1] = uint8_t(length);
    *field_len = 2;
  } else {
    field[0] = 0x82;
    field[1] = uint8_t(length >> 8);
    field[2] = uint8_t(length);
    *field_len = 3;
  }
}

// Writes the content bytes of an integer, without tag or length. From two bytes up, leading zeros
// go and a 00 is put before a set top bit: 00 00 80 becomes 00 80. With nothing to strip, 80 01
// becomes 00 80 01, so out needs one byte more than *len.
void to_asn1_int(const uint8_t* number, uint8_t* out, uint16_t* len) {
  const uint16_t n = *len;
  if (n == 0) return;
  if (n == 1) {
    out[0] = number[0];
    return;
  }
  uint16_t first = 0;
  while (first < n && number[first] == 0) ++first;
  // A number made only of zeros keeps one 00, because an integer cannot be empty.
  if (first == n) {
    out[0] = 0;
    *len = 1;
    return;
  }
  // out may be the number itself: memmove copes with the overlap.
  const uint16_t kept = uint16_t(n - first);
  const uint16_t pos = (number[first] & 0x80) ? 1 : 0;
  // The move must come before the 00 is written: when out is the number itself, out[0] may still
  // hold its first digit.
  std::memmove(out + pos, number + first, kept);
  if (pos) out[0] = 0x00;
  *len = uint16_t(pos + kept);
}

}  // namespace korva::cardsvc::tlv

namespace tlv = korva::cardsvc::tlv;

uint16_t ZRM_GetTagLength(const uint8_t* buf, uint16_t avail, uint16_t* tag_len) {
  return tlv::tag_length(buf, avail, tag_len);
}

uint16_t ZRM_GetTagValueLength(const uint8_t* len_field, uint16_t avail, uint16_t* value_len, uint16_t* len_field_len) {
  return tlv::value_length(len_field, avail, value_len, len_field_len);
}

uint16_t ZRM_GetTagSpecs(const uint8_t* buf, uint16_t avail, uint8_t* tag, uint16_t* tag_len, uint8_t* value,
                         uint16_t* value_len, uint16_t* value_offset, uint16_t* next_offset, uint16_t* len_field_len) {
  return tlv::tag_specs(buf, avail, tag, tag_len, value, value_len, value_offset, next_offset, len_field_len, false);
}

// Same decoding, but refuses any tag other than INTEGER and drops a leading zero byte from the
// value.
uint16_t ZRM_GetTagIntSpecs(const uint8_t* buf, uint16_t avail, uint8_t* tag, uint16_t* tag_len, uint8_t* value,
                            uint16_t* value_len, uint16_t* value_offset, uint16_t* next_offset,
                            uint16_t* len_field_len) {
  return tlv::tag_specs(buf, avail, tag, tag_len, value, value_len, value_offset, next_offset, len_field_len, true);
}

uint16_t ZRM_SearchGetTagSpecs(const uint8_t* buf, uint16_t len, const uint8_t* tag, uint16_t tag_len, uint8_t* value,
                               uint16_t* value_len, uint16_t* offset, uint16_t* tag_field_len,
                               uint16_t* len_field_len) {
  return tlv::search(buf, len, tag, tag_len, value, value_len, offset, tag_field_len, len_field_len);
}

uint16_t ZRM_SGetTagSpecsFromTemplate(const uint8_t* buf, uint16_t len, const uint8_t* tmpl, uint16_t tmpl_len,
                                      const uint8_t* tag, uint16_t tag_len, uint8_t* value, uint16_t* value_len,
                                      uint16_t* offset, uint16_t* tag_field_len, uint16_t* len_field_len) {
  return tlv::from_template(buf, len, tmpl, tmpl_len, tag, tag_len, value, value_len, offset, tag_field_len,
                            len_field_len);
}

// Returns the nth element with a primitive tag inside a template, at any depth. Each round
// overwrites value and *value_len, so they belong to the wanted occurrence only when the result is
// ZRM_OK.
uint16_t ZRM_SGetXTagNCSpecsFromTemplate(const uint8_t* buf, uint16_t len, const uint8_t* tmpl, uint16_t tmpl_len,
                                         const uint8_t* tag, uint16_t tag_len, uint8_t* value, uint16_t* value_len,
                                         uint16_t* offset, uint16_t* tag_field_len, uint16_t* len_field_len,
                                         uint16_t n) {
  if (tmpl == nullptr || tag == nullptr || tmpl_len == 0 || tag_len == 0 || value_len == nullptr) return ZRM_REFUSE;
  if ((tmpl[0] & 0x20) == 0 || (tag[0] & 0x20) != 0) return ZRM_REFUSE;
  // 0 is taken as the first occurrence, unlike in ZRM_GetXOIDSpecs, where it finds nothing.
  if (n == 0) n = 1;
  uint16_t tl = 0, ll = 0, vl = 0, off = 0;
  uint16_t rc = tlv::search(buf, len, tmpl, tmpl_len, nullptr, &vl, &off, &tl, &ll);
  if (rc != ZRM_OK) return rc;
  const uint32_t start = uint32_t(off) + tl + ll;
  // The end of the template's value bounds each search, so matches further on in buf are not
  // counted.
  const uint32_t end = start + vl;
  // Every occurrence is checked against the caller's capacity.
  const uint16_t capacity = *value_len;
  uint32_t pos = start;
  for (uint16_t k = 1;; ++k) {
    // Without this test, search would get a zero length and answer ZRM_REFUSE instead of "not
    // found".
    if (pos >= end) return ZRM_CONTROLE_INCORRECT;
    uint16_t cap = capacity;
    uint16_t found = 0;
    rc = tlv::search(buf + pos, uint16_t(end - pos), tag, tag_len, value, &cap, &found, tag_field_len, len_field_len);
    if (rc != ZRM_OK) return rc;
    *value_len = cap;
    const uint32_t at = pos + found;
    if (k == n) {
      *offset = uint16_t(at);
      return ZRM_OK;
    }
    // Skips the whole element just found, so the next round cannot match it again.
    pos = at + *tag_field_len + *len_field_len + cap;
  }
}

// Looks in the given template first, then in an A0 element if the template or the tag within it
// was not found. Any other failure is returned at once.
uint16_t ZRM_SGetTagSpecsFromTV(const uint8_t* buf, uint16_t len, const uint8_t* tmpl, uint16_t tmpl_len,
                                const uint8_t* tag, uint16_t tag_len, uint8_t* value, uint16_t* value_len,
                                uint16_t* offset, uint16_t* tag_field_len, uint16_t* len_field_len) {
  const uint16_t capacity = value_len ? *value_len : 0;
  uint16_t rc = tlv::from_template(buf, len, tmpl, tmpl_len, tag, tag_len, value, value_len, offset, tag_field_len,
                                   len_field_len);
  if (rc != ZRM_CONTROLE_INCORRECT) return rc;
  // *value_len serves as both capacity and result, so the second lookup must start again from the
  // caller's figure.
  if (value_len) *value_len = capacity;
  static const uint8_t kA0 = 0xA0;
  return tlv::from_template(buf, len, &kA0, 1, tag, tag_len, value, value_len, offset, tag_field_len, len_field_len);
}

uint16_t ZRM_GetOIDSpecs(const uint8_t* buf, uint16_t len, const uint8_t* oid, uint16_t oid_len, uint8_t* value,
                         uint16_t* value_len, uint16_t* offset, uint16_t* tag_field_len, uint16_t* len_field_len) {
  return tlv::oid_specs(buf, len, oid, oid_len, value, value_len, offset, tag_field_len, len_field_len, 1);
}

// An occurrence of 0 gives ZRM_CONTROLE_INCORRECT once the arguments are accepted.
uint16_t ZRM_GetXOIDSpecs(const uint8_t* buf, uint16_t len, const uint8_t* oid, uint16_t oid_len, uint8_t* value,
                          uint16_t* value_len, uint16_t* offset, uint16_t* tag_field_len, uint16_t* len_field_len,
                          uint16_t occurrence) {
  return tlv::oid_specs(buf, len, oid, oid_len, value, value_len, offset, tag_field_len, len_field_len, occurrence);
}

void ZRM_LenHexToAsn1(uint16_t length, uint8_t* field, uint16_t* field_len) {
  tlv::len_to_asn1(length, field, field_len);
}

void ZRM_ConvTo_ASN1Int(const uint8_t* number, uint8_t* out, uint16_t* len) { tlv::to_asn1_int(number, out, len); }

// Works out the length and unused bit count of a bit string without its trailing zero bits; the
// bytes themselves are not changed. 06 40 00 loses its last byte, and 40 ends in six zero bits, so
// *len is 2 and *unused_bits is 6.
void ZRM_ConvTo_ASN1BitString(uint8_t* value, uint16_t* len, uint8_t* unused_bits) {
  (void)value;
  uint16_t n = *len;
  while (n > 0 && value[n - 1] == 0) --n;
  *len = n;
  // With no bit set, *len is 0 and *unused_bits keeps the caller's value.
  if (n == 0) return;
  uint8_t last = value[n - 1];
  uint8_t bits = 0;
  while ((last & 1) == 0 && bits < 7) {
    last >>= 1;
    ++bits;
  }
  *unused_bits = bits;
}
