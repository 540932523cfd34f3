// BER-TLV decoding, searches and DER writers: the exact examples, and
// truncated structures that must give 12 without reading past the buffer.
#include "crypto_support.h"

#include "cardsvc_crypto.h"

#include <memory>

namespace {

// A copy on the heap with nothing after it, so that any overread is reported.
std::unique_ptr<uint8_t[]> exact(const Bytes& b) {
  auto p = std::make_unique<uint8_t[]>(b.size() ? b.size() : 1);
  std::copy(b.begin(), b.end(), p.get());
  return p;
}

}  // namespace

// A tag goes on after its first byte when the low five bits are all set (9F, 5F), and then for as
// long as bit 8 stays set. 9F 81 01 is thus three bytes long, while 9F 81 81 01 would need four
// and is refused with length 0.
TEST(Tlv, TagAndLengthFields) {
  struct TagCase {
    const char* bytes;
    uint16_t rc;
    uint16_t len;
  };
  for (const TagCase& c : {TagCase{"9F818101", 12, 0}, TagCase{"9F8101", 0, 3}, TagCase{"9F1F", 0, 2},
                           TagCase{"5F20", 0, 2}, TagCase{"30", 0, 1}, TagCase{"9F", 12, 0}, TagCase{"9F81", 12, 0}}) {
    Bytes b = hex(c.bytes);
    auto p = exact(b);
    uint16_t tl = 99;
    EXPECT_EQ(ZRM_GetTagLength(p.get(), uint16_t(b.size()), &tl), c.rc) << c.bytes;
    EXPECT_EQ(tl, c.len) << c.bytes;
  }
  uint16_t tl = 99;
  // The byte is there but the given length is 0, and the length must win. The temporary vector
  // lives until the whole expression ends, so its pointer holds during the call.
  EXPECT_EQ(ZRM_GetTagLength(hex("30").data(), 0, &tl), 12);
  EXPECT_EQ(tl, 0);

  struct LenCase {
    const char* bytes;
    uint16_t rc;
    uint16_t vl;
    uint16_t ll;
  };
  // 81 05 announces five bytes where four follow: the answer is 12, yet value length 5 and field
  // length 2 are still reported. 82 00 03 is accepted although 03 alone would do. 83 announces
  // three length bytes, 80 is the indefinite form, and 81 and 82 01 end inside the field.
  for (const LenCase& c :
       {LenCase{"05AABBCCDDEE", 0, 5, 1}, LenCase{"8105AABBCCDD", 12, 5, 2}, LenCase{"8200 03 AABBCC", 0, 3, 3},
        LenCase{"83010000", 12, 0, 0}, LenCase{"80", 12, 0, 0}, LenCase{"81", 12, 0, 0}, LenCase{"8201", 12, 0, 0}}) {
    Bytes b = hex(c.bytes);
    auto p = exact(b);
    uint16_t vl = 0, ll = 0;
    EXPECT_EQ(ZRM_GetTagValueLength(p.get(), uint16_t(b.size()), &vl, &ll), c.rc) << c.bytes;
    if (c.vl) {
      EXPECT_EQ(vl, c.vl) << c.bytes;
    }
    if (c.ll) {
      EXPECT_EQ(ll, c.ll) << c.bytes;
    }
  }
}

TEST(Tlv, TagSpecsAndIntegers) {
  const Bytes b = hex("8002AABB 8101CC");
  uint8_t tag[3], value[8];
  uint16_t tl = 3, vl = 8, vo = 0, next = 0, ll = 0;
  // tl and vl go in as capacities and come out as lengths, so they are set again before each call.
  // The first element is 80 02 AA BB: its value starts at 2 and the next element at 1 + 1 + 2 = 4.
  ASSERT_EQ(ZRM_GetTagSpecs(b.data(), 7, tag, &tl, value, &vl, &vo, &next, &ll), 0);
  EXPECT_EQ(vl, 2);
  EXPECT_EQ(vo, 2);
  EXPECT_EQ(next, 4);
  tl = 3;
  vl = 8;
  ASSERT_EQ(ZRM_GetTagSpecs(b.data() + 4, 3, tag, &tl, value, &vl, &vo, &next, &ll), 0);
  EXPECT_EQ(next, 0);  // last element of its buffer
  tl = 3;
  vl = 1;
  EXPECT_EQ(ZRM_GetTagSpecs(b.data(), 7, tag, &tl, value, &vl, &vo, &next, &ll), 12);  // value over capacity
  tl = 3;
  vl = 8;
  ASSERT_EQ(ZRM_GetTagSpecs(b.data(), 7, tag, &tl, nullptr, &vl, &vo, &next, &ll), 0);
  EXPECT_EQ(vl, 2);

  const Bytes i1 = hex("0203008001"), i2 = hex("020100"), notInt = hex("0401AA");
  tl = 3;
  vl = 8;
  // The 00 in front of 80 01 is the sign byte, so two bytes are delivered. vo stays 2, the start
  // of the whole content with that 00.
  ASSERT_EQ(ZRM_GetTagIntSpecs(i1.data(), 5, tag, &tl, value, &vl, &vo, &next, &ll), 0);
  EXPECT_EQ(to_hex(value, vl), "8001");
  EXPECT_EQ(vo, 2);
  tl = 3;
  vl = 8;
  ASSERT_EQ(ZRM_GetTagIntSpecs(i2.data(), 3, tag, &tl, value, &vl, &vo, &next, &ll), 0);
  EXPECT_EQ(to_hex(value, vl), "00");
  tl = 3;
  vl = 8;
  EXPECT_EQ(ZRM_GetTagIntSpecs(notInt.data(), 3, tag, &tl, value, &vl, &vo, &next, &ll), 12);
  EXPECT_EQ(tag[0], 0x04);  // copied before the check
}

