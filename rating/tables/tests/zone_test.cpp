// Zone module: coded lengths, format check, walking and building.
#include <optional>

#include "support.h"
#include "trqsi.h"

namespace {

// Copies only the bytes in use (ulTailleDonnees), not the whole buffer, which may be far larger:
// 1024 bytes for a zone created with size 0.
Bytes zone_bytes(t_ZONE_TLV& z) { return Bytes(z.pcBuffer, z.pcBuffer + z.ulTailleDonnees); }

// Each case is encoded, compared with literal bytes, then decoded from those same bytes. The
// literals matter at 127: the writer gives it the long form 81 7F, while the group() helper keeps
// one byte for any length below 0x80, so it cannot supply the expected bytes there.
TEST(ZoneLength, WriterBoundsEncodeAndDecodeExactly) {
  struct {
    uint32_t len;
    const char* bytes;
  } cases[] = {{0, "00"},
               {1, "01"},
               {126, "7E"},
               {127, "81 7F"},
               {255, "81 FF"},
               {256, "82 01 00"},
               {65535, "82 FF FF"},
               {65536, "83 01 00 00"},
               {16777215, "83 FF FF FF"},
               {16777216, "84 01 00 00 00"},
               {0xFFFFFFFF, "84 FF FF FF FF"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.len);
    // Five bytes hold the longest form tested, the 0x84 marker and its four length bytes.
    unsigned char out[5] = {};
    uint8_t size = 0;
    vTRQSIzon_TailleLongueur(c.len, &size, out);
    EXPECT_EQ(Bytes(out, out + size), hex(c.bytes));
    // Starts at 1 so that the length 0 case passes only if the decoder really writes the value.
    uint32_t back = 1;
    uint8_t back_size = 0;
    vTRQSIzon_ZoneDecoderLongueur(out, &back, &back_size);
    EXPECT_EQ(back, c.len);
    EXPECT_EQ(back_size, size);
  }
  // A marker announcing more than four length bytes is never read further.
  const unsigned char bad[1] = {0x85};
  // Both outputs start at a non-zero value, so the zeros checked below must come from the call.
  uint32_t len = 7;
  uint8_t size = 7;
  vTRQSIzon_ZoneDecoderLongueur(bad, &len, &size);
  EXPECT_EQ(size, 0);
  EXPECT_EQ(len, 0u);
  // A bare 0x80 is a marker of no length byte: length 0 in one byte (the
  // common module's zones read it as 128).
  const unsigned char bare[1] = {0x80};
  vTRQSIzon_ZoneDecoderLongueur(bare, &len, &size);
  EXPECT_EQ(size, 1);
  EXPECT_EQ(len, 0u);
}

// The group's length covers the field's own length bytes too, so the two cross their bounds at
// different sizes. A field of 126 bytes takes 1 + 126 = 127, hence 81 7F for the group; 255 takes
// 2 + 255 = 257, hence 82 01 01; 256 takes 3 + 256 = 259, hence 82 01 03.
TEST(ZoneLength, FieldsAtTheBoundsRoundTripThroughAZone) {
  struct {
    uint32_t len;
    const char* field_length;
    const char* group_length;
  } cases[] = {
      {126, "7E", "81 7F"}, {127, "81 7F", "81 81"}, {255, "81 FF", "82 01 01"}, {256, "82 01 00", "82 01 03"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.len);
    t_ZONE_TLV z;
    ASSERT_EQ(usTRQSIzon_CreerZone(&z, 0, usTRQSIzon_ReAllouer), 0);
    ASSERT_EQ(usTRQSIzon_AjouterGroupe(&z, 0x1234, 1), 0);
    std::string v(c.len, 'v');
    // Adding the group made it the current one, so its field can be set without a search.
    ASSERT_EQ(usTRQSIzon_ModifierChamp(&z, 1, v.data(), c.len), 0);
    Bytes fl = hex(c.field_length);
    Bytes gl = hex(c.group_length);
    EXPECT_EQ(zone_bytes(z), cat({hex("12 34"), gl, fl, Bytes(v.begin(), v.end())}));
    // The search begins after the current group, so without this rewind the zone's one group would
    // be passed over.
    vTRQSIzon_PositionnerDebutZone(&z);
    uint8_t n = 0;
    ASSERT_TRUE(bTRQSIzon_AtteindreGroupe(&z, 0x1234, &n));
    std::string back(300, '\0');
    uint32_t len = 0;
    ASSERT_TRUE(bTRQSIzon_LireChamp(&z, 1, back.data(), 300, &len));
    EXPECT_EQ(back.substr(0, len), v);
    vTRQSIzon_Liberer(z.pcBuffer);
  }
}

TEST(ZoneFormat, EachFaultIsMalformed) {
  // Each row is meant to break one rule, with enough other bytes for that rule to be reached. In
  // the last row the group holds two bytes, 00 and 01; the second announces one byte of data, the
  // 41, which lies inside the buffer but past the group's end, so only a check against the group's
  // bound refuses it.
  struct {
    const char* name;
    const char* bytes;
  } bad[] = {
      {"256 short header", "00 01"},
      {"257 identifier 0", "00 00 01 00"},
      {"258 group length 0", "00 01 00"},
      {"258 bare 0x80 group length", "00 01 80"},
      {"259 one-byte length past the end", "00 01 05 00 00"},
      {"260 marker above 0x84", "00 01 85 00 00 00 00 01 00"},
      {"260 length bytes past the end", "00 01 82 00"},
      {"261 long form encoding 0", "00 01 81 00"},
      {"262 long form past the end", "00 01 81 05 00"},
      {"513 field past the end", "00 01 02 05 00"},
      {"514 bare 0x80 field", "00 01 01 80"},
      {"515 field marker above 0x84", "00 01 02 85 00"},
      {"516 field long form encoding 0", "00 01 02 81 00"},
      {"517 long field past the end", "00 01 03 81 05 00"},
      {"518 fields beyond the group", "00 01 02 00 01 41 00 01 01 00"},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.name);
    Bytes b = hex(c.bytes);
    EXPECT_EQ(usTRQSIzon_VerifierFormatZone(b.data(), static_cast<uint32_t>(b.size())), 0xF810);
  }
  // The accepted counterpart: a group of one empty field has length 1, not 0, the identifier
  // reaches its 16-bit maximum, and the 200-byte field needs the long form.
  Bytes ok = cat({group(1, {""}), group(2, {"AB", ""}), group(65535, {std::string(200, 'x')})});
  EXPECT_EQ(usTRQSIzon_VerifierFormatZone(ok.data(), static_cast<uint32_t>(ok.size())), 0);
  // A size of zero is a valid zone with no groups, whereas a null pointer is an argument error
  // with its own code, not a malformed zone.
  EXPECT_EQ(usTRQSIzon_VerifierFormatZone(ok.data(), 0), 0);
  EXPECT_EQ(usTRQSIzon_VerifierFormatZone(nullptr, 3), 0xDFE0);
}

