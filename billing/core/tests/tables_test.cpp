// Loading of "tablebin.nkl" made with the table-file generator: rows, running
// indexes, wildcards, texts, every layout in step, and a table of broken files.
#include <gtest/gtest.h>

#include <string>

#include "catalogue.h"
#include "installation.h"
#include "script_bridge.h"
#include "tables.h"
#include "versions.h"

namespace nkl {
namespace {

using nkltest::Installation;

uint16_t charger(const Installation& inst) {
  VersionsPdT v;
  v.reinitialiser();
  const uint16_t r = usGTChargerTables(inst.tables().c_str(), v);
  return r;
}

TEST(RuleTables, GettersAndCursorsReturnTheFileRows) {
  Installation inst;
  VersionsPdT v;
  v.reinitialiser();
  ASSERT_EQ(usGTChargerTables(inst.tables().c_str(), v), 0);
  EXPECT_STREQ(v.champ(VersionsPdT::kLibelle), "Tables de test K");

  // Owners with 2, 0 and 3 fields: first owned rows 0, 2, 2.
  ASSERT_EQ(usGTNombreLignes(100), 3);
  EXPECT_EQ(lGTValeur(100, 0, 4), 0);
  EXPECT_EQ(lGTValeur(100, 1, 4), 2);
  EXPECT_EQ(lGTValeur(100, 2, 4), 2);
  EXPECT_EQ(lGTValeur(100, 2, 0), 120);
  EXPECT_EQ(lGTValeur(101, 1, 7), 2);  // values owned: 2, 0 -> second row starts at 2
  EXPECT_EQ(lGTValeur(101, 2, 5), 1);  // record types owned: 0, 1 -> third row at 1

  // Table 211 keyed by invoice kind and type, 0x99 matching any value.
  uint16_t l = 0;
  const Cle k22[] = {{0, 2}, {1, 2}};
  ASSERT_EQ(usGTLireLigne(211, kPremier, k22, l), 0);
  EXPECT_EQ(l, 1);  // kind 2, type 0x99
  ASSERT_EQ(usGTLireLigne(211, kSuivant, k22, l), 0);
  EXPECT_EQ(l, 2);
  EXPECT_EQ(usGTLireLigne(211, kSuivant, k22, l), 1);
  const Cle k51[] = {{0, 5}, {1, 1}};
  ASSERT_EQ(usGTLireLigne(211, kPremier, k51, l), 0);
  EXPECT_EQ(l, 0);                                     // kind 0x99, type 1
  EXPECT_EQ(usGTLireLigne(211, kSuivant, k51, l), 1);  // the next row has another key
  const Cle k77[] = {{0, 7}, {1, 7}};
  EXPECT_EQ(usGTLireLigne(211, kPremier, k77, l), 1);
  EXPECT_EQ(usGTLireLigne(211, 3, k77, l), 0xFFFF);

  // Texts: an empty default in table 301 is absent, the same text in 213 is "".
  EXPECT_EQ(pcGTTexte(301, 0, 6), nullptr);
  EXPECT_STREQ(pcGTTexte(301, 1, 6), "AB");
  ASSERT_NE(pcGTTexte(213, 0, 4), nullptr);
  EXPECT_STREQ(pcGTTexte(213, 0, 4), "");
  EXPECT_EQ(svGTT2(999, 0, 0), "");

  // Table 970: the script of a function number.
  std::string nom;
  uint8_t mode = 0;
  EXPECT_EQ(usScriptAExecuter(1, nom, mode), 0);
  EXPECT_EQ(nom, "NKL_CTL_ControleFacture");
  EXPECT_EQ(mode, 3);
  EXPECT_EQ(usScriptAExecuter(7, nom, mode), 0xFFFF);  // row without a name
  EXPECT_EQ(usScriptAExecuter(5, nom, mode), 0);       // no row: left to the tables
  EXPECT_EQ(mode, 2);
  EXPECT_TRUE(nom.empty());

  EXPECT_EQ(usGTSupprTables(), 0);
  EXPECT_EQ(usGTSupprTables(), 1);
  EXPECT_EQ(usGTNombreLignes(100), 0);
}

// One row in every table, with a value of its own in every field: each
// loaded cell must be the value written, so no layout is a byte off.
TEST(RuleTables, EveryLayoutStaysInStep) {
  Installation inst;
  std::string source = "name tablebin.nkl\ncontrol crc\nversion 0401\nminversion 0400\ncomment \"toutes les tables\"\n";
  auto valeur = [](uint16_t numero, size_t f, Genre g) -> int32_t {
    switch (g) {
      case Genre::U8:
        return static_cast<int32_t>((numero + f) % 200 + 1);
      case Genre::S8:
        return -static_cast<int32_t>(f + 1);
      case Genre::U16:
        return static_cast<int32_t>(numero * 10 + f);
      case Genre::S16:
        return -static_cast<int32_t>(numero);
      case Genre::S32:
        return -100000 * static_cast<int32_t>(f + 1) - numero;
      default:
        return 0;
    }
  };
  for (size_t i = 0; i < kNombreTables; ++i) {
    const uint16_t numero = catalogue()[i].numero;
    source += "table " + std::to_string(numero) + "\n";
    const auto defs = champs(static_cast<int>(i));
    for (size_t f = 0; f < defs.size(); ++f) {
      const int32_t v = valeur(numero, f, defs[f].genre);
      switch (defs[f].genre) {
        case Genre::U8:
          source += "u8:" + std::to_string(v) + " ";
          break;
        case Genre::S8:
          source += "s8:" + std::to_string(v) + " ";
          break;
        case Genre::U16:
          source += "u16:" + std::to_string(v) + " ";
          break;
        case Genre::S16:
          source += "s16:" + std::to_string(v) + " ";
          break;
        case Genre::S32:
          source += "s32:" + std::to_string(v) + " ";
          break;
        case Genre::T2:
          source += "fix:\"" + std::to_string(f % 10) + "Z\" ";
          break;
        case Genre::Txt:
          source += "str:\"T" + std::to_string(numero) + "_" + std::to_string(f) + "\" ";
          break;
        case Genre::Index:
          break;
      }
    }
    source += "\n";
  }
  ASSERT_TRUE(inst.fabriquer("tablebin.nkl", source));
  ASSERT_EQ(charger(inst), 0);
  for (size_t i = 0; i < kNombreTables; ++i) {
    const uint16_t numero = catalogue()[i].numero;
    ASSERT_EQ(usGTNombreLignes(numero), 1) << numero;
    const auto defs = champs(static_cast<int>(i));
    for (size_t f = 0; f < defs.size(); ++f) {
      const auto c = static_cast<uint16_t>(f);
      switch (defs[f].genre) {
        case Genre::T2:
          EXPECT_EQ(svGTT2(numero, 0, c), std::to_string(f % 10) + "Z") << numero << "/" << f;
          break;
        case Genre::Txt:
          ASSERT_NE(pcGTTexte(numero, 0, c), nullptr) << numero << "/" << f;
          EXPECT_EQ(std::string(pcGTTexte(numero, 0, c)), "T" + std::to_string(numero) + "_" + std::to_string(f));
          break;
        case Genre::Index:
          EXPECT_EQ(lGTValeur(numero, 0, c), 0) << numero << "/" << f;
          break;
        default:
          EXPECT_EQ(lGTValeur(numero, 0, c), valeur(numero, f, defs[f].genre)) << numero << "/" << f;
      }
    }
  }
  EXPECT_EQ(usGTSupprTables(), 0);
}

TEST(RuleTables, BrokenFilesGiveTheirCodes) {
  Installation inst;
  const std::string src = inst.source("tablebin.nkl");
  const std::string sans970 = src.substr(0, src.find("table 970"));
  struct Cas {
    const char* nom;
    std::function<void()> preparer;
    uint16_t statut;
  } cas[] = {
      {"fichier absent", [&] { std::filesystem::remove(inst.tables() / "tablebin.nkl"); }, 0xF612},
      {"CRC faux",
       [&] {
         std::string b = nkltest::read_text(inst.tables() / "tablebin.nkl");
         b[b.size() - 3] ^= 0x01;
         nkltest::write_text(inst.tables() / "tablebin.nkl", b);
       },
       0xF632},
      {"nom dans l'entete",
       [&] { inst.fabriquer("tablebin.nkl", nkltest::remplacer(src, "name       tablebin.nkl", "name TABLEBIN.NKL")); },
       0xF662},
      {"version minimale 0402",
       [&] { inst.fabriquer("tablebin.nkl", nkltest::remplacer(src, "minversion 0400", "minversion 0402")); }, 0xF622},
      {"version 0399",
       [&] { inst.fabriquer("tablebin.nkl", nkltest::remplacer(src, "version    0401", "version    0399")); }, 0xF622},
      {"104 tables et une table 0", [&] { inst.fabriquer("tablebin.nkl", sans970 + "table 0\n"); }, 0xF652},
      {"104 tables", [&] { inst.fabriquer("tablebin.nkl", sans970); }, 0xF642},
      {"104 tables et 100 deux fois", [&] { inst.fabriquer("tablebin.nkl", sans970 + "table 100\ntable 0\n"); },
       0xF652},
      {"derniere table courte d'un octet",
       [&] {
         inst.fabriquer("tablebin.nkl", nkltest::remplacer(src, "u16:9 str:\"NKL_TRD_Traduire\" u8:1",
                                                           "u16:9 str:\"NKL_TRD_Traduire\""));
       },
       0xF640},
      {"lignes annoncees au-dela du fichier",
       [&] { inst.fabriquer("tablebin.nkl", nkltest::remplacer(src, "table 102\n", "table 102 lines 60000\n")); },
       0xF640},
      {"plus de 65535 lignes",
       [&] { inst.fabriquer("tablebin.nkl", nkltest::remplacer(src, "table 102\n", "table 102 lines 70000\n")); },
       0xF642},
      {"longueur de texte demesuree",
       [&] {
         inst.fabriquer("tablebin.nkl", nkltest::remplacer(src, "u16:2 str:\"poste.id\"", "u16:2 hex:84FFFFFFFF"));
       },
       0xF640},
      {"table inconnue en plus", [&] { inst.fabriquer("tablebin.nkl", src + "table 999\nu8:1 u8:2\n"); }, 0},
      // Bytes after the last row, inside the data size, are stepped over.
      {"octets apres la derniere ligne",
       [&] {
         inst.fabriquer("tablebin.nkl", nkltest::remplacer(src, "table 200\nu8:3\nu8:3\n",
                                                           "table 200 lines 2\nu8:3\nu8:3\nhex:EEEE\n"));
       },
       0},
      // A number beyond 16 bits names a table outside the list: skipped.
      {"table numerotee 70000",
       [&] {
         inst.fabriquer("tablebin.nkl", nkltest::remplacer(src, "table 102\n", "table 70000\nu8:1\ntable 102\n"));
       },
       0},
      {"table inconnue au milieu",
       [&] {
         inst.fabriquer("tablebin.nkl",
                        nkltest::remplacer(src, "table 102\n", "table 998\nu16:7 str:\"x\"\ntable 102\n"));
       },
       0},
  };
  for (auto& c : cas) {
    ASSERT_TRUE(inst.restaurer("tablebin.nkl"));
    c.preparer();
    EXPECT_EQ(charger(inst), c.statut) << c.nom;
    static_cast<void>(usGTSupprTables());
  }
  ASSERT_TRUE(inst.restaurer("tablebin.nkl"));
  EXPECT_EQ(charger(inst), 0);
  EXPECT_EQ(usGTSupprTables(), 0);
}

// A table given twice, an unknown table announcing more rows than a table can
// hold, and running indexes at the edge of their 16-bit range.
TEST(RuleTables, RepeatedUnknownAndIndexEdgeTables) {
  Installation inst;
  const std::string src = inst.source("tablebin.nkl");
  const std::string crf = "u16:1 u8:1 u8:1 u8:1 u16:1 u8:1 u8:1\n";
  // Table 614 of the fixture, rows included, gives way to the rows of a case.
  const std::string t614 = src.substr(src.find("table 614\n"), src.find("table 615\n") - src.find("table 614\n"));
  struct Cas {
    const char* nom;
    std::string de, par;
    uint16_t statut;
    uint16_t numero, ligne, champ;  // a cell to check after a load that succeeds
    int32_t valeur;
    uint16_t lignes;  // the row count of that table
  } cas[] = {
      // 322 is released with 321: a second 321 must not empty it.
      {"321 apres 322", "table 321\ntable 322\n", "table 321\ntable 322\n" + crf + "table 321\n" + crf + crf, 0, 322, 0,
       0, 1, 1},
      {"321 deux fois, la seconde compte", "table 321\n", "table 321\n" + crf + "table 321\n" + crf + crf, 0, 321, 1, 0,
       1, 2},
      {"table inconnue de 70000 lignes", "table 102\n", "table 998 lines 70000\nu8:1\ntable 102\n", 0, 102, 0, 0, 0, 0},
      {"index au bout de sa plage", t614, "table 614\nu16:1 u16:65535\nu16:2 u16:0\n", 0, 614, 1, 2, 65535, 2},
      {"index au-dela de sa plage", t614, "table 614\nu16:1 u16:65535\nu16:2 u16:1\nu16:3 u16:0\n", 0xF640, 0, 0, 0, 0,
       0},
  };
  for (const auto& c : cas) {
    ASSERT_TRUE(inst.fabriquer("tablebin.nkl", nkltest::remplacer(src, c.de, c.par))) << c.nom;
    EXPECT_EQ(charger(inst), c.statut) << c.nom;
    if (c.statut == 0) {
      EXPECT_EQ(lGTValeur(c.numero, c.ligne, c.champ), c.valeur) << c.nom;
      EXPECT_EQ(usGTNombreLignes(c.numero), c.lignes) << c.nom;
    }
    static_cast<void>(usGTSupprTables());
  }
}

}  // namespace
}  // namespace nkl
