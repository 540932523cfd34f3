// Request checks: arguments, fields against TCHPZIN, groups against TGRP and
// TEXC, each failure with its code and position.
#include <functional>

#include "support.h"

namespace ratetest {
namespace {

class Controles : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(TRQ_InitLIB(), 0); }
  Installation inst_;
};

TEST_F(Controles, Arguments) {
  Bytes z = facture("facture_8");
  const auto n = static_cast<uint32_t>(z.size());
  void* s = reinterpret_cast<void*>(1);
  uint32_t t = 1;
  EXPECT_EQ(TRQ_Tarification('P', nullptr, n, &s, &t), 0xF803);
  EXPECT_EQ(TRQ_Tarification('P', z.data(), 0, &s, &t), 0xF803);
  EXPECT_EQ(TRQ_Tarification('P', z.data(), n, nullptr, &t), 0xF800);
  EXPECT_EQ(TRQ_Tarification('P', z.data(), n, &s, nullptr), 0xF800);
  EXPECT_EQ(TRQ_Tarification('p', z.data(), n, &s, &t), 0xF802);
  EXPECT_EQ(assister(z, 10000).cr, 0xF802);
  EXPECT_EQ(assister(z, 9999).cr, 0);
  EXPECT_EQ(assister(z, 0, 'E').cr, 0);
  EXPECT_EQ(tarifer(z, 'E').cr, 0);
  EXPECT_EQ(tarifer(korva::test::hex("00 00 01")), (Reponse{0xF810, ""}));
  EXPECT_EQ(tarifer(korva::test::hex("0E 74 03 01 30 00 00")), (Reponse{0xF810, ""})) << "bytes after the last group";
  ASSERT_EQ(TRQ_TermLIB(), 0);
  EXPECT_EQ(TRQ_Tarification('P', z.data(), n, &s, &t), 0xD600);
}

// Every output pointer that is given is cleared on entry, whatever ends the
// call, so that a host releasing every non-null output frees nothing it held
// before: before start-up, for a bad call reason or scope, without an input,
// with one of the two output pointers missing, and for a block of size 0.
TEST(Sorties, EffaceesDesLEntree) {
  Installation inst;
  Bytes z = facture("facture_8");
  const auto n = static_cast<uint32_t>(z.size());
  using Appel = std::function<uint16_t(void**, uint32_t*)>;
  auto tarifer = [&](char motif, void* e, uint32_t en) -> Appel {
    return [=](void** s, uint32_t* t) { return TRQ_Tarification(motif, e, en, s, t); };
  };
  auto assister = [&](char motif, uint16_t portee, void* e, uint32_t en) -> Appel {
    return [=](void** s, uint32_t* t) { return TRQ_Assistance(motif, portee, e, en, s, t); };
  };
  const Appel version = [](void** s, uint32_t* t) { return TRQ_LireVersion(s, t); };
  struct CasSortie {
    const char* nom;
    bool demarre;
    Appel appel;
    uint16_t attendu;
    bool zone = true;    // the output zone's pointer is given
    bool taille = true;  // the output size's pointer is given
  };
  const CasSortie cas[] = {
      {"tarification avant le demarrage", false, tarifer('P', z.data(), n), 0xD600},
      {"assistance avant le demarrage", false, assister('P', 0, z.data(), n), 0xD600},
      {"version avant le demarrage", false, version, 0xD600},
      {"bloc de taille 0", false, [](void** s, uint32_t*) { return TRQ_AllouerZoneMem(s, 0); }, 0xF800, true, false},
      {"motif X", true, tarifer('X', z.data(), n), 0xF802},
      {"assistance motif X", true, assister('X', 0, z.data(), n), 0xF802},
      {"portee 10000", true, assister('P', 10000, z.data(), n), 0xF802},
      {"sans zone d'entree", true, tarifer('P', nullptr, n), 0xF803},
      {"assistance d'une zone vide", true, assister('P', 0, z.data(), 0), 0xF803},
      {"taille seule", true, tarifer('P', z.data(), n), 0xF800, false, true},
      {"zone seule", true, assister('P', 0, z.data(), n), 0xF800, true, false},
      {"version, zone seule", true, version, 0xF800, true, false},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    if (c.demarre) {
      const uint16_t cr = TRQ_InitLIB();
      ASSERT_TRUE(cr == 0 || cr == 0xD670) << cr;
    }
    int garde = 0;
    void* s = &garde;
    uint32_t t = 7;
    EXPECT_EQ(c.appel(c.zone ? &s : nullptr, c.taille ? &t : nullptr), c.attendu);
    if (c.zone) {
      EXPECT_EQ(s, nullptr);
    }
    if (c.taille) {
      EXPECT_EQ(t, 0u);
    }
  }
}

// Field ranks of the base below: 107 fields 1-6, 3700 fields 7-8, then the
// groups each case adds (1610 from field 9).
constexpr const char* kBase = "107/6 6=8; 3700/2 1=0;";

struct Cas {
  const char* nom;
  std::string zone;  // after kBase, or the whole zone when it starts with '='
  uint16_t attendu;
};