TEST(Tlv, DepthFirstAndTemplateSearches) {
  // E0 { A0 { 81 01 11 } 82 02 2222 A1 { 85 01 55 85 02 5656 85 01 57 } }
  const Bytes b = hex("E0 15 A0 03 810111 8202 2222 A1 0A 850155 85025656 850157");
  auto p = exact(b);
  const uint8_t t81 = 0x81, t85 = 0x85, tE0 = 0xE0, tA1 = 0xA1, tA0 = 0xA0, t99 = 0x99, t82 = 0x82;
  uint8_t value[8];
  uint16_t vl = 8, off = 0, tfl = 0, lfl = 0;
  ASSERT_EQ(ZRM_SearchGetTagSpecs(p.get(), uint16_t(b.size()), &t81, 1, value, &vl, &off, &tfl, &lfl), 0);
  EXPECT_EQ(off, 4);  // two templates deep, from the start of the outer buffer
  EXPECT_EQ(to_hex(value, vl), "11");
  vl = 8;
  EXPECT_EQ(ZRM_SearchGetTagSpecs(p.get(), uint16_t(b.size()), &t99, 1, value, &vl, &off, &tfl, &lfl), 255);

  vl = 8;
  ASSERT_EQ(ZRM_SGetTagSpecsFromTemplate(p.get(), uint16_t(b.size()), &tA1, 1, &t85, 1, value, &vl, &off, &tfl, &lfl),
            0);
  EXPECT_EQ(off, 13);
  EXPECT_EQ(to_hex(value, vl), "55");
  vl = 8;
  EXPECT_EQ(ZRM_SGetTagSpecsFromTemplate(p.get(), uint16_t(b.size()), &t85, 1, &t85, 1, value, &vl, &off, &tfl, &lfl),
            12);  // template tag not constructed
  vl = 8;
  // 82 is present in E0, but beside A0 and not inside it, so the search must stay within the
  // template.
  EXPECT_EQ(ZRM_SGetTagSpecsFromTemplate(p.get(), uint16_t(b.size()), &tA0, 1, &t82, 1, value, &vl, &off, &tfl, &lfl),
            255);

  struct Nth {
    uint16_t n;
    uint16_t rc;
    const char* value;
    uint16_t off;
  };
  // Offsets count from the outer E0: A1 begins at 11 and its three 85 elements at 13, 16 and 20.
  // Ordinal 0 gives the first of them, and 4 is past the last.
  for (const Nth& c : {Nth{2, 0, "5656", 16}, Nth{4, 255, "", 0}, Nth{0, 0, "55", 13}, Nth{3, 0, "57", 20}}) {
    vl = 8;
    off = 0;
    EXPECT_EQ(ZRM_SGetXTagNCSpecsFromTemplate(p.get(), uint16_t(b.size()), &tA1, 1, &t85, 1, value, &vl, &off, &tfl,
                                              &lfl, c.n),
              c.rc)
        << c.n;
    if (c.rc == 0) {
      EXPECT_EQ(to_hex(value, vl), c.value) << c.n;
      EXPECT_EQ(off, c.off) << c.n;
    }
  }
  vl = 8;
  EXPECT_EQ(
      ZRM_SGetXTagNCSpecsFromTemplate(p.get(), uint16_t(b.size()), &tE0, 1, &tA1, 1, value, &vl, &off, &tfl, &lfl, 1),
      12);  // searched tag constructed

  // FromTV: not in the given template, found in A0.
  vl = 8;
  ASSERT_EQ(ZRM_SGetTagSpecsFromTV(p.get(), uint16_t(b.size()), &tA1, 1, &t81, 1, value, &vl, &off, &tfl, &lfl), 0);
  EXPECT_EQ(to_hex(value, vl), "11");
}