TEST(ZoneBuild, GroupsAndFieldsWithGrowingLengths) {
  t_ZONE_TLV z;
  ASSERT_EQ(usTRQSIzon_CreerZone(&z, 0, usTRQSIzon_ReAllouer), 0);
  EXPECT_EQ(z.ulTailleBuffer, 1024u);
  EXPECT_EQ(z.ulTailleDonnees, 0u);
  EXPECT_EQ(Bytes(z.pcBuffer, z.pcBuffer + 1024), Bytes(1024, 0));

  // 126 empty fields: one length byte; 127: 0x81 0x7F.
  ASSERT_EQ(usTRQSIzon_AjouterGroupe(&z, 10, 126), 0);
  ASSERT_EQ(usTRQSIzon_AjouterGroupe(&z, 11, 127), 0);
  EXPECT_EQ(Bytes(z.pcBuffer, z.pcBuffer + 3), hex("00 0A 7E"));
  // The second group starts right after the first: 2 identifier bytes, 1 length byte and 126 empty
  // fields of one zero byte each, so at offset 129.
  EXPECT_EQ(Bytes(z.pcBuffer + 2 + 1 + 126, z.pcBuffer + 2 + 1 + 126 + 4), hex("00 0B 81 7F"));
  vTRQSIzon_Liberer(z.pcBuffer);

  // Field 2 of three empty fields := 200 bytes.
  ASSERT_EQ(usTRQSIzon_CreerZone(&z, 16, usTRQSIzon_ReAllouer), 0);
  ASSERT_EQ(usTRQSIzon_AjouterGroupe(&z, 3, 3), 0);
  EXPECT_EQ(zone_bytes(z), hex("00 03 03 00 00 00"));
  std::string a(200, 'A');
  // The field goes from 1 byte to 2 + 200 = 202, so the group's content is 1 + 202 + 1 = 204, or
  // CC. That no longer fits one length byte, so the group's length also grows by a byte and
  // everything after it moves: 6 + 201 + 1 = 208 bytes in all.
  ASSERT_EQ(usTRQSIzon_ModifierChamp(&z, 2, a.data(), 200), 0);
  EXPECT_EQ(z.ulTailleDonnees, 6u + 202u);
  EXPECT_EQ(zone_bytes(z), cat({hex("00 03 81 CC 00 81 C8"), Bytes(a.begin(), a.end()), hex("00")}));
  // The zone was created with a size of 16, so the buffer had to be reallocated on the way to 208
  // bytes.
  EXPECT_GE(z.ulTailleBuffer, z.ulTailleDonnees);
  // Shrinking back re-encodes both lengths.
  ASSERT_EQ(usTRQSIzon_ModifierChamp(&z, 2, "BC", 2), 0);
  EXPECT_EQ(zone_bytes(z), hex("00 03 05 00 02 42 43 00"));
  // Field 0, a field beyond the group and null data with a length are refused.
  EXPECT_EQ(usTRQSIzon_ModifierChamp(&z, 0, "x", 1), 0xDFE0);
  EXPECT_EQ(usTRQSIzon_ModifierChamp(&z, 4, "x", 1), 0xDFE0);
  EXPECT_EQ(usTRQSIzon_ModifierChamp(&z, 1, nullptr, 1), 0xDFE0);
  EXPECT_EQ(zone_bytes(z), hex("00 03 05 00 02 42 43 00"));

  // A group inserted after the first, then one copied from another zone.
  vTRQSIzon_PositionnerDebutZone(&z);
  uint16_t id;
  uint8_t n;
  ASSERT_TRUE(bTRQSIzon_AvancerGroupeSuivant(&z, &id, &n));
  // The new group goes after the current one and becomes current itself, which is why the next
  // call sets a field of group 4 and not of group 3.
  ASSERT_EQ(usTRQSIzon_AjouterGroupe(&z, 4, 1), 0);
  ASSERT_EQ(usTRQSIzon_ModifierChamp(&z, 1, "Z", 1), 0);
  Bytes src_bytes = group(9, {"q", "rs"});
  t_ZONE_TLV src;
  ASSERT_EQ(usTRQSIzon_ChargerZone(&src, src_bytes.data(), static_cast<int>(src_bytes.size()), LECTURE_SEULE, nullptr),
            0);
  // A freshly loaded zone stands before its first group; one has to be reached before it can be
  // copied.
  EXPECT_EQ(usTRQSIzon_CopierGroupe(&z, &src), 0xDFE0);  // no current group in the source
  ASSERT_TRUE(bTRQSIzon_AvancerGroupeSuivant(&src, &id, &n));
  ASSERT_EQ(usTRQSIzon_CopierGroupe(&z, &src), 0);
  // The copied group is now the current one of the destination, so the field count is that of
  // group 9.
  EXPECT_EQ(z.ucNombreChamp, 2);
  EXPECT_EQ(zone_bytes(z), cat({hex("00 03 05 00 02 42 43 00"), group(4, {"Z"}), src_bytes}));
  void* buf = nullptr;
  int size = 0;
  EXPECT_EQ(usTRQSIzon_ObtenirZone(&z, &buf, nullptr), 0xDFE0);
  ASSERT_EQ(usTRQSIzon_ObtenirZone(&z, &buf, &size), 0);
  EXPECT_EQ(size, static_cast<int>(z.ulTailleDonnees));
  // The buffer handed out is released here, once, through the pointer obtained.
  vTRQSIzon_Liberer(buf);
}