TEST_F(Controles, TableDesCas) {
  const Cas cas[] = {
      {"facture correcte", "1610/16 1=1 2=20240115", 0},
      // Fields against TCHPZIN.
      {"groupe non liste puis un champ de trop", "9999/3; 1120/7", 0xA804},
      {"un champ de moins", "1120/5", 0xA803},
      {"acte de 15 champs", "1610/15 1=1", 0xA803},
      {"chiffres attendus", "1610/16 1=A", 0x9009},
      {"longueur maximale", "1610/16 1=12345", 0x9009},
      {"champ obligatoire vide", "=107/6 6=8; 3700/2 1=", 0x9007},
      {"champ vide non obligatoire", "1610/16 1=", 0},
      {"majuscules attendues", "1610/16 1=1; 3710/3 1=1 2=f01 3=0", 0x901A},
      {"29 fevrier bissextile", "1610/16 1=1 2=20240229", 0},
      {"29 fevrier commun", "1610/16 1=1 2=20230229", 0x900A},
      {"29 fevrier 2000", "1610/16 1=1 2=20000229", 0},
      {"29 fevrier 1900", "1610/16 1=1 2=19000229", 0x900A},
      {"date longue", "1610/16 1=1 2=202402290000", 0},
      {"date longue avec une heure", "1610/16 1=1 2=202402291200", 0x900A},
      {"mois 13", "1610/16 1=1 2=20241301", 0x900A},
      {"mois et jour 0", "1610/16 1=1 2=20240000", 0},
      {"31 avril", "1610/16 1=1 2=20240431", 0x900A},
      {"date de 7 chiffres", "1610/16 1=1 2=2024022", 0x900A},
      {"date non numerique", "1610/16 1=1 2=2024-2-1", 0x900A},
      // Repeated blocks of 3710: count in field 3, blocks of two fields.
      {"deux blocs", "1610/16 1=1; 3710/7 1=1 2=F01 3=2 4=1 5=x 6=2 7=y", 0},
      {"champ du second bloc", "1610/16 1=1; 3710/7 1=1 2=F01 3=2 4=1 5=x 6=A 7=y", 0x901E},
      {"trois blocs annonces, deux presents", "1610/16 1=1; 3710/7 1=1 2=F01 3=3 4=1 5=x 6=2 7=y", 0xA804},
      {"compte non numerique", "1610/16 1=1; 3710/7 1=1 2=F01 3=X 4=1 5=x 6=2 7=y", 0x901B},
      {"blocs annonces absents", "1610/16 1=1; 3710/3 1=1 2=F01 3=2", 0xA804},
      {"aucun bloc", "1610/16 1=1; 3710/3 1=1 2=F01 3=0", 0},
      // Mandatory group, tree, exclusions, act numbers and dates.
      {"groupe obligatoire absent", "=107/6 6=8; 1610/16 1=1", 0xBE74},
      {"groupe unique repete", "3700/2 1=0", 0xBE74},
      {"groupe mal place", "101/12", 0xF903},
      {"groupe enfant sans parent", "3710/3 1=1 2=F01 3=0", 0xF903},
      {"enfants dans le desordre", "1610/16 1=1; 3710/3 1=1 2=F01 3=0; 2020/2 1=1", 0xF905},
      {"groupe repete apres lui-meme", "=107/6 6=8; 1511/2; 1511/2; 3700/2 1=0", 0},
      {"groupes exclusifs", "=107/6 6=8; 1511/2; 1512/2; 3700/2 1=0", 0xF903},
      {"numero d'acte different", "1610/16 1=1; 3710/3 1=2 2=F01 3=0", 0xE001},
      {"second acte different", "1610/16 1=1; 3710/3 1=1 2=F01 3=0; 1610/16 1=2; 3710/3 1=3 2=F01 3=0", 0xE002},
      {"groupes non listes hors du compte des actes", "9999/1; 1610/16 1=7; 2020/2 1=7 2=20240101", 0xE001},
      {"dates egales", "1610/16 1=1 2=20240115; 2020/2 1=1 2=20240115", 0},
      {"dates vides", "1610/16 1=1; 2020/2 1=1", 0},
      {"date de l'enfant vide", "1610/16 1=1 2=20240115; 2020/2 1=1", 0xE001},
      {"date longue egale a la courte", "1610/16 1=1 2=20240115; 2020/2 1=1 2=202401150000", 0},
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.nom);
    const std::string texte = c.zone.rfind('=', 0) == 0 ? c.zone.substr(1) : kBase + c.zone;
    EXPECT_EQ(tarifer(zone(texte)).cr, c.attendu) << texte;
  }
}

// A position past what 16 bits hold stays a failure instead of wrapping
// round to a small code or to 0.
TEST_F(Controles, PositionsLointaines) {
  std::string texte = "107/6 6=8";
  for (int i = 0; i < 1800; ++i) texte += "; 1511/2";
  EXPECT_EQ(tarifer(zone(texte + "; 3700/2 1=0")).cr, 0);
  EXPECT_EQ(tarifer(zone(texte + "; 3700/2 1=0; 101/12")).cr, 0xF9FF)
      << "position 1803 of the 0xF9xx family, held at its last code";
}