TEST(Tlv, OidSearch) {
  // RDN sequence: C=FR, CN=Dupont, CN=Jean; then an OID ending the buffer.
  const Bytes name =
      hex("30 0B 31 09 30 07 0603550406 1302 4652"
          "31 0F 30 0D 0603550403 1306 4475706F6E74"
          "31 0D 30 0B 0603550403 1304 4A65616E"
          "0603550429");
  auto p = exact(name);
  const uint8_t cn[3] = {0x55, 0x04, 0x03}, c[3] = {0x55, 0x04, 0x06}, end[3] = {0x55, 0x04, 0x29},
                none[3] = {0x55, 0x04, 0x07};
  uint8_t value[16];
  uint16_t vl = 16, off = 0, tfl = 0, lfl = 0;
  // The outer 30 0B covers just the C=FR part, 13 bytes; the two SETs with the common names follow
  // beside it, so later searches must go on past the first element. The tag of FR is at 11, after
  // three two-byte headers and the five-byte OID.
  ASSERT_EQ(ZRM_GetOIDSpecs(p.get(), uint16_t(name.size()), c, 3, value, &vl, &off, &tfl, &lfl), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(value), vl), "FR");
  EXPECT_EQ(off, 11);  // the attribute value's tag
  EXPECT_EQ(name[off], 0x13);
  vl = 16;
  ASSERT_EQ(ZRM_GetXOIDSpecs(p.get(), uint16_t(name.size()), cn, 3, value, &vl, &off, &tfl, &lfl, 2), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(value), vl), "Jean");
  vl = 16;
  EXPECT_EQ(ZRM_GetXOIDSpecs(p.get(), uint16_t(name.size()), cn, 3, value, &vl, &off, &tfl, &lfl, 3), 255);
  // Ordinal 0 finds nothing here, where ZRM_SGetXTagNCSpecsFromTemplate takes it as the first.
  EXPECT_EQ(ZRM_GetXOIDSpecs(p.get(), uint16_t(name.size()), cn, 3, value, &vl, &off, &tfl, &lfl, 0), 255);
  vl = 16;
  EXPECT_EQ(ZRM_GetOIDSpecs(p.get(), uint16_t(name.size()), none, 3, value, &vl, &off, &tfl, &lfl), 255);
  vl = 16;
  ASSERT_EQ(ZRM_GetOIDSpecs(p.get(), uint16_t(name.size()), end, 3, value, &vl, &off, &tfl, &lfl), 0);
  // Nothing follows this OID, which still counts as found. The four values are unsigned, so a sum
  // of 0 means that each is 0.
  EXPECT_EQ(vl + off + tfl + lfl, 0);
  vl = 16;
  EXPECT_EQ(ZRM_GetOIDSpecs(p.get(), 2, end, 3, value, &vl, &off, &tfl, &lfl), 255);
  // An OID content over 25 bytes: 12.
  Bytes longOid = hex("061A");
  // 1A is 26, and 26 bytes really follow, so the refusal comes from the size limit and not from a
  // cut element.
  longOid.resize(longOid.size() + 26, 0x2A);
  auto q = exact(longOid);
  vl = 16;
  EXPECT_EQ(ZRM_GetOIDSpecs(q.get(), uint16_t(longOid.size()), end, 3, value, &vl, &off, &tfl, &lfl), 12);
}