// Stands in for the reallocation function and fails every time, leaving the caller's pointer
// untouched.
uint16_t refuse(void**, int) { return 0xF801; }

TEST(ZoneBuild, RefusalsLeaveTheZoneAsItWas) {
  t_ZONE_TLV z;
  EXPECT_EQ(usTRQSIzon_CreerZone(&z, 0, nullptr), 0xF801);
  EXPECT_EQ(usTRQSIzon_CreerZone(nullptr, 0, usTRQSIzon_ReAllouer), 0xDFE0);
  EXPECT_EQ(usTRQSIzon_CreerZone(&z, 0, refuse), 0xF801);
  // A failed creation leaves a null buffer, so the caller has nothing to release.
  EXPECT_EQ(z.pcBuffer, nullptr);

  // A zone whose growth fails keeps its bytes.
  Bytes raw = group(1, {"abc"});
  Bytes buffer = raw;
  ASSERT_EQ(usTRQSIzon_ChargerZone(&z, buffer.data(), static_cast<int>(buffer.size()), LECTURE_ECRITURE, refuse), 0);
  // The loaded buffer is exactly full with its 7 bytes, so any addition has to call the
  // reallocation function.
  EXPECT_EQ(usTRQSIzon_AjouterGroupe(&z, 2, 1), 0xF801);
  uint16_t id;
  uint8_t n;
  ASSERT_TRUE(bTRQSIzon_AvancerGroupeSuivant(&z, &id, &n));
  EXPECT_EQ(usTRQSIzon_ModifierChamp(&z, 1, "abcdefgh", 8), 0xF801);
  EXPECT_EQ(buffer, raw);
  // The size must not move either: raised before the growth succeeded, it would count bytes that
  // were never written.
  EXPECT_EQ(z.ulTailleDonnees, raw.size());

  // Read-only zones are never written; loading checks its arguments.
  ASSERT_EQ(usTRQSIzon_ChargerZone(&z, buffer.data(), static_cast<int>(buffer.size()), LECTURE_SEULE, nullptr), 0);
  EXPECT_EQ(usTRQSIzon_AjouterGroupe(&z, 2, 1), 0xDFE0);
  EXPECT_EQ(usTRQSIzon_AjouterGroupe(&z, 0, 1), 0xDFE0);
  // Loading refuses a size of zero, although the format check on its own accepts it.
  EXPECT_EQ(usTRQSIzon_ChargerZone(&z, buffer.data(), 0, LECTURE_SEULE, nullptr), 0xDFE0);
  // A writable zone needs a reallocation function from the start; the read-only loads here pass
  // none.
  EXPECT_EQ(usTRQSIzon_ChargerZone(&z, buffer.data(), 3, LECTURE_ECRITURE, nullptr), 0xDFE0);
  EXPECT_EQ(usTRQSIzon_ChargerZone(&z, nullptr, 3, LECTURE_SEULE, nullptr), 0xF803);
  Bytes short_group = hex("00 01 05 00");
  EXPECT_EQ(usTRQSIzon_ChargerZone(&z, short_group.data(), 4, LECTURE_SEULE, nullptr), 0xF810);
  // A load that fails on the format also leaves the zone without a buffer.
  EXPECT_EQ(z.pcBuffer, nullptr);
}

