// Output-zone engine: byte-exact zones built in one block and across tiny
// blocks, walks, padding and recoded lengths.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <commod.h>
#include <korva/position.h>
#include <korva/test_support.h>

#include "zdata.h"

namespace nkl {
namespace {

using Bytes = std::vector<unsigned char>;

Bytes B(std::initializer_list<int> v) {
  Bytes b;
  for (int x : v) b.push_back(static_cast<unsigned char>(x));
  return b;
}
using korva::test::operator+;
Bytes rep(unsigned char c, size_t n) { return Bytes(n, c); }
Bytes txt(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A zero-filled matrix of blocks of the given sizes.
class Matrice {
 public:
  explicit Matrice(std::vector<uint32_t> tailles) : tailles_(std::move(tailles)) {
    for (uint32_t t : tailles_) blocs_.emplace_back(t, 0);
    for (auto& b : blocs_) ptrs_.push_back(b.data());
    m_.sNbZData = static_cast<int16_t>(blocs_.size());
    m_.TZData = ptrs_.data();
    m_.TTailleZone = tailles_.data();
  }
  const T_MatriceZData& m() const { return m_; }
  Bytes tout() const {
    Bytes r;
    for (auto& b : blocs_) r.insert(r.end(), b.begin(), b.end());
    return r;
  }
  // The bytes up to the linear offset of a position.
  Bytes jusqua(const T_PositionMatrice& p) const {
    size_t o = p.szPosDansMatrice;
    for (int i = 0; i < p.usIndiceMatrice; ++i) o += tailles_[i];
    Bytes t = tout();
    return Bytes(t.begin(), t.begin() + static_cast<long>(o));
  }

 private:
  std::vector<uint32_t> tailles_;
  std::vector<Bytes> blocs_;
  std::vector<unsigned char*> ptrs_;
  T_MatriceZData m_;
};

struct Builder {
  Matrice& mat;
  T_PositionMatrice fin{}, grp{}, chp{};
  uint16_t groupe(uint16_t id) { return usMANAddGroupeDataOut(id, mat.m(), fin, grp, chp); }
  uint16_t champ(const Bytes& b, uint32_t attendue = 0, uint8_t type = 0, bool prolonger = false) {
    return usMANAddSegmentDansDataOut(b.data(), static_cast<uint32_t>(b.size()), attendue, type, prolonger, mat.m(),
                                      grp, chp, fin);
  }
};

// A built zone is a zone of the common format: the common module's syntax
// check accepts its bytes.
void syntaxe_ok(Bytes octets) {
  uint16_t zone = 0xFFFF;
  ASSERT_EQ(MC_usInitialiserZoneMemoire(octets.data(), static_cast<uint32_t>(octets.size()), &zone, 1), 0);
  EXPECT_EQ(MC_usControlerSyntaxeZoneMemoire(zone), 0);
  MC_usLibererZoneMemoire(zone);
}

TEST(ZoneEngine, CodedLengthsBothWays) {
  struct Cas {
    uint32_t lg;
    Bytes code;
  } cas[] = {{0, B({0x00})},
             {127, B({0x7F})},
             {128, B({0x81, 0x80})},
             {254, B({0x81, 0xFE})},
             {255, B({0x82, 0x00, 0xFF})},
             {65534, B({0x82, 0xFF, 0xFE})},
             {65535, B({0x83, 0x00, 0xFF, 0xFF})},
             {16777215, B({0x84, 0x00, 0xFF, 0xFF, 0xFF})}};
  for (const auto& c : cas) {
    unsigned char o[5];
    uint8_t n = 0;
    EXPECT_EQ(usMANCodeLongueur(c.lg, o, n), 0);
    EXPECT_EQ(Bytes(o, o + n), c.code) << c.lg;
  }
  // Reading: 0 is length 0 on 0 bytes, 0x80 is 128 on one, 0x85 is malformed,
  // a length running past the data too.
  struct Lu {
    Bytes octets;
    uint16_t statut;
    uint32_t lg;
    uint8_t nb;
  } lus[] = {{B({0x00, 0x05}), 0, 0, 0},
             {B({0x80, 0x00}), 0, 128, 1},
             {B({0x82, 0x01, 0x00}), 0, 256, 3},
             {B({0x85, 0x00}), 0xF810, 0, 0},
             {B({0x82, 0x01}), 0xF810, 0, 0}};
  for (auto& l : lus) {
    Matrice mat({static_cast<uint32_t>(l.octets.size())});
    Bytes& src = l.octets;
    std::copy(src.begin(), src.end(), mat.m().TZData[0]);
    uint32_t lg = 0;
    uint8_t nb = 0;
    EXPECT_EQ(usMANRechercheLgEtNbOctetsDejaCodes(mat.m(), {}, lg, nb), l.statut);
    if (l.statut == 0) {
      EXPECT_EQ(lg, l.lg);
      EXPECT_EQ(nb, l.nb);
    }
  }
}

TEST(ZoneEngine, GroupLengthRecodedWhenItPasses127) {
  Matrice mat({300});
  Builder b{mat};
  ASSERT_EQ(b.groupe(0x0064), 0);
  // No length byte until the first field.
  EXPECT_EQ(mat.jusqua(b.fin), B({0x00, 0x64}));
  ASSERT_EQ(b.champ(rep('a', 126)), 0);  // contents 127: one length byte
  EXPECT_EQ(mat.jusqua(b.fin), B({0x00, 0x64, 0x7F, 0x7E}) + rep('a', 126));
  ASSERT_EQ(b.champ(txt("X")), 0);  // 129: 0x81 0x81, contents shifted by one
  EXPECT_EQ(mat.jusqua(b.fin), B({0x00, 0x64, 0x81, 0x81, 0x7E}) + rep('a', 126) + B({0x01, 'X'}));
  syntaxe_ok(mat.jusqua(b.fin));
}

TEST(ZoneEngine, ExtendingAFieldRecodesFieldAndGroup) {
  Matrice mat({300});
  Builder b{mat};
  ASSERT_EQ(b.groupe(0x0102), 0);
  ASSERT_EQ(b.champ(rep('a', 126)), 0);
  ASSERT_EQ(b.champ(txt("bcd"), 0, 0, true), 0);  // field 126 -> 129, group 127 -> 131
  EXPECT_EQ(mat.jusqua(b.fin), B({0x01, 0x02, 0x81, 0x83, 0x81, 0x81}) + rep('a', 126) + txt("bcd"));
  syntaxe_ok(mat.jusqua(b.fin));
  uint32_t lg = 0;
  T_PositionMatrice p;
  ASSERT_EQ(usMANGetAdresseChamp(0x0102, 1, 1, mat.m(), p, lg), 0);
  EXPECT_EQ(lg, 129u);
  EXPECT_EQ(p.szPosDansMatrice, 6u);
}

TEST(ZoneEngine, PaddingByKind) {
  struct Cas {
    std::string donnee;
    uint32_t attendue;
    uint8_t type;
    std::string ecrit;
  } cas[] = {{"42", 5, kTypeNumerique, "00042"},
             {"AB", 4, kTypeAlphanumerique, "AB  "},
             {"2005", 12, kTypeDate12, "200500000000"},
             {"XY", 2, kTypeAlphanumerique, "XY"}};
  for (const auto& c : cas) {
    Matrice mat({40});
    Builder b{mat};
    ASSERT_EQ(b.groupe(7), 0);
    ASSERT_EQ(b.champ(txt(c.donnee), c.attendue, c.type), 0);
    const auto n = static_cast<int>(c.ecrit.size());
    EXPECT_EQ(mat.jusqua(b.fin), B({0x00, 0x07, n + 1, n}) + txt(c.ecrit)) << c.donnee;
  }
  // A data length above the expected size is refused and writes nothing.
  Matrice mat({40});
  Builder b{mat};
  ASSERT_EQ(b.groupe(7), 0);
  const auto avant = b.fin;
  EXPECT_EQ(b.champ(txt("123456"), 5, kTypeNumerique), 0xFFFF);
  EXPECT_EQ(b.fin.szPosDansMatrice, avant.szPosDansMatrice);
  EXPECT_EQ(mat.tout(), B({0, 7}) + rep(0, 38));
}

// Three groups, one of them twice, used by the walk tests.
Bytes zone_exemple() {
  return B({0x00, 0x0A, 0x06, 0x01, '1', 0x02, 'a', 'b', 0x00}) +  // group 10: "1", "ab", ""
         B({0x00, 0x14, 0x03, 0x02, '0', '7'}) +                   // group 20: "07"
         B({0x00, 0x0A, 0x02, 0x01, '2'});                         // group 10 again: "2"
}

TEST(ZoneEngine, WalksFindGroupsAndFields) {
  const Bytes z = zone_exemple();
  Matrice mat({static_cast<uint32_t>(z.size())});
  std::copy(z.begin(), z.end(), mat.m().TZData[0]);
  T_PositionMatrice p;
  uint32_t lg = 0;
  uint16_t rang = 0;
  ASSERT_EQ(usMANGetAdresseChamp(10, 1, 2, mat.m(), p, lg), 0);
  EXPECT_EQ(p.szPosDansMatrice, 6u);
  EXPECT_EQ(lg, 2u);
  ASSERT_EQ(usMANGetAdresseChamp(10, 1, 3, mat.m(), p, lg), 0);  // a field of length 0
  EXPECT_EQ(lg, 0u);
  ASSERT_EQ(usMANGetAdresseChamp(10, 2, 0, mat.m(), p, lg), 0);  // the group's contents
  EXPECT_EQ(p.szPosDansMatrice, 18u);
  EXPECT_EQ(lg, 2u);
  EXPECT_EQ(usMANGetAdresseChamp(20, 2, 1, mat.m(), p, lg), korva::position(korva::kPosGroupeObligatoire, 20));
  EXPECT_EQ(usMANGetAdresseChamp(99, 1, 1, mat.m(), p, lg), korva::position(korva::kPosGroupeObligatoire, 99));
  // Identifiers past 0xFFF keep the code of a missing group: 0xBFFF.
  EXPECT_EQ(usMANGetAdresseChamp(0x0FFF, 1, 1, mat.m(), p, lg), 0xBFFF);
  EXPECT_EQ(usMANGetAdresseChamp(5000, 1, 1, mat.m(), p, lg), 0xBFFF);
  EXPECT_EQ(usMANGetCompteurGroupe(0xFFFF, 1, mat.m(), p, rang), 0xBFFF);
  EXPECT_EQ(usMANGetAdresseChamp(10, 1, 4, mat.m(), p, lg), 0xFFFF);

  ASSERT_EQ(usMANGetCompteurGroupe(10, 2, mat.m(), p, rang), 0);
  EXPECT_EQ(rang, 3);
  EXPECT_EQ(p.szPosDansMatrice, 15u);
  uint32_t nb = 0;
  EXPECT_EQ(usMANGetNbChampsAvantGroupe(10, 2, mat.m(), nb), 0);
  EXPECT_EQ(nb, 4u);
  ASSERT_EQ(usMANGetPosGroupe(15, 1, mat.m(), p), 0);  // first identifier above 15
  EXPECT_EQ(p.szPosDansMatrice, 9u);
  ASSERT_EQ(usMANGetPosGroupe(30, 1, mat.m(), p), 0);  // none: the end of the groups
  EXPECT_EQ(p.szPosDansMatrice, z.size());

  uint16_t v = 0;
  ASSERT_EQ(usMANGetValeurChampEnUShort(mat.m(), 20, 1, 1, v), 0);
  EXPECT_EQ(v, 7);

  uint16_t id = 0;
  std::vector<uint16_t> ids;
  for (bool premier = true; usMANAvanceDebutGroupeSuivant(mat.m(), premier, p, id) == 0; premier = false)
    ids.push_back(id);
  EXPECT_EQ(ids, (std::vector<uint16_t>{10, 20, 10}));
}

TEST(ZoneEngine, BuildsAcrossTinyBlocks) {
  // The same zone built in one block and in 7-byte blocks is the same bytes.
  const Bytes attendu = B({0x00, 0x0A, 0x0C, 0x03, 'A', 'B', 'C', 0x06, '0', '0', '0', '0', '4', '2', 0x00}) +
                        B({0x00, 0x14, 0x05, 0x04, 'w', 'x', 'y', 'z'});
  for (auto tailles : {std::vector<uint32_t>{40}, std::vector<uint32_t>{7, 7, 7, 7}}) {
    Matrice mat(tailles);
    Builder b{mat};
    ASSERT_EQ(b.groupe(10), 0);
    ASSERT_EQ(b.champ(txt("ABC")), 0);
    ASSERT_EQ(b.champ(txt("42"), 6, kTypeNumerique), 0);
    ASSERT_EQ(b.champ(txt("")), 0);
    ASSERT_EQ(b.groupe(20), 0);
    ASSERT_EQ(b.champ(txt("wx")), 0);
    ASSERT_EQ(b.champ(txt("yz"), 0, 0, true), 0);
    EXPECT_EQ(mat.jusqua(b.fin), attendu);
    syntaxe_ok(mat.jusqua(b.fin));
    T_PositionMatrice p;
    uint32_t lg = 0;
    ASSERT_EQ(usMANGetAdresseChamp(20, 1, 1, mat.m(), p, lg), 0);
    EXPECT_EQ(lg, 4u);
    unsigned char out[4];
    ASSERT_EQ(usMANExtraitDonneesZDataDansSegment(mat.m(), p, 4, out), 0);
    EXPECT_EQ(Bytes(out, out + 4), txt("wxyz"));
  }
}

TEST(ZoneEngine, GroupRecodingShiftsAcrossBlockBoundaries) {
  // 3 blocks of 7 bytes; the group passes 127 bytes of contents only with
  // bigger blocks, so shift directly: the data moves over two boundaries.
  Matrice mat({7, 7, 7});
  const Bytes debut = txt("0123456789ABC");
  std::copy(debut.begin(), debut.begin() + 7, mat.m().TZData[0]);
  std::copy(debut.begin() + 7, debut.end(), mat.m().TZData[1]);
  T_PositionMatrice fin{6, 1};
  ASSERT_EQ(usMANDecalerADroite(mat.m(), T_PositionMatrice{5, 0}, 4, fin), 0);
  EXPECT_EQ(fin.usIndiceMatrice, 2);
  EXPECT_EQ(fin.szPosDansMatrice, 3u);
  EXPECT_EQ(mat.jusqua(fin), txt("01234") + rep(0, 4) + txt("56789ABC"));
  // No room left for 5 more bytes: refused and unchanged.
  const Bytes avant = mat.tout();
  EXPECT_EQ(usMANDecalerADroite(mat.m(), T_PositionMatrice{0, 0}, 5, fin), 0xFFFF);
  EXPECT_EQ(mat.tout(), avant);
  // Exactly the room left: the end lands at the end of the last block.
  ASSERT_EQ(usMANDecalerADroite(mat.m(), T_PositionMatrice{0, 0}, 4, fin), 0);
  EXPECT_EQ(fin.usIndiceMatrice, 2);
  EXPECT_EQ(fin.szPosDansMatrice, 7u);
  EXPECT_EQ(mat.tout(), rep(0, 4) + txt("01234") + rep(0, 4) + txt("56789ABC"));
}

TEST(ZoneEngine, FieldAdderFailsWithoutRoomAndChangesNothing) {
  Matrice mat({5, 5});
  Builder b{mat};
  ASSERT_EQ(b.groupe(1), 0);
  ASSERT_EQ(b.champ(txt("abcd")), 0);  // 00 01 05 04 abcd = 8 bytes
  const Bytes avant = mat.tout();
  EXPECT_EQ(b.champ(txt("xy")), 0xFFFF);
  EXPECT_EQ(mat.tout(), avant);
  EXPECT_EQ(b.champ(txt("x")), 0);
  EXPECT_EQ(mat.tout(), B({0, 1, 7, 4, 'a', 'b', 'c', 'd', 1, 'x'}));
}

TEST(ZoneEngine, InsertIntoAWrittenFieldRecodesIt) {
  // Group 5 with fields "ab" and 126 x 'c'; insert 3 bytes in the middle of
  // field 2: the field goes 126 -> 129 (0x81 0x81) and the group 131 -> 135.
  Matrice mat({7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7});
  Builder b{mat};
  ASSERT_EQ(b.groupe(5), 0);
  ASSERT_EQ(b.champ(txt("ab")), 0);
  ASSERT_EQ(b.champ(rep('c', 126)), 0);
  EXPECT_EQ(mat.jusqua(b.fin), B({0, 5, 0x81, 0x82, 2, 'a', 'b', 0x7E}) + rep('c', 126));
  const Bytes seg = txt("XYZ");
  T_PositionMatrice ins;
  uint32_t lg = 0;
  ASSERT_EQ(usMANGetAdresseChamp(5, 1, 2, mat.m(), ins, lg), 0);
  ASSERT_EQ(usMANAvanceDansZone(mat.m(), ins, 10), 0);
  ASSERT_EQ(usMANInsertSegmentDansDataOut(seg.data(), 3, true, 2, mat.m(), T_PositionMatrice{}, ins, b.fin), 0);
  EXPECT_EQ(mat.jusqua(b.fin),
            B({0, 5, 0x81, 0x86, 2, 'a', 'b', 0x81, 0x81}) + rep('c', 10) + txt("XYZ") + rep('c', 116));
  syntaxe_ok(mat.jusqua(b.fin));
  ASSERT_EQ(usMANGetAdresseChamp(5, 1, 2, mat.m(), ins, lg), 0);
  EXPECT_EQ(lg, 129u);
}

// A zone handed in may code a length in a longer form than needed (82 00 05
// for 5): rewriting it keeps that form, so no stray byte of the old one stays
// in the contents and every walk still finds the fields.
TEST(ZoneEngine, LengthsInALongerFormKeepTheirForm) {
  struct Cas {
    const char* nom;
    Bytes avant;     // group 7 as it stands
    bool prolonger;  // extend field 1, or add a field
    Bytes attendu;
  };
  const Cas cas[] = {
      {"group in three bytes, new field", B({0, 7, 0x82, 0, 3, 2, 'a', 'b'}), false,
       B({0, 7, 0x82, 0, 5, 2, 'a', 'b', 1, 'X'})},
      {"group and field in long forms, field extended", B({0, 7, 0x83, 0, 0, 4, 0x81, 2, 'a', 'b'}), true,
       B({0, 7, 0x83, 0, 0, 5, 0x81, 3, 'a', 'b', 'X'})},
  };
  for (const Cas& c : cas) {
    Matrice mat({40});
    Bytes zone = c.avant;
    T_PositionMatrice grp{2, 0}, fin{static_cast<uint32_t>(zone.size()), 0}, chp{0, 0};
    for (size_t i = 0; i < zone.size(); ++i) mat.m().TZData[0][i] = zone[i];
    // The field's length byte: after the group's coded length.
    chp.szPosDansMatrice = zone[2] > 0x80 ? 2u + 1u + (zone[2] - 0x80u) : 3u;
    const Bytes x = txt("X");
    ASSERT_EQ(usMANAddSegmentDansDataOut(x.data(), 1, 0, 0, c.prolonger, mat.m(), grp, chp, fin), 0) << c.nom;
    EXPECT_EQ(mat.jusqua(fin), c.attendu) << c.nom;
    syntaxe_ok(mat.jusqua(fin));
    uint32_t lg = 0;
    T_PositionMatrice p;
    ASSERT_EQ(usMANGetAdresseChamp(7, 1, c.prolonger ? 1 : 2, mat.m(), p, lg), 0) << c.nom;
    EXPECT_EQ(lg, 1u + (c.prolonger ? 2u : 0u)) << c.nom;
  }
  // Inserting into a field keeps the long forms too.
  Matrice mat({40});
  const Bytes zone = B({0, 7, 0x82, 0, 4, 0x81, 2, 'a', 'b'});
  for (size_t i = 0; i < zone.size(); ++i) mat.m().TZData[0][i] = zone[i];
  T_PositionMatrice fin{static_cast<uint32_t>(zone.size()), 0}, ins{8, 0};
  const Bytes seg = txt("XY");
  ASSERT_EQ(usMANInsertSegmentDansDataOut(seg.data(), 2, true, 1, mat.m(), T_PositionMatrice{}, ins, fin), 0);
  EXPECT_EQ(mat.jusqua(fin), B({0, 7, 0x82, 0, 6, 0x81, 4, 'a', 'X', 'Y', 'b'}));
  syntaxe_ok(mat.jusqua(fin));
}

TEST(ZoneEngine, NumbersTextsAndDates) {
  char buf[16] = "12345";
  uint32_t lg = 5;
  ASSERT_EQ(usMANMontantLec(buf, lg), 0);
  EXPECT_EQ(std::string(buf, lg), "123,45");

  uint8_t largeur = 10;
  ASSERT_EQ(usMANLongEnChaine(buf, 4000000000u, largeur), 0);
  EXPECT_EQ(std::string(buf, largeur), "4000000000");
  largeur = 3;
  EXPECT_EQ(usMANLongEnChaine(buf, 1234, largeur), 0xFFFF);

  char f[8] = "42";
  ASSERT_EQ(usMANFormaterChaine(kTypeNumerique, f, 2, 5), 0);
  EXPECT_EQ(std::string(f, 5), "00042");
  EXPECT_EQ(usMANFormaterChaine(kTypeAlphanumerique, f, 6, 5), 0xFFFF);

  unsigned char r[] = "000";
  uint32_t lr = 3;
  vMANReduireTailleSegmentLocal(r, lr, kTypeNumerique);
  EXPECT_EQ(lr, 1u);
  EXPECT_EQ(r[0], '0');

  unsigned char src[4] = {1, 2, 3, 4}, out[4];
  EXPECT_TRUE(bMANGetSegment(src, 4, 1, 3, out));
  EXPECT_FALSE(bMANGetSegment(src, 4, 2, 3, out));
  EXPECT_FALSE(bMANGetSegment(src, 4, 5, 0, out));

  EXPECT_EQ(usMANIsDate8("20040229"), 0);
  EXPECT_EQ(usMANIsDate8("19000229"), 1);
  EXPECT_EQ(usMANIsDate8("20000229"), 0);
  EXPECT_EQ(usMANIsDate8("2004022A"), 1);
  EXPECT_EQ(usMANIsDate12("200406302359"), 0);
  EXPECT_EQ(usMANIsDate12("200406302360"), 1);
  EXPECT_EQ(usMANIsDate12("200404310000"), 1);
}

}  // namespace
}  // namespace nkl
