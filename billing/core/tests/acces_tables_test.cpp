// The named getters of the rule tables over rows written by hand in the
// fixture (tablebin.nkl.txt): each expected value is the field the table's
// record puts at that place, so a getter reading the wrong column or the wrong
// owned row fails here.
#include <gtest/gtest.h>

#include <korva/position.h>

#include <string>

#include "acces_tables.h"
#include "catalogue.h"
#include "installation.h"
#include "tables.h"

namespace nkl {
namespace {

using nkltest::Installation;

// Each test gets its own installation, but the loaded tables and the row last read stay in the
// library between calls. Several getters take only ranks and work on what the previous call
// selected, so the order of the calls inside a test is part of what it checks.
class AccesTables : public ::testing::Test {
 protected:
  // The rows go into the source text, the binary is then built from it, and only then are the
  // tables loaded; a row added after the load would not be seen. A failed assertion here skips the
  // test body.
  void SetUp() override {
    // Two file-report checks, one per table.
    const std::string src = nkltest::remplacer(
        inst.source("tablebin.nkl"), "table 321\ntable 322\n",
        "table 321\nu16:1000 u8:2 u8:3 u8:4 u16:1100 u8:5 u8:1\nu16:1001 u8:1 u8:1 u8:1 u16:1 u8:1 u8:1\n"
        "table 322\nu16:2000 u8:6 u8:7 u8:8 u16:2100 u8:9 u8:3\n");
    ASSERT_TRUE(inst.fabriquer("tablebin.nkl", src));
    VersionsPdT v;
    v.reinitialiser();
    ASSERT_EQ(usGTChargerTables(inst.tables().c_str(), v), 0);
  }
  // Also runs when SetUp stopped before the load, so the status is not asserted.
  void TearDown() override { static_cast<void>(usGTSupprTables()); }
  Installation inst;
};

TEST_F(AccesTables, ReaderAnswerLayouts) {
  uint16_t taille = 0;
  ASSERT_EQ(usGTGetTailleMsg(43, taille), 0);
  EXPECT_EQ(taille, 122);
  EXPECT_EQ(usGTGetTailleMsg(99, taille), 1);

  // Function 20: a fixed super-group (group 201) then situations (group 202).
  uint8_t nb = 0, occL = 0, occS = 0;
  // The rank comes first, the function second. This call also selects the super-group in which the
  // group and field getters below count their ranks.
  ASSERT_EQ(usGTGetLectSuperGroupe(1, 20, nb, occL, occS), 0);
  EXPECT_EQ(nb, 1);
  EXPECT_EQ(occL, 1);
  ASSERT_EQ(usGTGetLectSuperGroupe(2, 20, nb, occL, occS), 0);
  EXPECT_EQ(occL, 16);
  EXPECT_EQ(occS, 16);
  uint16_t id = 0, lg = 0;
  uint8_t genre = 0, nbChamps = 0;
  // No function number is passed: the group is the first of the super-group just selected, hence
  // 202 and not 201.
  ASSERT_EQ(usGTGetLectGroupe(1, id, genre, nbChamps), 0);
  EXPECT_EQ(id, 202);
  EXPECT_EQ(nbChamps, 4);
  EXPECT_EQ(usGTGetLectGroupe(2, id, genre, nbChamps), 0xFFFF);  // one group only
  ASSERT_EQ(usGTGetLectTypeLg(1, 4, lg, genre), 0);              // fourth field of 202: rows 4..7 of 505
  EXPECT_EQ(lg, 20);
  EXPECT_EQ(genre, 3);
  // Group 202 owns four rows, 4 to 7, so rank 5 would fall on row 8, which belongs to another
  // group.
  EXPECT_EQ(usGTGetLectTypeLg(1, 5, lg, genre), 0xFFFF);
  // The same call returned 0 above. Rank 1 finds the function's first row, while rank 2 takes the
  // row after the last one read, so repeating it moves on.
  EXPECT_EQ(usGTGetLectSuperGroupe(2, 20, nb, occL, occS), 1);  // the next row is function 30's

  // Function 13: group 60 (serial, type, application count), then group 61
  // whose one field has four sub-fields repeated up to 8 times.
  ASSERT_EQ(usGTGetLectSuperGroupe(1, 13, nb, occL, occS), 0);
  uint8_t nbSs = 0, occMax = 0;
  uint16_t idPeriode = 0;
  // The group is given by its rank here, so no usGTGetLectGroupe call is needed after the
  // super-group is selected.
  ASSERT_EQ(usGTGetChampCfg(1, 3, lg, genre, nbSs, occMax, idPeriode), 0);
  EXPECT_EQ(lg, 2);
  EXPECT_EQ(genre, 7);
  ASSERT_EQ(usGTGetLectSuperGroupe(2, 13, nb, occL, occS), 0);
  ASSERT_EQ(usGTGetLectGroupe(1, id, genre, nbChamps), 0);
  EXPECT_EQ(id, 61);
  // The ranks (1, 1) now lead to group 61, because the super-group selected has changed.
  ASSERT_EQ(usGTGetChampCfg(1, 1, lg, genre, nbSs, occMax, idPeriode), 0);
  EXPECT_EQ(nbSs, 4);
  EXPECT_EQ(occMax, 8);
  ASSERT_EQ(usGTGetSousChampCfg(1, 1, 3, lg, genre), 0);
  EXPECT_EQ(lg, 12);
  EXPECT_EQ(genre, 5);
  EXPECT_EQ(usGTGetSousChampCfg(1, 1, 5, lg, genre), 0xFFFF);

  std::vector<SuperGroupeLect> d;
  ASSERT_EQ(usGTLireDisposition(42, d), 0);
  // Fatal checks on the sizes, since the lines below index the vectors.
  ASSERT_EQ(d.size(), 1u);
  ASSERT_EQ(d[0].groupes.size(), 1u);
  EXPECT_EQ(d[0].groupes[0].id, 66);
  ASSERT_EQ(d[0].groupes[0].champs.size(), 2u);  // rows 7 and 8 of table 503
  EXPECT_EQ(d[0].groupes[0].champs[1].lg, 4);
  EXPECT_EQ(d[0].groupes[0].champs[1].genre, 1);
}

TEST_F(AccesTables, RequestsAndInputGroups) {
  std::array<uint8_t, 5> entete{};
  ASSERT_EQ(usGTGetEnteteMessage(13, entete), 0);
  EXPECT_EQ(entete, (std::array<uint8_t, 5>{3, 1, 13, 13, 0}));
  EXPECT_EQ(usGTGetEnteteMessage(14, entete), 1);

  // Table 100: groups 100, 110 and 120 of function 4, maximum occurrences 1, 0, 0.
  uint16_t id = 0;
  uint8_t octet = 0;
  ASSERT_EQ(usGTGetIdGroupeEntree(1, 4, id, octet), 0);
  EXPECT_EQ(id, 100);
  EXPECT_EQ(octet, 1);
  ASSERT_EQ(usGTGetIdGroupeEntree(2, 4, id, octet), 0);
  EXPECT_EQ(id, 110);
  // Zones are a two-byte group number, a length, then fields with their own length: 00 6E is 110,
  // 02 the bytes that follow, 01 41 a one-byte field. 00 78 00 is group 120 with nothing in it,
  // which counts as absent, and 00 C8 is 200, not a group of function 4. One group present is
  // enough; otherwise the status names 120, the last of the function's groups.
  struct Cas {
    const char* nom;
    korva::test::Bytes zone;
    uint16_t statut;
  } cas[] = {
      {"groupe 110 present", korva::test::hex("00 6E 02 01 41"), 0},
      {"groupe 120 vide", korva::test::hex("00 78 00"), korva::position(korva::kPosGroupeObligatoire, 120)},
      {"aucun groupe de la fonction", korva::test::hex("00 C8 02 01 41"),
       korva::position(korva::kPosGroupeObligatoire, 120)},
  };
  for (auto& c : cas) {
    unsigned char* b[] = {c.zone.data()};
    uint32_t t[] = {static_cast<uint32_t>(c.zone.size())};
    EXPECT_EQ(usCTUnGrpInPresents(4, T_MatriceZData{1, b, t}), c.statut) << c.nom;
  }
  // The zone holds a valid group 110, so the status comes from function 9 alone.
  korva::test::Bytes z = korva::test::hex("00 6E 02 01 41");
  unsigned char* b[] = {z.data()};
  uint32_t t[] = {static_cast<uint32_t>(z.size())};
  EXPECT_EQ(usCTUnGrpInPresents(9, T_MatriceZData{1, b, t}), 0xB000);  // a function without groups
}

TEST_F(AccesTables, OutputFieldsOfLotsAndFiles) {
  uint16_t id = 0, lg = 0;
  uint8_t type = 0, nb = 0;
  ASSERT_EQ(usGTGetFctGroupOut(1, 50, id, type, lg, nb), 0);
  EXPECT_EQ(id, 500);
  EXPECT_EQ(type, 3);
  EXPECT_EQ(lg, 14);
  EXPECT_EQ(nb, 2);
  PortionSortie p;
  // The rank counts the portions of the output field read just before, from 1 to its count of 2; 0
  // and 3 are both refused below.
  ASSERT_EQ(usGTGetChpGrpIn(2, p), 0);
  EXPECT_EQ(p.idGroupeEntree, 100);
  EXPECT_EQ(p.numChamp, 2);
  EXPECT_EQ(p.debutPortion, 1);
  EXPECT_EQ(p.valeurParDefaut, std::optional<std::string>("AB"));
  EXPECT_EQ(usGTGetChpGrpIn(3, p), 0xFFFF);  // the field has two portions
  EXPECT_EQ(usGTGetChpGrpIn(0, p), 0xFFFF);
  ASSERT_EQ(usGTGetFctGroupOut(2, 50, id, type, lg, nb), 0);
  ASSERT_EQ(usGTGetChpGrpIn(1, p), 0);  // its only portion is row 2 of table 301
  EXPECT_EQ(p.idGroupeEntree, 110);
  EXPECT_EQ(p.champCalcule, 1);
  EXPECT_EQ(p.indiceChampCalc, 2);
  EXPECT_EQ(p.valeurAjouter, 7);
  EXPECT_FALSE(p.valeurParDefaut);
  uint8_t lgSortie = 0;
  ASSERT_EQ(usGTGetLgChpSortie(1, lgSortie), 0);
  EXPECT_EQ(lgSortie, 6);
  // Rank 2 again, and again the next row: this is the third row of function 50, after the two read
  // above.
  ASSERT_EQ(usGTGetFctGroupOut(2, 50, id, type, lg, nb), 0);
  EXPECT_EQ(id, 510);
  EXPECT_EQ(usGTGetFctGroupOut(2, 50, id, type, lg, nb), 1);  // next row is function 2's

  ControleCRF c;
  // The values are those of the first row SetUp wrote in table 321, all different, so two columns
  // swapped would show.
  ASSERT_EQ(usGTGetControleCRF(1, c), 0);
  EXPECT_EQ(c.idGroupeCRF, 1000);
  EXPECT_EQ(c.numChampCRF, 2);
  EXPECT_EQ(c.positionCRF, 3);
  EXPECT_EQ(c.lgPortionCRF, 4);
  EXPECT_EQ(c.idGroupeIn, 1100);
  EXPECT_EQ(c.numChampIn, 5);
  EXPECT_EQ(c.typeChamp, 1);
  ASSERT_EQ(usGTGetControleCRF(2, c), 0);
  EXPECT_EQ(usGTGetControleCRF(2, c), 1);
  // Same record layout, read from table 322: group 2100 and type 3 come from its single row.
  ASSERT_EQ(usGTGetControleCRFDRE(1, c), 0);
  EXPECT_EQ(c.idGroupeIn, 2100);
  EXPECT_EQ(c.typeChamp, 3);
}

TEST_F(AccesTables, ReturnReceiptEntities) {
  uint8_t nb = 0, pos = 0, lg = 0, slot = 0, niveau = 0;
  ASSERT_EQ(usGTGetNbChampEntite(930, nb), 0);
  EXPECT_EQ(nb, 1);
  ASSERT_EQ(usGTGetFormatEntite(930, 1, pos, lg, slot), 0);  // entity 0 owns rows 0 and 1
  EXPECT_EQ(pos, 61);
  EXPECT_EQ(slot, 6);
  // Back to entity 0 after 930: the entity number is looked up on each call, so no earlier call
  // matters here. Field 3 would be row 2, which is 930's, and gives 1.
  ASSERT_EQ(usGTGetFormatEntite(0, 2, pos, lg, slot), 0);
  EXPECT_EQ(lg, 3);
  EXPECT_EQ(slot, 4);
  EXPECT_EQ(usGTGetFormatEntite(0, 3, pos, lg, slot), 1);
  EXPECT_EQ(usGTGetNbChampEntite(12, nb), 1);
  NiveauEntite n;
  ASSERT_EQ(usGTGetParamTblNivEntite(2, n), 0);
  EXPECT_EQ(n.idOuverture, 100);
  EXPECT_EQ(n.lgOuverture, 30);
  EXPECT_EQ(n.idFermeture, 199);
  EXPECT_EQ(usGTGetParamTblNivEntite(127, n), 1);
  ASSERT_EQ(usGTGetParamTblEntite(999, niveau, lg), 0);
  EXPECT_EQ(niveau, 1);
  EXPECT_EQ(lg, 10);
  EXPECT_TRUE(bGTGetIfEntiteValide(599));  // a level-127 row still names valid entities
  // 998 has no row although its neighbour 999 does: the number must match exactly.
  EXPECT_FALSE(bGTGetIfEntiteValide(998));
}

TEST_F(AccesTables, InvoiceStructure) {
  uint8_t nb = 0;
  ASSERT_EQ(usGTGetNbHyperGrp(0, nb), 0);
  EXPECT_EQ(nb, 2);
  EXPECT_EQ(usGTGetNbHyperGrp(2, nb), 1);  // families are rows 0 and 1
  GroupeAttendu h, s, g;
  // The family counts from 0 and the hyper-group from 1. The structure filled in is then passed to
  // the next getter to find its children.
  ASSERT_EQ(usGTGetHyperGrpAttendu(0, 2, h), 0);
  EXPECT_EQ(h.id, 2000);
  EXPECT_EQ(h.occMax, 3);
  ASSERT_EQ(usGTGetSuperGrpAttendu(h, 1, s), 0);
  EXPECT_EQ(s.id, 2100);
  EXPECT_EQ(usGTGetSuperGrpAttendu(h, 2, s), 1);
  ASSERT_EQ(usGTGetHyperGrpAttendu(1, 1, h), 0);  // family 1 owns hyper-group row 2
  EXPECT_EQ(h.id, 3000);
  // h held family 1's hyper-group, so family 0's is read again before going down to its groups.
  ASSERT_EQ(usGTGetHyperGrpAttendu(0, 1, h), 0);
  ASSERT_EQ(usGTGetSuperGrpAttendu(h, 1, s), 0);
  ASSERT_EQ(usGTGetGrpAttendu(s, 2, g), 0);
  EXPECT_EQ(g.id, 1120);
  EXPECT_EQ(g.obligatoire, 0);
  EXPECT_EQ(g.occMax, 5);
  EXPECT_EQ(g.nbFils, 8);  // the byte returned with the row
  EXPECT_EQ(usGTGetGrpAttendu(s, 3, g), 1);

  ASSERT_EQ(usGTGetNbGrpExcl(0, nb), 0);
  EXPECT_EQ(nb, 1);
  GroupesExclusifs e;
  ASSERT_EQ(usGTGetGrpExcl(0, 1, e), 0);
  EXPECT_EQ(e.base, 1300);
  EXPECT_EQ(e.requis, 1);
  EXPECT_EQ(e.nb, 2);
  EXPECT_EQ(e.obligation, 1);
  EXPECT_EQ(usGTGetGrpExcl(1, 1, e), 1);  // family 1 has no set
  // Read again after the refused call, so that e surely holds family 0's set. Its nb is 2, which
  // is why rank 3 is refused below.
  ASSERT_EQ(usGTGetGrpExcl(0, 1, e), 0);
  uint16_t obl = 0;
  ASSERT_EQ(usGTRechGrpRenduObl(e, 2, obl), 0);
  EXPECT_EQ(obl, 1210);
  EXPECT_EQ(usGTRechGrpRenduObl(e, 3, obl), 1);

  // Both marks must be non-zero before the reset; otherwise a reset that did nothing would pass
  // the checks that follow.
  EXPECT_EQ(lGTValeur(256, 1, 1), 1);
  EXPECT_EQ(lGTValeur(257, 0, 2), 1);
  static_cast<void>(usGTMAZPresenceGrpIncomp());
  static_cast<void>(usGTMAZPresenceGrpDetObl());
  EXPECT_EQ(lGTValeur(256, 0, 1), 0);
  EXPECT_EQ(lGTValeur(256, 1, 1), 0);
  EXPECT_EQ(lGTValeur(257, 0, 2), 0);
  EXPECT_EQ(lGTValeur(257, 0, 1), 1120);  // the mandatory group is not touched
}

}  // namespace
}  // namespace nkl