TEST(ZoneBuild, ObtainingAMalformedZoneStillGivesItsBuffer) {
  t_ZONE_TLV z;
  ASSERT_EQ(usTRQSIzon_CreerZone(&z, 0, usTRQSIzon_ReAllouer), 0);
  ASSERT_EQ(usTRQSIzon_AjouterGroupe(&z, 1, 2), 0);
  z.pcBuffer[2] = 0x05;  // the group now claims more than its fields
  void* buf = nullptr;
  int size = 0;
  // The status reports the bad format, yet the pointer and size are still filled in; otherwise the
  // caller could not release the buffer. The five bytes are the identifier, the length and two
  // empty fields.
  EXPECT_EQ(usTRQSIzon_ObtenirZone(&z, &buf, &size), 0xF810);
  EXPECT_EQ(buf, z.pcBuffer);
  EXPECT_EQ(size, 5);
  vTRQSIzon_Liberer(buf);
}

// Identifier 5 appears twice with different field counts, 1 and 2, so the count returned tells
// which of the two groups was reached.
TEST(ZoneWalk, GroupsAndFields) {
  Bytes b = cat({group(5, {"a"}), group(7, {"", "bcd", std::string(130, 'e')}), group(5, {"x", "y"})});
  t_ZONE_TLV z;
  ASSERT_EQ(usTRQSIzon_ChargerZone(&z, b.data(), static_cast<int>(b.size()), LECTURE_SEULE, nullptr), 0);
  uint8_t n = 0;
  ASSERT_TRUE(bTRQSIzon_AtteindreGroupe(&z, 7, &n));
  EXPECT_EQ(n, 3);
  // Ranks count from 1, so the second group has rank 2.
  EXPECT_EQ(z.usRangGroupe, 2);
  char buf[200];
  uint32_t len = 99;
  EXPECT_TRUE(bTRQSIzon_LireChamp(&z, 3, buf, sizeof buf, &len));
  EXPECT_EQ(std::string(buf, len), std::string(130, 'e'));
  EXPECT_TRUE(bTRQSIzon_LireChamp(&z, 2, buf, sizeof buf, &len));  // backwards
  EXPECT_EQ(std::string(buf, len), "bcd");
  EXPECT_TRUE(bTRQSIzon_LireChamp(&z, 1, buf, sizeof buf, &len));
  EXPECT_EQ(len, 0u);
  EXPECT_FALSE(bTRQSIzon_LireChamp(&z, 3, buf, 10, &len));  // too long: its length, nothing copied
  EXPECT_EQ(len, 130u);
  EXPECT_FALSE(bTRQSIzon_LireChamp(&z, 4, buf, sizeof buf, &len));
  EXPECT_EQ(len, 0u);
  EXPECT_FALSE(bTRQSIzon_LireChamp(&z, 0, buf, sizeof buf, &len));

  // The search starts after the current group and never wraps.
  t_ZONE_TLV saved;
  // The copy keeps its own position at group 7 while z moves on, so both can be searched
  // separately below.
  vTRQSIzon_DupliquerContexte(&saved, &z);
  ASSERT_TRUE(bTRQSIzon_AtteindreGroupe(&z, 5, &n));
  EXPECT_EQ(n, 2);
  EXPECT_TRUE(bTRQSIzon_EstDernierGroupe(&z));
  // The current group is the last, so the search fails even though the first group has this
  // identifier.
  EXPECT_FALSE(bTRQSIzon_AtteindreGroupe(&z, 5, &n));
  EXPECT_FALSE(bTRQSIzon_AtteindreGroupe(&saved, 6, &n));
  EXPECT_EQ(saved.usIdentifiantGroupe, 7);  // unchanged by the miss
  EXPECT_FALSE(bTRQSIzon_AtteindreGroupe(&saved, 0, &n));
  vTRQSIzon_PositionnerDebutZone(&z);
  uint16_t id;
  ASSERT_TRUE(bTRQSIzon_AvancerGroupeSuivant(&z, &id, &n));
  EXPECT_EQ(id, 5);
  EXPECT_EQ(n, 1);
}

}  // namespace

