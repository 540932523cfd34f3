// BER-TLV decoding and searches on outside bytes. Input: one byte of value
// capacity, one byte of shape (bits 0-1 tag length 1-3, bits 2-3 template
// length 1-3, bits 4-7 occurrence), the tag, the template, then the data
// searched. The data and every output sit in buffers of their exact size, so
// that a read or write past them is caught.
#include <cstdint>
#include <cstring>
#include <vector>

#include "cardsvc_crypto.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint16_t cap = data[0];
  const size_t tag_len = (data[1] & 3) ? (data[1] & 3) : 1;
  const size_t tmpl_len = ((data[1] >> 2) & 3) ? ((data[1] >> 2) & 3) : 1;
  const uint16_t n = static_cast<uint16_t>(data[1] >> 4);
  if (size < 2 + tag_len + tmpl_len || size - 2 - tag_len - tmpl_len > 0xFFFF) return 0;
  const std::vector<uint8_t> tag(data + 2, data + 2 + tag_len);
  const std::vector<uint8_t> tmpl(data + 2 + tag_len, data + 2 + tag_len + tmpl_len);
  const std::vector<uint8_t> buf(data + 2 + tag_len + tmpl_len, data + size);
  const uint16_t len = static_cast<uint16_t>(buf.size());
  const uint8_t* b = buf.empty() ? nullptr : buf.data();

  std::vector<uint8_t> value(cap);
  uint8_t* v = value.empty() ? nullptr : value.data();
  uint16_t a = 0, c = 0, d = 0, e = 0, f = 0, vl = cap;
  ZRM_GetTagLength(b, len, &a);
  ZRM_GetTagValueLength(b, len, &a, &c);
  uint8_t t[3];
  a = sizeof t;
  ZRM_GetTagSpecs(b, len, t, &a, v, &vl, &c, &d, &e);
  a = sizeof t;
  vl = cap;
  ZRM_GetTagIntSpecs(b, len, t, &a, v, &vl, &c, &d, &e);
  vl = cap;
  ZRM_SearchGetTagSpecs(b, len, tag.data(), static_cast<uint16_t>(tag_len), v, &vl, &c, &d, &e);
  vl = cap;
  ZRM_SGetTagSpecsFromTemplate(b, len, tmpl.data(), static_cast<uint16_t>(tmpl_len), tag.data(),
                               static_cast<uint16_t>(tag_len), v, &vl, &c, &d, &e);
  vl = cap;
  ZRM_SGetXTagNCSpecsFromTemplate(b, len, tmpl.data(), static_cast<uint16_t>(tmpl_len), tag.data(),
                                  static_cast<uint16_t>(tag_len), v, &vl, &c, &d, &e, n);
  vl = cap;
  ZRM_SGetTagSpecsFromTV(b, len, tmpl.data(), static_cast<uint16_t>(tmpl_len), tag.data(),
                         static_cast<uint16_t>(tag_len), v, &vl, &c, &d, &e);
  // The tag and template bytes taken together as the content of an OID.
  std::vector<uint8_t> oid(tag);
  oid.insert(oid.end(), tmpl.begin(), tmpl.end());
  vl = cap;
  ZRM_GetOIDSpecs(b, len, oid.data(), static_cast<uint16_t>(oid.size()), v, &vl, &c, &d, &e);
  vl = cap;
  ZRM_GetXOIDSpecs(b, len, oid.data(), static_cast<uint16_t>(oid.size()), v, &vl, &c, &d, &e, n);
  if (len > 0) Cal_Lg_Donnees(b, len, static_cast<uint16_t>(cap + 1), tag[0]);
  f = len;
  if (f > 0) {
    std::vector<uint8_t> out(cap);
    MultiCpy(b, &f, cap, out.empty() ? nullptr : out.data());
  }
  return 0;
}
