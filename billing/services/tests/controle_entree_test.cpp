// Input-zone control over rule tables written for it: one table of zones,
// each checked whole and cut into blocks of three bytes, with the status and
// the position it names.
#include <gtest/gtest.h>

#include <korva/position.h>

#include <string>

#include "banc_factures.h"
#include "catalogue.h"
#include "controle_entree.h"
#include "tables.h"
#include "versions.h"

namespace nkl {
namespace {

using nkltest::Bytes;
using nkltest::Groupe;
using nkltest::Matrice;
using nkltest::zone;

// Function 70 requires group 10 (once) and group 20; group 30 belongs to
// function 71; function 72 offers a number whose only value is "07"; 73 a
// field of an unknown type; 74 a mandatory number; function 3 its invoice group.
const std::map<int, std::string> kTables = {
    {100,
     "u16:10 s8:70 s8:1 s8:2\n"
     "u16:20 s8:70 s8:0 s8:3\n"
     "u16:30 s8:71 s8:0 s8:1\n"
     "u16:40 s8:72 s8:0 s8:1\n"
     "u16:50 s8:73 s8:0 s8:1\n"
     "u16:60 s8:74 s8:0 s8:1\n"
     "u16:1110 s8:3 s8:0 s8:5"},
    {101,
     // group 10: a number of 1 to 3 digits among "7"; a text, presence given by the caller
     "u8:1 u8:1 u8:3 u8:1 u8:0 u8:1\n"
     "u8:3 u8:0 u8:10 u8:2 u8:0 u8:0\n"
     // group 20: mandatory text with significant blanks, date, date and time
     "u8:8 u8:0 u8:5 u8:1 u8:0 u8:0\n"
     "u8:9 u8:8 u8:8 u8:0 u8:0 u8:0\n"
     "u8:5 u8:12 u8:12 u8:0 u8:0 u8:0\n"
     // groups 30, 40, 50, 60
     "u8:6 u8:0 u8:0 u8:0 u8:0 u8:0\n"
     "u8:1 u8:1 u8:3 u8:1 u8:0 u8:1\n"
     "u8:4 u8:0 u8:0 u8:0 u8:0 u8:0\n"
     "u8:1 u8:1 u8:3 u8:1 u8:0 u8:0\n"
     // group 1110: invoice number, three texts, a count
     "u8:1 u8:1 u8:9 u8:1 u8:0 u8:0\n"
     "u8:3 u8:0 u8:9 u8:0 u8:0 u8:0\n"
     "u8:3 u8:0 u8:9 u8:0 u8:0 u8:0\n"
     "u8:3 u8:0 u8:9 u8:0 u8:0 u8:0\n"
     "u8:1 u8:0 u8:3 u8:0 u8:0 u8:0"},
    {200, "u8:1\nu8:2"},
    {201, "s8:\"7\"\ns8:\"0\"\ns8:\"7\""},
};

// Each test gets its own fixture object, so the installation and the tables loaded from it are
// built anew. The library itself is not started: only the rule tables are loaded, which is what
// the input control reads here.
class ControleEntree : public testing::Test {
 protected:
  void SetUp() override {
    // The installation's own table source is rebuilt with the rows of kTables. A fatal failure
    // here or at the load below skips the test body, but TearDown still runs.
    ASSERT_TRUE(inst_.fabriquer("tablebin.nkl", nkltest::avec_lignes(inst_.source("tablebin.nkl"), kTables)));
    VersionsPdT v;
    v.reinitialiser();
    ASSERT_EQ(usGTChargerTables(inst_.tables().c_str(), v), 0);
  }
  // The tables are reached through free functions and so outlive the fixture object; they are
  // dropped here before the next test loads its own.
  void TearDown() override { static_cast<void>(usGTSupprTables()); }
  nkltest::Installation inst_;
};

// Fields are numbered through the whole zone, not per group: nombre is field 1, texte field 2,
// then group 20 holds "X" as field 3, the date as field 4 and an empty date and time as field 5.
// The default date exists because 2000 is divisible by 400.
Bytes conforme(const std::string& nombre = "7", const std::string& texte = "", const std::string& date = "20000229") {
  return zone({{10, {nombre, texte}}, {20, {"X", date, ""}}});
}
// The suffix is appended as raw bytes with no check, so it can be a broken tail as well as a
// complete further group.
Bytes plus(Bytes b, const Bytes& suite) {
  b.insert(b.end(), suite.begin(), suite.end());
  return b;
}

struct Cas {
  const char* nom;
  uint8_t fonction;
  // Handed to the control as the caller's choice; it matters for a field whose presence code in
  // table 101 is 2, such as the text of group 10.
  uint8_t presence;
  Bytes zone;
  // 0 for a zone that passes, otherwise a bare status or a position: family code plus rank, so
  // field 4 gives 0x9004. A missing or repeated required group is named by its identifier, not by
  // its rank.
  uint16_t attendu;
};

TEST_F(ControleEntree, EachZoneGivesItsStatusAndPosition) {
  // Syntax faults give 0xF810 without a position. For listed numbers the entry loses its leading
  // zeros before the comparison but the listed value does not: "007" matches "7", while neither
  // "007" nor "07" matches "07". The maximum length counts the zeros, so "0007" fails on a field
  // of 3 digits.
  const Cas cas[] = {
      {"conforming zone", 70, 0, conforme(), 0},
      {"a byte after the last group", 70, 0, plus(conforme(), {0x00}), 0xF810},
      {"a group cut in its identifier", 70, 0, plus(conforme(), {0x00, 0x0A}), 0xF810},
      {"a group of length 0", 70, 0, plus(conforme(), {0x00, 0x0A, 0x00}), 0xF810},
      {"a field longer than its group", 70, 0, korva::test::hex("00 0A 03 01 37 05 41"), 0xF810},
      {"a length coded on five bytes", 70, 0, korva::test::hex("00 0A 85 00 00 00 00 01"), 0xF810},
      {"required group missing", 70, 0, zone({{20, {"X", "20000229", ""}}}),
       korva::position(korva::kPosGroupeObligatoire, 10)},
      {"unique group twice", 70, 0, plus(conforme(), zone({{10, {"7", ""}}})),
       korva::position(korva::kPosGroupeObligatoire, 10)},
      {"group of another function, third", 70, 0, plus(conforme(), zone({{30, {"x"}}})),
       korva::position(korva::kPosGroupe, 3)},
      {"second group one field short", 70, 0, zone({{10, {"7", ""}}, {20, {"X", ""}}}),
       korva::position(korva::kPosNombreChamps, 2)},
      {"second group one field more", 70, 0, zone({{10, {"7", ""}}, {20, {"X", "", "", ""}}}),
       korva::position(korva::kPosNombreChamps, 2)},
      {"29 February 1900, fourth field", 70, 0, conforme("7", "", "19000229"), korva::position(korva::kPosChamp, 4)},
      {"date of 7 characters", 70, 0, conforme("7", "", "2000022"), korva::position(korva::kPosChamp, 4)},
      {"minute 60, fifth field", 70, 0, zone({{10, {"7", ""}}, {20, {"X", "", "200402292360"}}}),
       korva::position(korva::kPosChamp, 5)},
      {"minute 59", 70, 0, zone({{10, {"7", ""}}, {20, {"X", "", "200402292359"}}}), 0},
      {"007 for the value 7", 70, 0, conforme("007"), 0},
      {"a value not listed", 70, 0, conforme("8"), korva::position(korva::kPosChamp, 1)},
      {"a letter in a number", 70, 0, conforme("7a"), korva::position(korva::kPosChamp, 1)},
      {"mandatory number empty", 70, 0, conforme(""), korva::position(korva::kPosChamp, 1)},
      {"number above its maximum length", 70, 0, conforme("0007"), korva::position(korva::kPosChamp, 1)},
      {"blank text the caller makes mandatory", 70, 1, conforme("7", "   "), korva::position(korva::kPosChamp, 2)},
      {"empty text the caller makes mandatory", 70, 1, conforme("7", ""), korva::position(korva::kPosChamp, 2)},
      {"blank text the caller leaves optional", 70, 0, conforme("7", "   "), 0},
      {"lower case in a text", 70, 0, conforme("7", "ab"), korva::position(korva::kPosChamp, 2)},
      {"mandatory text of blanks kept", 70, 0, zone({{10, {"7", ""}}, {20, {"   ", "", ""}}}), 0},
      {"007 for the value 07", 72, 0, zone({{40, {"007"}}}), korva::position(korva::kPosChamp, 1)},
      {"07 for the value 07", 72, 0, zone({{40, {"07"}}}), korva::position(korva::kPosChamp, 1)},
      {"mandatory number 000", 74, 0, zone({{60, {"000"}}}), 0},
      {"unknown type code", 73, 0, zone({{50, {"x"}}}), 0xFFFF},
      {"empty field of an unknown type", 73, 0, zone({{50, {""}}}), 0},
      {"invoice number 0 under function 3", 3, 0, zone({{1110, {"000", "", "", "", "5"}}}),
       korva::position(korva::kPosChamp, 1)},
      {"count 0 under function 3", 3, 0, zone({{1110, {"12", "", "", "", "000"}}}),
       korva::position(korva::kPosChamp, 5)},
      {"count empty under function 3", 3, 0, zone({{1110, {"12", "", "", "", ""}}}), 0},
      {"count 0 under another function", 74, 0, zone({{60, {"0"}}}), 0},
  };
  for (const Cas& c : cas) {
    // With blocks of three bytes, identifiers, lengths and values straddle block boundaries; the
    // result must be the same as for the zone in one piece.
    for (size_t bloc : {c.zone.size(), size_t{3}}) {
      Matrice m(c.zone, std::max<size_t>(bloc, 1));
      EXPECT_EQ(usCTControleDataIn(c.fonction, m.matrice(), c.presence), c.attendu) << c.nom << ", blocks of " << bloc;
      // Accepting "007" for "7" must not strip the zeros in the caller's own bytes.
      EXPECT_EQ(m.octets(), c.zone) << c.nom << ": the zone is left as it was";
    }
  }
}

// Far into a large zone a fault keeps the code of its kind: past field 4095
// or group 2047 it stays at the family's last code (0x9FFF, 0xA7FF, 0xAFFF)
// instead of running into the next family or wrapping round.
TEST_F(ControleEntree, FaultsFarIntoTheZoneKeepTheirFamily) {
  // Group 10 holds fields 1 and 2; each group 20 after it three more.
  auto champFautif = [](uint32_t rang) {
    // rang must be at least 3, the first field of the first group 20; below that the unsigned
    // subtraction wraps round.
    std::vector<Groupe> g = {{10, {"7", ""}}};
    const uint32_t avant = (rang - 3) / 3;  // whole groups 20 before the faulty one
    for (uint32_t i = 0; i < avant; ++i) g.push_back({20, {"X", "", ""}});
    Groupe fautif{20, {"X", "", ""}};
    // Place of the faulty field in its group, 1 to 3. For rang 4096, avant is 4093 / 3 = 1364 and
    // j is 4096 - 2 - 4092 = 2, the date.
    const uint32_t j = rang - 2 - 3 * avant;
    // Each place gets a value its own type refuses: a small letter in the text, a 29 February that
    // does not exist, or minute 60. The fields before it are valid, so this is the first fault
    // met.
    fautif.champs[j - 1] = j == 1 ? "x" : j == 2 ? "19000229" : "200402292360";
    g.push_back(fautif);
    return zone(g);
  };
  auto groupeFautif = [](uint32_t rang, const Groupe& fautif) {
    std::vector<Groupe> g = {{10, {"7", ""}}};
    // Group 10 has rank 1, so rang - 2 groups 20 put the faulty one at rang: 2045 of them for
    // 2047. They may repeat because table 100 makes only group 10 unique.
    for (uint32_t i = 0; i + 2 < rang; ++i) g.push_back({20, {"X", "", ""}});
    g.push_back(fautif);
    return zone(g);
  };
  const Groupe autreFonction{30, {"x"}};
  const Groupe court{20, {"X", ""}};
  // Field 4094 is 0xFFE, hence 0x9FFE. Without the ceiling, field 4096 would give 0x9000 + 0x1000
  // = 0xA000, a group code, and group 2048 would give 0xA800, a field-count code. Rank 65537 would
  // come back as 1 in a 16-bit counter.
  const Cas cas[] = {
      {"field 4094", 70, 0, champFautif(4094), 0x9FFE},
      {"field 4095", 70, 0, champFautif(4095), 0x9FFF},
      {"field 4096", 70, 0, champFautif(4096), 0x9FFF},
      {"field 4200", 70, 0, champFautif(4200), 0x9FFF},
      {"field 8192", 70, 0, champFautif(8192), 0x9FFF},
      {"field 65537", 70, 0, champFautif(65537), 0x9FFF},
      {"group 2047 not admitted", 70, 0, groupeFautif(2047, autreFonction), 0xA7FF},
      {"group 2048 not admitted", 70, 0, groupeFautif(2048, autreFonction), 0xA7FF},
      {"group 2101 not admitted", 70, 0, groupeFautif(2101, autreFonction), 0xA7FF},
      {"group 65537 not admitted", 70, 0, groupeFautif(65537, autreFonction), 0xA7FF},
      {"group 2047 one field short", 70, 0, groupeFautif(2047, court), 0xAFFF},
      {"group 2048 one field short", 70, 0, groupeFautif(2048, court), 0xAFFF},
      {"group 8192 one field short", 70, 0, groupeFautif(8192, court), 0xAFFF},
  };
  for (const Cas& c : cas) {
    Matrice m(c.zone, c.zone.size());
    EXPECT_EQ(usCTControleDataIn(c.fonction, m.matrice(), c.presence), c.attendu) << c.nom;
  }
}

TEST_F(ControleEntree, NoBlockPassesTheSyntaxOnly) {
  T_MatriceZData vide;
  // An empty matrix has no syntax fault; it is refused below because function 70 requires group
  // 10.
  EXPECT_EQ(usCTCtrlFormat(vide), 0);
  EXPECT_EQ(usCTControleDataIn(70, vide, 0), korva::position(korva::kPosGroupeObligatoire, 10));
}

TEST_F(ControleEntree, TableAccessStaysWithinTheOwnersRows) {
  uint8_t occ = 0, nb = 0;
  // This call selects the group for the field lookups below, which receive only an index; a field
  // lookup in turn selects the field for the value lookup. The order of the calls therefore
  // matters.
  ASSERT_EQ(usGTGetGrpDefFonc(10, 70, occ, nb), 0);
  EXPECT_EQ(occ, 1);
  EXPECT_EQ(nb, 2);
  DefChampEntree c;
  EXPECT_EQ(usGTGetInfoChpGrp(0, c), 1);
  // Indexes start at 1 and group 10 has two fields. The row after them is the first field of group
  // 20, which must not be returned. A refused index leaves the group selected, as the next lookup
  // shows.
  EXPECT_EQ(usGTGetInfoChpGrp(3, c), 1);
  ASSERT_EQ(usGTGetInfoChpGrp(1, c), 0);
  std::string v;
  // The field lists one value; the next row of the value table belongs to a field of group 40.
  EXPECT_EQ(usGTGetLgValElt(2, v), 1);
  ASSERT_EQ(usGTGetLgValElt(1, v), 0);
  EXPECT_EQ(v, "7");
  // Group 30 is in the table, but for function 71, so the pair is not found.
  EXPECT_EQ(usGTGetGrpDefFonc(30, 70, occ, nb), 1);
}

}  // namespace
}  // namespace nkl
