// NKL_LireDroitsBrenel end to end: the newer request converted by the
// scripts, the first-generation request after the reader's code 34 in the
// same session and its conversion by the layouts (periods, coverage codes,
// optional groups, exclusive rights groups), warnings, the test files, and
// the output handed over whatever the status.
#include <commod.h>

#include <sys/stat.h>

#include <fstream>

#include "banc.h"

namespace nkltest {
namespace {

using Droits = Banc;

const Bytes kRequete25 = hex("03 01 19 19 01 01") + segment_defaut() + texte("1234") + blancs(8);

// The profile's patient "martin" by the scripts: group 101 (number, name,
// date asked), a group 102 per period (start, end, code as on the card).
const Bytes kMartin25 = zone_group(101, {"1850578006084", "MARTIN PAUL", "20240615"}) +
                        zone_group(102, {"20240101", "20241231", "AMO1"}) +
                        zone_group(102, {"20250101", "20251231", "AMO1"});

// The same card by the first-generation layouts: card group 100 (type as a
// digit, serial); per beneficiary group 101 (number, name, birth date to 12);
// a group 102 per insurance period (dates to 12, coverage code converted by
// table 570 or kept); the CMU period absent ('N'): two empty fields in its
// place; group 104 when its flag is not 'N'; the CMU period as group 103.
const Bytes kMartin22 =
    zone_group(100, {"2", "SER00001"}) + zone_group(101, {"1850578006084", "MARTIN PAUL", "198505120000"}) +
    zone_group(102, {"202401010000", "202412310000", "0101"}) +
    zone_group(102, {"202501010000", "202512310000", "ZZZZ", "", ""}) + zone_group(104, {"MUT00042"}) +
    zone_group(101, {"2870578006085", "MARTIN LEA", "198703010000"}) + zone_group(103, {"202412310000", "0901"});
// An end date left blank on the card stays empty.
const Bytes kAncienne22 = zone_group(100, {"1", "SER00002"}) +
                          zone_group(101, {"2750278006000", "DURAND ANNE", "197502280000"}) +
                          zone_group(102, {"202301010000", "", "0101", "", ""});

uint16_t lire(SortieMono& s, const char* date = "20240615", const char* code = "1234") {
  return NKL_LireDroitsBrenel("CPS1", "LEC1", code, date, &s.bloc, &s.taille);
}

TEST_F(Droits, NewerRequestConvertedByTheScripts) {
  SortieMono s;
  ASSERT_EQ(lire(s), 0);
  EXPECT_EQ(s.octets(), kMartin25);
  ASSERT_EQ(echanges(), 1u);
  EXPECT_EQ(requete(0), kRequete25);  // the date is not sent
}

TEST_F(Droits, CodeThirtyFourFallsBackToTheFirstGenerationInTheSameSession) {
  ASSERT_EQ(patient("ancienne"), 0);
  SortieMono s;
  ASSERT_EQ(lire(s, "20240615", nullptr), 0);
  EXPECT_EQ(s.octets(), kAncienne22);
  ASSERT_EQ(echanges(), 2u);
  EXPECT_EQ(requete(0), hex("03 01 19 19 01 01") + segment_defaut() + blancs(12));
  // The report of code 34 is not taken as the card's context; the date follows.
  EXPECT_EQ(requete(1), hex("03 01 16 16 01 01") + segment_defaut() + blancs(12) + texte("20240615"));
  EXPECT_EQ(appels("OuvrirSession"), 1u);
  EXPECT_EQ(appels("DebutExclusivite"), 1u);
}

TEST_F(Droits, FirstGenerationLayoutConversion) {
  sim.BillingError("LEC1", 25, 1, 0x22, 0, 1);
  SortieMono s;
  ASSERT_EQ(lire(s), 0);
  EXPECT_EQ(s.octets(), kMartin22);
}

TEST_F(Droits, WarningsComeWithTheOutput) {
  sim.BillingError("LEC1", 25, 3, 0x05, 0, 1);
  SortieMono s;
  EXPECT_EQ(lire(s), 0xF005);
  EXPECT_EQ(s.octets(), kMartin25);

  sim.BillingError("LEC1", 25, 1, 0x22, 0, 1);
  sim.BillingError("LEC1", 22, 3, 0x06, 0, 1);
  SortieMono t;
  EXPECT_EQ(lire(t), 0xF006);
  EXPECT_EQ(t.octets(), kMartin22);
}

TEST_F(Droits, ExclusiveRightsGroups) {
  ASSERT_EQ(patient("conflit"), 0);
  SortieMono s;
  EXPECT_EQ(lire(s), 0xF0F0);
  EXPECT_NE(s.bloc, nullptr);  // handed over, empty
  EXPECT_EQ(s.taille, 0u);

  // With the period treatment switch at 1 the groups are delivered as well.
  NKL_TermLIB();
  ASSERT_TRUE(inst.fabriquer(
      "tablebin.nkl", remplacer(inst.source("tablebin.nkl"),
                                "# period treatment switch (1: incoherent rights still delivered)\ns8:0", "s8:1")));
  ASSERT_EQ(NKL_InitLIB(), 0);
  SortieMono t;
  EXPECT_EQ(lire(t), 0xF0F0);
  EXPECT_EQ(t.octets(),
            zone_group(100, {"2", "SER00003"}) + zone_group(101, {"1600178006001", "LEROY MARC", "196001150000"}) +
                zone_group(102, {"202401010000", "202412310000", "0101"}) + zone_group(103, {"202412310000", "0901"}));
}

TEST_F(Droits, ReaderFaultsKeepWhatWasProduced) {
  struct Cas {
    const char* nom;
    const char* patient;
    void (*preparer)(Simulateur&);
    uint16_t statut;
  } cas[] = {
      {"periodes au-dela de 3", "periodes", [](Simulateur&) {}, 0xF0FF},
      {"pas de carte", "", [](Simulateur&) {}, 0xF010},
      {"rapport court", "martin", [](Simulateur& s) { s.repondre(hex("01 31")); }, 0xF031},
      {"rapport de 44 octets", "martin", [](Simulateur& s) { s.repondre(hex("01 31") + repete(0, 42)); }, 0xF0FF},
      {"avertissement sans code", "martin", [](Simulateur& s) { s.repondre(hex("03")); }, 0xF0FF},
      {"genre 4", "martin", [](Simulateur& s) { s.repondre(hex("04 00") + segment_lecteur()); }, 0xF0FF},
      {"premiere generation en erreur", "ancienne", [](Simulateur& s) { s.BillingError("LEC1", 22, 1, 0x12, 0, 1); },
       0xF012},
      {"premiere generation de genre 2", "ancienne", [](Simulateur& s) { s.InjectAnswer(1, hex("02").data(), 1); },
       0xF0FF},
      {"donnees incompletes", "ancienne",
       [](Simulateur& s) {
         const Bytes b = hex("00") + segment_lecteur() + hex("01") + texte("SER00002") + texte("2750278006000DURAND");
         s.InjectAnswer(1, b.data(), static_cast<uint32_t>(b.size()));
       },
       0xF0FF},
  };
  for (const Cas& c : cas) {
    ASSERT_EQ(patient(c.patient), 0) << c.nom;
    c.preparer(sim);
    SortieMono s;
    EXPECT_EQ(lire(s), c.statut) << c.nom;
    // Whatever block was produced stays with the caller; none here but an empty one.
    EXPECT_TRUE(s.bloc == nullptr || s.taille == 0) << c.nom;
  }
}

TEST_F(Droits, DateCheckedBeforeTheReader) {
  for (const char* date : {"2024061", "20240230", "2024-6-1", "202406150"}) {
    SortieMono s;
    EXPECT_EQ(lire(s, date), 0xF802) << date;
    EXPECT_EQ(s.bloc, nullptr);
  }
  SortieMono s;
  EXPECT_EQ(NKL_LireDroitsBrenel("CPS1", "LEC1", "", nullptr, &s.bloc, &s.taille), 0xF802);
  EXPECT_EQ(echanges(), 0u);
  nkl::etat().bSerieEnCours = true;
  EXPECT_EQ(lire(s), 0xFF00);
  EXPECT_EQ(echanges(), 0u);
}

class DroitsTest : public Droits {
 protected:
  void ecrire(const std::string& nom, const Bytes& b) {
    std::ofstream(inst.travail() / nom, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  }
  std::string compteur() {
    char v[32] = {};
    MC_ulLireChaineKorva("testnkl", "numerofichierbrenel", v, sizeof v);
    return v;
  }
};

TEST_F(DroitsTest, TestCardServedFromTheWorkingDirectory) {
  ASSERT_EQ(patient("essai"), 0);
  const Bytes essai = zone_group(101, {"TEST"});
  ecrire("droits1.bin", essai);
  // Counter 3 without a file 3: the first file is served and the counter
  // names the second.
  inst.fixer("testnkl", "numerofichierbrenel", "3");
  inst.fixer("testnkl", "nomfichierbrenel1", "droits1.bin");
  SortieMono s;
  ASSERT_EQ(lire(s), 0);
  EXPECT_EQ(s.octets(), essai);
  EXPECT_EQ(compteur(), "1");
  SortieMono t;
  ASSERT_EQ(lire(t), 0);
  EXPECT_EQ(t.octets(), essai);
  EXPECT_EQ(compteur(), "2");
}

TEST_F(DroitsTest, TestCardOtherwiseConvertedAsAnyCard) {
  ASSERT_EQ(patient("essai"), 0);
  const Bytes carte = zone_group(101, {"1850578006084", "CARTE DE TEST", "20240615"});
  // Files that are no regular file of the working directory are neither
  // served nor waited on: a link (even to a good test file), a FIFO, a link
  // to an endless device.
  ecrire("droits1.bin", zone_group(101, {"TEST"}));
  fs::create_symlink(inst.travail() / "droits1.bin", inst.travail() / "lien.bin");
  ASSERT_EQ(::mkfifo((inst.travail() / "tube.bin").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", inst.travail() / "zero.bin");
  struct Cas {
    const char *numero, *nom;
  } cas[] = {
      {nullptr, nullptr},                          // the mode is off
      {"1", "../korva.ini"},                       // no path out of the working directory
      {"1", "/etc/passwd"},  {"1", "absent.bin"},  // no such file
      {"1", "lien.bin"},     {"1", "tube.bin"},   {"1", "zero.bin"},
  };
  for (const Cas& c : cas) {
    if (c.numero) inst.fixer("testnkl", "numerofichierbrenel", c.numero);
    if (c.nom) inst.fixer("testnkl", "nomfichierbrenel1", c.nom);
    SortieMono s;
    ASSERT_EQ(lire(s), 0) << (c.nom ? c.nom : "");
    EXPECT_EQ(s.octets(), carte) << (c.nom ? c.nom : "");
  }
}

TEST(DroitsHorsService, NotStarted) {
  SortieMono s;
  EXPECT_EQ(NKL_LireDroitsBrenel("CPS1", "LEC1", "", "20240615", &s.bloc, &s.taille), 0xF600);
  EXPECT_EQ(s.bloc, nullptr);
}

}  // namespace
}  // namespace nkltest

namespace nkltest {
namespace {

// With every submodule of the library traced at its most detailed level, the
// cardholder code and the patient's data stay out of the trace file.
TEST_F(Droits, NeitherCodeNorPatientDataInTheTrace) {
  const std::string trace = (inst.racine() / "trace.txt").string();
  for (uint16_t sm = 0; sm <= 11; ++sm) ASSERT_EQ(NKL_InitTrace(trace.c_str(), "a", sm, 2), 0);
  SortieMono s, t, u;
  ASSERT_EQ(lire(s, "20240615", "9876"), 0);
  sim.BillingError("LEC1", 25, 1, 0x22, 0, 1);
  ASSERT_EQ(lire(t, "20240615", "9876"), 0);
  ASSERT_EQ(NKL_LireCartePS("CPS1", "LEC1", "9876", &u.bloc, &u.taille), 0);
  for (uint16_t sm = 0; sm <= 11; ++sm) NKL_InitTrace(trace.c_str(), "a", sm, 0);
  const std::string texte = read_text(trace);
  EXPECT_GT(texte.size(), 1000u);  // the services did trace
  for (const char* secret : {"9876", "MARTIN", "1850578006084", "19850512"})
    EXPECT_EQ(texte.find(secret), std::string::npos) << secret;
}

}  // namespace
}  // namespace nkltest