namespace {

// An independent reading of the zone format: the groups (identifier and
// fields) of a well-formed buffer, nothing for a malformed one.
struct GroupeLu {
  uint16_t id;
  // Field n is at index n - 1; empty fields are kept as empty strings so that the numbering holds.
  std::vector<std::string> champs;
};
// An empty buffer gives an empty list, which is a valid result; only a malformed buffer gives no
// value.
std::optional<std::vector<GroupeLu>> lire_zone(const Bytes& b) {
  // A coded length at p: its value and size; nothing when malformed (bare
  // 0x80, marker above 0x84, bytes past the end, a long form encoding 0).
  auto longueur = [&](size_t p, uint64_t& v, size_t& taille) {
    if (p >= b.size()) return false;
    if (b[p] < 0x80) {
      v = b[p];
      taille = 1;
      return true;
    }
    const size_t n = b[p] & 0x7F;
    // The marker's low seven bits give the number of length bytes, and the bound is checked before
    // any of them is read.
    if (n == 0 || n > 4 || p + 1 + n > b.size()) return false;
    v = 0;
    // The high byte comes first: 82 01 03 gives 1 * 256 + 3 = 259.
    for (size_t i = 0; i < n; ++i) v = v << 8 | b[p + 1 + i];
    taille = n + 1;
    return v != 0;
  };
  std::vector<GroupeLu> groupes;
  size_t p = 0;
  while (p < b.size()) {
    if (b.size() - p < 3) return std::nullopt;
    GroupeLu g{static_cast<uint16_t>(b[p] << 8 | b[p + 1]), {}};
    uint64_t lg = 0;
    size_t tl = 0;
    // The order counts: lg and tl are set by longueur, so they may be tested only after it
    // succeeds. The 64-bit sum cannot wrap even with the largest four-byte length.
    if (g.id == 0 || !longueur(p + 2, lg, tl) || lg == 0 || p + 2 + tl + lg > b.size()) return std::nullopt;
    const size_t fin = p + 2 + tl + lg;
    // There is no step in the loop header; each field advances q by at least its one length byte,
    // so the loop ends.
    for (size_t q = p + 2 + tl; q < fin;) {
      uint64_t lc = 0;
      size_t tc = 0;
      if (b[q] == 0) {
        lc = 0;
        tc = 1;
      } else if (!longueur(q, lc, tc)) {
        return std::nullopt;
      }
      // A field is held to its group's end, not the buffer's, so it cannot borrow bytes from the
      // next group.
      if (q + tc + lc > fin) return std::nullopt;
      g.champs.emplace_back(b.begin() + static_cast<std::ptrdiff_t>(q + tc),
                            b.begin() + static_cast<std::ptrdiff_t>(q + tc + lc));
      q += tc + lc;
    }
    groupes.push_back(std::move(g));
    p = fin;
  }
  return groupes;
}

// Every byte of a zone altered in turn: the format check accepts exactly the
// well-formed buffers, and the walkers read those as they are.
TEST(ZoneFormat, EveryAlteredByteIsWalkedSafely) {
  // Mixes short and long length forms, an empty field and an identifier using both bytes, so that
  // the alterations strike each kind of byte.
  const Bytes base = cat({group(1, {"a", ""}), group(300, {std::string(130, 'b'), "cd"}), group(2, {"e"})});
  size_t acceptees = 0, refusees = 0;
  for (size_t at = 0; at < base.size(); ++at) {
    // The inverted value always differs from the original. The others act mostly as lengths: a
    // marker with no length bytes, a marker of four and a length of 1. Where the byte already held
    // one of them the zone is unchanged and must be accepted.
    for (unsigned char v : {static_cast<unsigned char>(base[at] ^ 0xFF), static_cast<unsigned char>(0x80),
                            static_cast<unsigned char>(0x84), static_cast<unsigned char>(0x01)}) {
      SCOPED_TRACE(testing::Message() << "byte " << at << " = " << unsigned{v});
      Bytes b = base;
      b[at] = v;
      const auto attendu = lire_zone(b);
      t_ZONE_TLV z;
      const uint16_t cr = usTRQSIzon_ChargerZone(&z, b.data(), static_cast<int>(b.size()), LECTURE_SEULE, nullptr);
      // The independent reader decides the expected status, so a disagreement in either direction
      // fails.
      ASSERT_EQ(cr, attendu ? 0 : 0xF810);
      if (cr) {
        ++refusees;
        continue;
      }
      ++acceptees;
      std::vector<GroupeLu> lus;
      uint16_t id;
      uint8_t n;
      // Longer than the whole altered zone, so no accepted field can fail for lack of room.
      char buf[256];
      uint32_t len;
      while (bTRQSIzon_AvancerGroupeSuivant(&z, &id, &n)) {
        GroupeLu g{id, std::vector<std::string>(n)};
        // Reads from the last field to the first, so each read has to go back within the group.
        // The unsigned counter stops at 0 and does not wrap.
        for (uint8_t f = n; f >= 1; --f) {
          ASSERT_TRUE(bTRQSIzon_LireChamp(&z, f, buf, sizeof buf, &len));
          g.champs[f - 1].assign(buf, len);
        }
        lus.push_back(std::move(g));
      }
      // Must stop the test on a mismatch, since the loop below indexes both lists by the size of
      // the first.
      ASSERT_EQ(lus.size(), attendu->size());
      for (size_t i = 0; i < lus.size(); ++i) {
        EXPECT_EQ(lus[i].id, (*attendu)[i].id);
        EXPECT_EQ(lus[i].champs, (*attendu)[i].champs);
      }
    }
  }
  // Both outcomes are met.
  EXPECT_GT(acceptees, 0u);
  // Without both counts, a sweep that met only one outcome would pass while leaving the other
  // branch untried.
  EXPECT_GT(refusees, 0u);
}

}  // namespace