// Every prefix of a well-formed structure, and corrupted lengths: an error
// code, never a read past the given length (checked by the sanitizer).
TEST(Tlv, TruncatedAndCorruptedStructures) {
  const Bytes good = hex("E0 15 A0 03 810111 8202 2222 A1 0A 850155 85025656 850157 0603550403 1301 41");
  const uint8_t t85 = 0x85, tA1 = 0xA1, oid[3] = {0x55, 0x04, 0x03};
  for (std::size_t n = 1; n < good.size(); ++n) {
    Bytes cut(good.begin(), good.begin() + long(n));
    auto p = exact(cut);
    uint8_t value[8];
    uint16_t vl = 8, off, tfl, lfl;
    uint16_t rc = ZRM_SearchGetTagSpecs(p.get(), uint16_t(n), &t85, 1, value, &vl, &off, &tfl, &lfl);
    EXPECT_TRUE(n >= 23 ? rc == 0 : (rc == 12 || rc == 255)) << n;  // the E0 element ends at 23
    vl = 8;
    rc = ZRM_SGetXTagNCSpecsFromTemplate(p.get(), uint16_t(n), &tA1, 1, &t85, 1, value, &vl, &off, &tfl, &lfl, 3);
    EXPECT_TRUE(n >= 23 ? rc == 0 : (rc == 12 || rc == 255)) << n;
    vl = 8;
    rc = ZRM_GetOIDSpecs(p.get(), uint16_t(n), oid, 3, value, &vl, &off, &tfl, &lfl);
    // The call on the exact-size copy is the real check here; the code returned is hardly
    // restricted.
    EXPECT_NE(rc, 0xFFFF);
  }
  for (std::size_t i = 0; i < good.size(); ++i) {
    // As a length byte, 00 gives an empty value, 7F runs past the end of this 31-byte buffer, and
    // 81 and 82 announce one or two more length bytes. The results are not compared, since a
    // changed value byte can leave the structure well formed.
    for (uint8_t v : {0x00, 0x7F, 0x81, 0x82, 0xFF}) {
      Bytes bad = good;
      bad[i] = v;
      auto p = exact(bad);
      uint8_t value[8];
      uint16_t vl = 8, off, tfl, lfl;
      (void)ZRM_SearchGetTagSpecs(p.get(), uint16_t(bad.size()), &t85, 1, value, &vl, &off, &tfl, &lfl);
      vl = 8;
      (void)ZRM_GetOIDSpecs(p.get(), uint16_t(bad.size()), oid, 3, value, &vl, &off, &tfl, &lfl);
    }
  }
  // Deep nesting is refused, not followed without bound.
  Bytes nest;
  for (int i = 0; i < 300; ++i) nest.insert(nest.end(), {0xA0, 0x82, 0x00, 0x00});
  for (int i = 0; i < 300; ++i) {
    // Each four-byte header must span what is left after it: 1196 (04AC) for the outermost of the
    // 1200 bytes, 0 for the innermost. With the lengths right, depth alone is left to refuse, and
    // the answer must be 12 rather than the 255 of a finished search.
    const std::size_t rest = nest.size() - 4 * std::size_t(i) - 4;
    nest[4 * std::size_t(i) + 2] = uint8_t(rest >> 8);
    nest[4 * std::size_t(i) + 3] = uint8_t(rest);
  }
  uint8_t value[4];
  uint16_t vl = 4, off, tfl, lfl;
  EXPECT_EQ(ZRM_SearchGetTagSpecs(nest.data(), uint16_t(nest.size()), &t85, 1, value, &vl, &off, &tfl, &lfl), 12);
}

TEST(Tlv, DerWriters) {
  struct LenCase {
    uint16_t n;
    const char* want;
  };
  // 127 is the last length in the short form and 255 the last that needs one byte after the
  // prefix.
  for (const LenCase& c : {LenCase{127, "7F"}, LenCase{128, "8180"}, LenCase{255, "81FF"}, LenCase{256, "820100"}}) {
    uint8_t f[3];
    uint16_t size = 0;
    ZRM_LenHexToAsn1(c.n, f, &size);
    EXPECT_EQ(to_hex(f, size), c.want);
  }
  struct IntCase {
    const char* in;
    const char* want;
  };
  // Extra leading zeros go, but one 00 stays before a byte with the top bit set: 000080 gives
  // 0080. FF01 gains a 00, so the output can be one byte longer than the input. A single byte is
  // left as it is, 80 included.
  for (const IntCase& c : {IntCase{"000080", "0080"}, IntCase{"0000", "00"}, IntCase{"7F", "7F"}, IntCase{"00", "00"},
                           IntCase{"80", "80"}, IntCase{"00017F", "017F"}, IntCase{"FF01", "00FF01"}}) {
    Bytes in = hex(c.in);
    uint8_t out[8];
    uint16_t len = uint16_t(in.size());
    ZRM_ConvTo_ASN1Int(in.data(), out, &len);
    EXPECT_EQ(to_hex(out, len), c.want) << c.in;
  }
  struct BitCase {
    const char* in;
    uint16_t len;
    uint8_t unused;
  };
  // Trailing zero bytes are dropped, then the zero bits at the end of the last byte kept are
  // counted: 86 is 1000 0110, so 1. Leading zero bytes stay, as in 0001. When all bytes are zero
  // the length is 0 and unused keeps its 99.
  for (const BitCase& c : {BitCase{"8600", 1, 1}, BitCase{"80", 1, 7}, BitCase{"0001", 2, 0}, BitCase{"0000", 0, 99}}) {
    Bytes in = hex(c.in);
    uint16_t len = uint16_t(in.size());
    uint8_t unused = 99;
    ZRM_ConvTo_ASN1BitString(in.data(), &len, &unused);
    EXPECT_EQ(len, c.len) << c.in;
    EXPECT_EQ(unused, c.unused) << c.in;
  }
}
