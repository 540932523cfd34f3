// B2 record filling: a physician's invoice through the three passes, records
// compared with records worked out by hand from the rule tables; then the
// rules of each pass on rule tables written for them.
#include <gtest/gtest.h>

#include <string>

#include "b2.h"
#include "banc_factures.h"
#include "factures.h"
#include "remplissage_b2.h"

namespace nkl {
namespace {

using namespace nkltest;

std::string texte(const Bytes& b) { return std::string(b.begin(), b.end()); }
Bytes octets(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The skeleton the building script lays out for the physician's invoice.
std::string squelette_medecin() {
  return enregistrements({enregistrement('2', 'A'), enregistrement('2', 'B'), enregistrement('4', 'A'),
                          enregistrement('4', 'B'), enregistrement('4', 'A'), enregistrement('4', 'B'),
                          enregistrement('4', 'M'), enregistrement('5', 'A')});
}

class RemplissageB2 : public AvecBibliotheque {};

TEST_F(RemplissageB2, PhysiciansInvoiceGetsItsRecords) {
  demarrer();
  // Input and records both cut into small blocks: every pass reads and writes across them.
  Matrice entree(zone(facture_medecin()), 7);
  Matrice sortie(octets(squelette_medecin()), 100);
  auto m = sortie.matrice();
  const FactureB2 f{m, {}, 8 * 128};
  ASSERT_EQ(usFSEMajB2AvecDataIn(entree.matrice(), 0, 1, '1', f), 0);
  ASSERT_EQ(usFSEMajChampsB2Restants(1, '1', '1', f), 0);
  ASSERT_EQ(usFSEMajChampB2ActeDet(f, 1), 0);

  const auto attendu = std::vector<std::string>{
      enregistrement('2', 'A',
                     {{1, "000004217"},
                      {10, "240115"},
                      {16, "AB1234567"},
                      {25, "01"},
                      {27, "1"},
                      {36, "10"},
                      {73, "DUPONT JEAN"},
                      {98, "F000000"}}),
      enregistrement('2', 'B', {{1, "1850578006084"}, {14, "MARTIN PAUL"}, {36, "850517"}}),
      enregistrement('4', 'A', {{1, "240115C    000100002500"}, {100, "000004217"}, {118, "01"}}),
      enregistrement('4', 'B', {{36, "01"}, {40, "K   001000240115"}, {56, "DEP 000350240115"}, {120, "01"}}),
      enregistrement('4', 'A', {{1, "240116V    000100003000"}, {100, "000004217"}, {118, "02"}}),
      enregistrement('4', 'B', {{36, "01"}, {40, "K   000500240116"}, {120, "02"}}),
      enregistrement('4', 'M', {{1, "MN"}}),
      enregistrement('5', 'A', {{1, "00000735002"}, {38, "C000"}}),
  };
  EXPECT_EQ(decouper(texte(sortie.octets())), attendu);
}

TEST_F(RemplissageB2, ActsOfANurseKeepTheirPrescription) {
  demarrer();
  Matrice entree(zone(facture_infirmier()), 1000);
  Matrice sortie(octets(enregistrements({enregistrement('2', 'A'), enregistrement('4', 'A'), enregistrement('4', 'B'),
                                         enregistrement('5', 'A')})),
                 1000);
  auto m = sortie.matrice();
  ASSERT_EQ(usFSEMajB2AvecDataIn(entree.matrice(), 1, 2, '2', {m, {}, 4 * 128}), 0);
  const auto r = decouper(texte(sortie.octets()));
  EXPECT_EQ(r[1].substr(1, 41), "240120AMI  000400001260100234567  A240110");
  EXPECT_EQ(r[2].substr(40, 10), "IFD 000250");
}

// Tables of pass 1 written for its rules: group 10 (a date and time, a date,
// a code with correspondences, a name for every act record and, under a
// condition on an absent group, for the detail records), group 20 (a text
// written only over blanks, a number).
const std::map<int, std::string> kPasseUn = {
    {100, "u16:10 s8:99 s8:1 s8:4\nu16:20 s8:99 s8:0 s8:2"},
    {101,
     "u8:5 u8:12 u8:12 u8:1 u8:1 u8:0\n"
     "u8:9 u8:8 u8:8 u8:1 u8:1 u8:0\n"
     "u8:3 u8:1 u8:1 u8:1 u8:1 u8:0\n"
     "u8:3 u8:1 u8:5 u8:1 u8:2 u8:0\n"
     "u8:3 u8:1 u8:4 u8:1 u8:1 u8:0\n"
     "u8:1 u8:1 u8:5 u8:1 u8:1 u8:0"},
    {210,
     "fix:\"2A\" u8:0 u8:0 u8:0 fix:\"  \" u8:0 u8:1\n"
     "fix:\"2A\" u8:0 u8:0 u8:0 fix:\"  \" u8:0 u8:1\n"
     "fix:\"2A\" u8:0 u8:0 u8:0 fix:\"  \" u8:0 u8:1\n"
     "fix:\"4A\" u8:0 u8:0 u8:1 fix:\"  \" u8:0 u8:1\n"
     "fix:\"4B\" u8:0 u8:0 u8:1 fix:\"  \" u8:0 u8:1\n"
     "fix:\"2A\" u8:0 u8:0 u8:0 fix:\"  \" u8:0 u8:1\n"
     "fix:\"2A\" u8:0 u8:0 u8:0 fix:\"  \" u8:0 u8:1"},
    {211,
     "u8:0x99 u8:0x99 u8:11 u8:6 u8:4 u8:0 u8:32 u8:0 u8:0 u8:0 u16:0\n"
     "u8:0x99 u8:0x99 u8:21 u8:6 u8:4 u8:0 u8:32 u8:0 u8:0 u8:0 u16:0\n"
     "u8:0x99 u8:0x99 u8:31 u8:2 u8:3 u8:0 u8:32 u8:2 u8:0 u8:0 u16:0\n"
     "u8:0x99 u8:0x99 u8:2 u8:5 u8:3 u8:0 u8:32 u8:0 u8:0 u8:0 u16:0\n"
     "u8:0x99 u8:0x99 u8:2 u8:5 u8:3 u8:0 u8:32 u8:0 u8:1 u8:0 u16:0\n"
     "u8:0x99 u8:0x99 u8:41 u8:4 u8:3 u8:0 u8:32 u8:0 u8:0 u8:1 u16:0\n"
     "u8:0x99 u8:0x99 u8:51 u8:5 u8:1 u8:0 u8:32 u8:0 u8:0 u8:0 u16:0"},
    {213, "u16:99 u8:1 u8:0 u8:1 str:\"X\" u8:0 str:\"\""},
    {293, "s8:\"F\" fix:\"FE\"\ns8:\"M\" fix:\"MA\""},
};

TEST_F(RemplissageB2, FieldsFromTheInputFollowTheirDefinitions) {
  demarrer(kPasseUn);
  struct Cas {
    const char* nom;
    std::vector<Groupe> entree;
    std::string skeleton;
    std::vector<std::string> attendu;
  } cas[] = {
      {"dates give year, month and day; a correspondence two characters before blanks; every act record",
       {{10, {"202401150930", "20240116", "M", "DURAND"}}, {20, {"AB", "42"}}},
       enregistrements({enregistrement('2', 'A', {{40, "ZZZZ"}}), enregistrement('4', 'A'), enregistrement('4', 'A')}),
       {enregistrement('2', 'A', {{10, "240115"}, {20, "240116"}, {30, "MA"}, {40, "ZZZZ"}, {50, "00042"}}),
        enregistrement('4', 'A', {{1, "DURAN"}}), enregistrement('4', 'A', {{1, "DURAN"}})}},
      {"no record of a type: the field is not written; a code without correspondence keeps the default",
       {{10, {"202401150930", "20240116", "Z", "DURAND"}}, {20, {"AB", "42"}}},
       enregistrements({enregistrement('2', 'A')}),
       {enregistrement('2', 'A', {{10, "240115"}, {20, "240116"}, {40, "AB"}, {50, "00042"}})}},
      {"a condition on an absent group stops that record type only",
       {{10, {"202401150930", "20240116", "F", "DURAND"}}, {20, {"AB", "42"}}},
       enregistrements({enregistrement('2', 'A'), enregistrement('4', 'B')}),
       {enregistrement('2', 'A', {{10, "240115"}, {20, "240116"}, {30, "FE"}, {40, "AB"}, {50, "00042"}}),
        enregistrement('4', 'B')}},
      {"an empty date is not written",
       {{10, {"", "", "M", "X"}}, {20, {"", "7"}}},
       enregistrements({enregistrement('2', 'A')}),
       {enregistrement('2', 'A', {{30, "MA"}, {50, "00007"}})}},
  };
  for (const Cas& c : cas) {
    Matrice entree(zone(c.entree), 5);
    Matrice sortie(octets(c.skeleton), 1000);
    auto m = sortie.matrice();
    EXPECT_EQ(usFSEMajB2AvecDataIn(entree.matrice(), 0, 1, '1', {m, {}, static_cast<uint32_t>(c.skeleton.size())}), 0)
        << c.nom;
    EXPECT_EQ(decouper(texte(sortie.octets())), c.attendu) << c.nom;
  }
  // A group the tables do not list.
  Matrice inconnu(zone({{30, {"x"}}}), 100);
  std::string s = enregistrement('2', 'A');
  Matrice sortie(octets(s), 128);
  auto m = sortie.matrice();
  EXPECT_EQ(usFSEMajB2AvecDataIn(inconnu.matrice(), 0, 1, '1', {m, {}, 128}), 0xFFFF);
}

TEST_F(RemplissageB2, AFailedConditionWritesItsAlternative) {
  // One field of group 10 feeds three fields of the "2A" record (positions
  // 41, 51, 61 counted from 1), each under a
  // condition that fails ("X" expected, "D" found), whose alternatives are
  // the empty text, "Z" and a blank.
  demarrer({{100, "u16:10 s8:99 s8:0 s8:1"},
            {101, "u8:3 u8:1 u8:10 u8:1 u8:1 u8:0"},
            {210, "fix:\"2A\" u8:0 u8:0 u8:0 fix:\"  \" u8:0 u8:3"},
            {211,
             "u8:0x99 u8:0x99 u8:41 u8:4 u8:3 u8:0 u8:32 u8:0 u8:1 u8:0 u16:0\n"
             "u8:0x99 u8:0x99 u8:51 u8:4 u8:3 u8:0 u8:32 u8:0 u8:2 u8:0 u16:0\n"
             "u8:0x99 u8:0x99 u8:61 u8:4 u8:3 u8:0 u8:32 u8:0 u8:3 u8:0 u16:0"},
            {213,
             "u16:10 u8:1 u8:0 u8:1 str:\"X\" u8:0 str:\"\"\n"
             "u16:10 u8:1 u8:0 u8:1 str:\"X\" u8:0 str:\"Z\"\n"
             "u16:10 u8:1 u8:0 u8:1 str:\"X\" u8:0 str:\" \""}});
  Matrice entree(zone({{10, {"DURAND"}}}), 100);
  std::string f = enregistrement('2', 'A', {{40, "ABCD"}, {50, "ABCD"}, {60, "ABCD"}});
  Matrice sortie(octets(f), 128);
  auto m = sortie.matrice();
  ASSERT_EQ(usFSEMajB2AvecDataIn(entree.matrice(), 0, 1, '1', {m, {}, 128}), 0);
  // Nothing for the empty text; one character for "Z"; blanks for a blank.
  EXPECT_EQ(texte(sortie.octets()), enregistrement('2', 'A', {{40, "ABCD"}, {50, "ZBCD"}, {60, "    "}}));
}

TEST_F(RemplissageB2, TargetRecordsByActOccurrence) {
  demarrer();
  std::string f = enregistrements({enregistrement('2', 'A'), enregistrement('4', ' '), enregistrement('4', 'S'),
                                   enregistrement('4', 'B'), enregistrement('4', 'B'), enregistrement('4', 'd'),
                                   enregistrement('4', 'B'), enregistrement('5', 'A')});
  std::span<uint8_t> facture(reinterpret_cast<uint8_t*>(f.data()), f.size());
  const uint8_t v[] = {'X', 'Y'};
  auto ecrire = [&](IdTypeB2 type, uint8_t tous, IdTypeB2 finale, uint16_t occurrence, OccurrencesActe occ) {
    ChampB2 c;
    c.type = type;
    c.tous = tous;
    c.finale = finale;
    c.occurrence = occurrence;
    c.occ = occ;
    c.position = 3;
    c.lg = 2;
    c.valeur = v;
    return usFSEMajChampB2(facture, c);
  };
  auto marque = [&](size_t i) { return f.substr(i * 128 + 2, 2) == "XY"; };
  // Act 1's continuation, its second detail, act 2's detail; act 3 is not there.
  EXPECT_EQ(ecrire(id_type("4S"), 0, {' ', ' '}, 0, {1, 1, 0, 0}), 0);
  EXPECT_EQ(ecrire(id_type("4B"), 0, {' ', ' '}, 0, {1, 1, 2, 0}), 0);
  EXPECT_EQ(ecrire(id_type("4B"), 0, {' ', ' '}, 0, {2, 0, 1, 0}), 0);
  EXPECT_EQ(ecrire(id_type("4B"), 0, {' ', ' '}, 0, {3, 0, 0, 0}), 1);
  EXPECT_TRUE(marque(2) && marque(4) && marque(6));
  EXPECT_FALSE(marque(3));
  // Every detail of act 1, up to the next act.
  for (uint16_t n = 1; n <= 3; ++n)
    EXPECT_EQ(ecrire(id_type("4B"), 2, id_type("4X"), n, {1, 0, 0, 0}), n <= 2 ? 0 : 1) << n;
  EXPECT_TRUE(marque(3));
  // A field that does not fit a record finds no target.
  ChampB2 hors;
  hors.type = id_type("2A");
  hors.position = 128;
  hors.lg = 2;
  hors.valeur = v;
  EXPECT_EQ(usFSEMajChampB2(facture, hors), 1);
}

TEST_F(RemplissageB2, EveryRecordOfAFieldInOneWalk) {
  // Written in one walk, a field of kind 1 or 2 lands where the searches of
  // its occurrences one by one (from 1 to the first not found) put it; also
  // a field over the complement, which changes what the next search finds.
  const std::vector<std::string> enr = {enregistrement('2', 'A'), enregistrement('4', ' '),
                                        enregistrement('4', 'B'), enregistrement('4', 'B', {{2, "ZZ"}}),
                                        enregistrement('4', 'A'), enregistrement('4', 'B'),
                                        enregistrement('4', 'B'), enregistrement('5', 'A')};
  const uint8_t v[] = {'X', 'Y'};
  struct Cas {
    const char* nom;
    IdTypeB2 type;
    uint8_t tous;
    uint8_t acte;
    uint16_t position;
    bool blancSeulement;
  } cas[] = {
      {"tous les 4B", id_type("4B"), 1, 0, 3, false},
      {"sur blancs seulement", id_type("4B"), 1, 0, 3, true},
      {"les 4B du deuxieme acte", id_type("4B"), 2, 2, 3, false},
      {"les 4B jusqu'au premier acte", id_type("4B"), 2, 0, 3, false},
      {"sur le complement", id_type("4B"), 1, 0, 36, false},
      {"type absent", id_type("3A"), 1, 0, 3, false},
  };
  for (const Cas& c : cas) {
    ChampB2 champ;
    champ.type = c.type;
    champ.tous = c.tous;
    champ.finale = id_type("4X");
    champ.occ = {c.acte, 0, 0, 0};
    champ.position = c.position;
    champ.lg = 2;
    champ.valeur = v;
    champ.blancSeulement = c.blancSeulement;
    std::string un = enregistrements(enr), tous = un;
    std::span<uint8_t> a(reinterpret_cast<uint8_t*>(un.data()), un.size());
    for (champ.occurrence = 1; usFSEMajChampB2(a, champ) == 0; ++champ.occurrence) {
    }
    ASSERT_EQ(usFSEMajChampB2Tous(std::span<uint8_t>(reinterpret_cast<uint8_t*>(tous.data()), tous.size()), champ), 0)
        << c.nom;
    EXPECT_EQ(tous, un) << c.nom;
  }
}

TEST_F(RemplissageB2, RemainingFieldsCountersDefaultsAndSecuringMarks) {
  demarrer({{260,
             "fix:\"2A\" u8:0 u8:3 u8:2\n"
             "fix:\"4 \" u8:0 u8:0 u8:0\n"
             "fix:\"4A\" u8:0 u8:0 u8:0\n"
             "fix:\"4B\" u8:1 u8:1 u8:0"},
            {261,
             "u8:0x99 u8:0x99 u8:60 u8:8 u8:3 s8:\"K\"\n"
             "u8:0x99 u8:0x99 u8:70 u8:6 u8:3 s8:\"0\"\n"
             "u8:0x99 u8:2 u8:80 u8:1 u8:4 s8:\"7\"\n"
             "u8:0x99 u8:0x99 u8:36 u8:7 u8:2 s8:\"0\""},
            {262, "s8:\"1\" s8:\"C\" u8:1 u8:38\ns8:\"4\" s8:\"D\" u8:2 u8:38\ns8:\"0\" s8:\"N\" u8:1 u8:38"}});
  std::vector<std::string> l = {enregistrement('2', 'A', {{60, "abc"}, {70, " X "}}), enregistrement('4', ' ')};
  for (int i = 0; i < 11; ++i) l.push_back(enregistrement('4', 'B'));
  l.push_back(enregistrement('4', 'A'));
  for (int i = 0; i < 3; ++i) l.push_back(enregistrement('4', 'B'));
  std::string f = enregistrements(l);
  std::span<uint8_t> facture(reinterpret_cast<uint8_t*>(f.data()), f.size());
  ASSERT_EQ(usFSEMajChampsB2Restants(1, '1', '4', facture), 0);
  const auto r = decouper(f);
  // Filled kind 8: first byte replaced; first and last blank: empty, filled;
  // a row of another invoice kind is left; the mode's mark.
  EXPECT_EQ(r[0].substr(60, 3), "Kbc");
  EXPECT_EQ(r[0].substr(70, 3), "000");
  EXPECT_EQ(r[0].substr(80, 4), "    ");
  EXPECT_EQ(r[0].substr(38, 2), "DD");
  // The act record with a blank complement becomes 'A' where the details start.
  EXPECT_EQ(r[1][35], 'A');
  EXPECT_EQ(r[4].substr(36, 2), "03");
  EXPECT_EQ(r[11].substr(36, 2), "10");
  EXPECT_EQ(r[12].substr(36, 2), "11");
  EXPECT_EQ(r[16].substr(36, 2), "03");

  // Past 99 the counter has no form; a type table 260 lacks.
  std::string longue;
  for (int i = 0; i < 100; ++i) longue += enregistrement('4', 'B');
  EXPECT_EQ(usFSEMajChampsB2Restants(1, '1', '1',
                                     std::span<uint8_t>(reinterpret_cast<uint8_t*>(longue.data()), longue.size())),
            0xFFFF);
  std::string inconnu = enregistrement('9', 'Z');
  EXPECT_EQ(usFSEMajChampsB2Restants(1, '1', '1', std::span<uint8_t>(reinterpret_cast<uint8_t*>(inconnu.data()), 128)),
            0xFFFF);
}

TEST_F(RemplissageB2, ARemainingFieldLongerThanItsWorkAreaIsRefused) {
  demarrer({{260, "fix:\"2A\" u8:0 u8:1 u8:0"}, {261, "u8:0x99 u8:0x99 u8:60 u8:6 u8:29 s8:\"0\""}});
  std::string f = enregistrement('2', 'A');
  EXPECT_EQ(usFSEMajChampsB2Restants(1, '1', '1', std::span<uint8_t>(reinterpret_cast<uint8_t*>(f.data()), 128)),
            0xFFFF);
  EXPECT_EQ(f, enregistrement('2', 'A'));
}

TEST_F(RemplissageB2, DetailSlotsTakeTheirActsDate) {
  demarrer();
  std::string f =
      enregistrements({enregistrement('4', 'A', {{1, "240115"}}), enregistrement('4', 'S'),
                       enregistrement('4', 'B', {{40, "K   "}, {56, "DEP "}}), enregistrement('4', 'B', {{40, "X   "}}),
                       enregistrement('4', 'A', {{1, "240116"}}), enregistrement('4', 'B', {{88, "Y   "}})});
  ASSERT_EQ(usFSEMajChampB2ActeDet(std::span<uint8_t>(reinterpret_cast<uint8_t*>(f.data()), f.size()), 1), 0);
  const auto r = decouper(f);
  EXPECT_EQ(r[2].substr(50, 6), "240115");
  EXPECT_EQ(r[2].substr(66, 6), "240115");
  EXPECT_EQ(r[2].substr(82, 6), "      ");  // a slot without a code
  EXPECT_EQ(r[3].substr(50, 6), "240115");
  EXPECT_EQ(r[5].substr(98, 6), "240116");
  EXPECT_EQ(r[5].substr(50, 6), "      ");
}

}  // namespace
}  // namespace nkl