// Far into a large zone a fault keeps the code of its kind: past the
// family's last code it stays there instead of running into the next family
// (field 4096 is not "group 0 out of count", 8192 acts not a misplaced group).
TEST_F(Controles, PositionsEnFinDeFamille) {
  struct Grand {
    const char* nom;
    int paires;         // groups 1511 of two fields after 107 (fields 7 on, groups 2 on)
    int actes;          // correct acts 1610 after 3700
    const char* suite;  // the faulty groups
    uint16_t attendu;
  };
  // Fields: 6 of 107, 2 a pair, 2 of 3700, 16 an act; groups: 1 + pairs + 1 + acts.
  const Grand cas[] = {
      {"champ 4094", 2042, 0, "1610/16 1=1 2=20230229", 0x9FFE},
      {"champ 4095", 2043, 0, "1610/16 1=A", 0x9FFF},
      {"champ 4096", 2043, 0, "1610/16 1=1 2=20230229", 0x9FFF},
      {"champ 4200", 2095, 0, "1610/16 1=1 2=20230229", 0x9FFF},
      {"champ 8192", 4091, 0, "1610/16 1=1 2=20230229", 0x9FFF},
      {"champ 65546", 32768, 0, "1610/16 1=1 2=20230229", 0x9FFF},
      {"groupe 2047 court", 2044, 0, "1610/15 1=1", 0xAFFF},
      {"groupe 2048 court", 2045, 0, "1610/15 1=1", 0xAFFF},
      {"groupe 2101 court", 2098, 0, "1610/15 1=1", 0xAFFF},
      {"groupe 8192 court", 8189, 0, "1610/15 1=1", 0xAFFF},
      {"groupe 255 mal place", 252, 0, "101/12", 0xF9FF},
      {"groupe 256 mal place", 253, 0, "101/12", 0xF9FF},
      {"groupe 2101 mal place", 2098, 0, "101/12", 0xF9FF},
      {"acte 4095 different", 0, 4094, "1610/16 1=2; 3710/3 1=3 2=F01 3=0", 0xEFFF},
      {"acte 4096 different", 0, 4095, "1610/16 1=2; 3710/3 1=3 2=F01 3=0", 0xEFFF},
      {"acte 8192 different", 0, 8191, "1610/16 1=2; 3710/3 1=3 2=F01 3=0", 0xEFFF},
  };
  for (const Grand& c : cas) {
    std::string texte = "107/6 6=8";
    for (int i = 0; i < c.paires; ++i) texte += "; 1511/2";
    texte += "; 3700/2 1=0";
    for (int i = 0; i < c.actes; ++i) texte += "; 1610/16 1=1";
    EXPECT_EQ(tarifer(zone(texte + "; " + c.suite)).cr, c.attendu) << c.nom;
  }
}

// A cycle in TGRP lets groups nest without end: the controls stop at the
// depth they hold instead of writing past it.
TEST(ControlesTables, CycleDansLArbre) {
  Installation inst;
  const std::string src = source_fixture("tablesi.trqsrc");
  inst.package("tablesi.trq",
               remplacer(src, "line 1630 | 3710 | A0\n", "line 1630 | 3710 | A0\nline 3710 | 3710 | 00\n"));
  ASSERT_EQ(TRQ_InitLIB(), 0);
  std::string texte = std::string(kBase) + "1610/16 1=1";
  for (int i = 0; i < 8; ++i) texte += "; 3710/3 1=1 2=F01 3=0";
  EXPECT_EQ(tarifer(zone(texte)).cr, 0xDFE0);
  EXPECT_EQ(tarifer(zone(std::string(kBase) + "1610/16 1=1; 3710/3 1=1 2=F01 3=0; 3710/3 1=1 2=F01 3=0")).cr, 0)
      << "within the depth the cycle is followed";
}

// A set may hold up to 255 members: an invoice carrying a member of a large
// set is checked like any other.
TEST(ControlesTables, GrandEnsembleDExclusion) {
  for (const int taille : {11, 255}) {
    SCOPED_TRACE(taille);
    Installation inst;
    std::string membres;
    for (int g = 1511; g < 1511 + taille; ++g) membres += "line 1 | " + std::to_string(g) + "\n";
    inst.package("tablesi.trq", remplacer(source_fixture("tablesi.trqsrc"), "line 1 | 1511\nline 1 | 1512\n", membres));
    ASSERT_EQ(TRQ_InitLIB(), 0);
    EXPECT_EQ(tarifer(zone(std::string(kBase) + "1610/16 1=1")).cr, 0);
    EXPECT_EQ(tarifer(zone(std::string("107/6 6=8; 1511/2; 3700/2 1=0"))).cr, 0);
    EXPECT_EQ(tarifer(zone(std::string("107/6 6=8; 1511/2; 1512/2; 3700/2 1=0"))).cr, 0xF903);
  }
}

}  // namespace
}  // namespace ratetest
