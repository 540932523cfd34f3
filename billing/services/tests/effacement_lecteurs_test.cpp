// Beneficiaries unloading wipes the patients' numbers and names from every
// block it releases (the answers, the copies the conversion works on), with
// each reader generation, on success and on failure (balayage.h).
#include <string>

#include "balayage.h"
#include "banc.h"

namespace nkltest {
namespace {

const std::vector<Motif> kPatients = {
    {"numero du premier patient", "1850578006084"},   {"nom du premier patient", "MARTIN PAUL"},
    {"numero du deuxieme patient", "2750278006000"},  {"nom du deuxieme patient", "DURAND ANNE"},
    {"numero du troisieme patient", "1600178006001"}, {"nom du troisieme patient", "LEROY MARC"},
};

class EffacementLecteurs : public Banc {
 protected:
  void SetUp() override {
    Banc::SetUp();
    exclure_le_gestionnaire_de_lecteurs();
  }
};

TEST_F(EffacementLecteurs, UnloadingWipesThePatientsFromEveryReleasedBlock) {
  struct Cas {
    const char* nom;
    void (*preparer)(Simulateur&);
    uint16_t statut;
  } cas[] = {
      {"generation 12", [](Simulateur&) {}, 0},
      {"generation 140", [](Simulateur& s) { s.BillingError("LEC1", 36, 1, 0x22, 0, 1); }, 0},
      {"generation 131", [](Simulateur& s) { s.BillingError("LEC1", 36, 1, 0x22, 0, 2); }, 0},
      {"erreur sur le deuxieme patient", [](Simulateur& s) { s.BillingError("LEC1", 37, 1, 0x31, 1, 1); }, 0xF031},
  };
  for (const Cas& c : cas) {
    c.preparer(sim);
    int16_t nb = 2;
    unsigned char* blocs[2] = {nullptr, nullptr};
    uint32_t tailles[2] = {0, 0};
    uint16_t r = 0;
    EXPECT_EQ(
        liberes_en_clair(kPatients,
                         [&] { r = NKL_DechargerBeneficiaires("CPS1", "LEC1", nullptr, "ID1", &nb, blocs, tailles); }),
        std::vector<std::string>{})
        << c.nom;
    EXPECT_EQ(r, c.statut) << c.nom;
    for (int16_t i = 0; i < nb && i < 2; ++i) NKL_LibererZoneMem(blocs[i]);
  }
}

// Unloading with scripts that write a patient's groups before they fail or
// leave the patient out: a patient read in 1888 is left out once its
// group 110 (number and name) is written, one read in 1999 fails there; with
// the older generations the date group of a patient read in 1999 is written
// and its read position put past the answer. (The dates searched for are not
// in the scripts' own text, which the engine keeps.)
class EffacementPatientsEcrits : public EffacementLecteurs {
 protected:
  void preparer() override {
    const fs::path js = inst.racine() / "scripts" / "NKLDB_DB.js";
    std::string t = read_text(js);
    t = remplacer(t, "  if (z.ajouterGroupe(111) != 0) return NKL_ERREUR;",
                  "  if (d.substr(34, 4) == \"1888\") return 0xF0F0;\n"
                  "  if (d.substr(34, 4) == \"1999\") return NKL_ERREUR;\n"
                  "  if (z.ajouterGroupe(111) != 0) return NKL_ERREUR;");
    t = remplacer(t, "  ParametresSortie[0] = position + 8;",
                  "  ParametresSortie[0] = date.substr(0, 4) == \"1999\" ? 100000 : position + 8;");
    write_text(js, t);
    ASSERT_TRUE(inst.fabriquer("scripts.nkl", inst.source("scripts.nkl")));
  }
};

TEST_F(EffacementPatientsEcrits, APatientWrittenThenDroppedIsWiped) {
  // A patient's answer: kind 0, code 0, the last mark, the card type, then
  // number, name and date of reading.
  auto reponse = [](uint8_t dernier, const char* numero, const char* nom, const char* date) {
    return Bytes{0, 0, dernier, 2} + texte(numero) + texte(nom) + texte(date);
  };
  const std::vector<Motif> durand = {
      {"numero du patient", "2750278006000"}, {"nom du patient", "DURAND ANNE"}, {"date du patient", "19991231"}};
  const std::vector<Motif> leroy = {{"numero du patient", "1600178006001"}, {"nom du patient", "LEROY MARC"}};
  struct Cas {
    const char* nom;
    uint32_t echange;  // the exchange answered in its place
    Bytes patient;
    uint8_t generationRefusee;  // requests of generation 12 answered code 34
    std::vector<Motif> motifs;
    uint16_t statut;
  } cas[] = {
      // The last patient left out: its bytes past the end go to the caller.
      {"dernier patient ecarte", 3, reponse(0, "1600178006001", "LEROY MARC          ", "18881231"), 0, leroy, 0},
      {"deuxieme patient en echec", 2, reponse(0, "2750278006000", "DURAND ANNE         ", "19991231"), 0, durand,
       0xFFFF},  // the script's own failure
      {"generation 140, position hors de la reponse", 3,
       reponse(0, "2750278006000", "DURAND ANNE         ", "19991231"), 1, durand, 0xF0FF},
  };
  for (const Cas& c : cas) {
    sim.LogClear();
    if (c.generationRefusee) sim.BillingError("LEC1", 36, 1, 0x22, 0, c.generationRefusee);
    sim.InjectAnswer(c.echange, c.patient.data(), static_cast<uint32_t>(c.patient.size()));
    int16_t nb = 2;
    unsigned char* blocs[2] = {nullptr, nullptr};
    uint32_t tailles[2] = {0, 0};
    uint16_t r = 0;
    // The caller's release of the output is searched too.
    EXPECT_EQ(liberes_en_clair(c.motifs,
                               [&] {
                                 r = NKL_DechargerBeneficiaires("CPS1", "LEC1", nullptr, "ID1", &nb, blocs, tailles);
                                 for (int16_t i = 0; i < nb && i < 2; ++i) NKL_LibererZoneMem(blocs[i]);
                               }),
              std::vector<std::string>{})
        << c.nom;
    EXPECT_EQ(r, c.statut) << c.nom;
  }
}

// The rights of a card, read with a cardholder code: the patients of the
// card ("martin" by the scripts, "ancienne" by the first-generation layouts)
// and the code block, on success and on failure.
TEST_F(EffacementLecteurs, RightsReadingWipesTheCodeAndThePatients) {
  std::vector<Motif> motifs = kPatients;
  motifs.push_back({"code porteur", "1234        "});
  struct Cas {
    const char* nom;
    const char* patient;
    void (*preparer)(Simulateur&);
    uint16_t statut;
  } cas[] = {
      {"generation 25", "martin", [](Simulateur&) {}, 0},
      {"generation 22", "ancienne", [](Simulateur&) {}, 0},
      {"rapport d'erreur", "martin", [](Simulateur& s) { s.repondre(hex("01 31")); }, 0xF031},
      {"generation 22 en erreur", "ancienne", [](Simulateur& s) { s.BillingError("LEC1", 22, 1, 0x12, 0, 1); }, 0xF012},
  };
  for (const Cas& c : cas) {
    ASSERT_EQ(patient(c.patient), 0) << c.nom;
    c.preparer(sim);
    void* bloc = nullptr;
    uint32_t taille = 0;
    uint16_t r = 0;
    EXPECT_EQ(
        liberes_en_clair(motifs, [&] { r = NKL_LireDroitsBrenel("CPS1", "LEC1", "1234", "20240615", &bloc, &taille); }),
        std::vector<std::string>{})
        << c.nom;
    EXPECT_EQ(r, c.statut) << c.nom;
    NKL_LibererZoneMem(bloc);
  }
}

// A rights conversion whose script fails once it has written the patient's
// group (number and name): the zone it wrote in goes wiped.
class EffacementDroitsEcrits : public EffacementLecteurs {
 protected:
  void preparer() override {
    const fs::path js = inst.racine() / "scripts" / "NKLLCP_V.js";
    write_text(js,
               remplacer(read_text(js), "  z.ajouterChamp(date);\n", "  z.ajouterChamp(date);\n  return 0xF0F1;\n"));
    ASSERT_TRUE(inst.fabriquer("scripts.nkl", inst.source("scripts.nkl")));
  }
};

TEST_F(EffacementDroitsEcrits, AConversionFailingAfterWritingIsWiped) {
  ASSERT_EQ(patient("martin"), 0);
  void* bloc = nullptr;
  uint32_t taille = 0;
  uint16_t r = 0;
  EXPECT_EQ(liberes_en_clair(kPatients,
                             [&] { r = NKL_LireDroitsBrenel("CPS1", "LEC1", "1234", "20240615", &bloc, &taille); }),
            std::vector<std::string>{});
  EXPECT_EQ(r, 0xF0F1);
  NKL_LibererZoneMem(bloc);
}

TEST_F(EffacementLecteurs, CardReadingWipesTheCode) {
  const std::vector<Motif> code = {{"code porteur", "1234        "}};
  struct Cas {
    const char* nom;
    void (*preparer)(Simulateur&);
    uint16_t statut;
  } cas[] = {
      {"carte lue", [](Simulateur&) {}, 0},
      {"rapport d'erreur", [](Simulateur& s) { s.BillingError("LEC1", 20, 1, 0x10, 0, 1); }, 0xF010},
  };
  for (const Cas& c : cas) {
    c.preparer(sim);
    void* bloc = nullptr;
    uint32_t taille = 0;
    uint16_t r = 0;
    EXPECT_EQ(liberes_en_clair(code, [&] { r = NKL_LireCartePS("CPS1", "LEC1", "1234", &bloc, &taille); }),
              std::vector<std::string>{})
        << c.nom;
    EXPECT_EQ(r, c.statut) << c.nom;
    NKL_LibererZoneMem(bloc);
  }
}

}  // namespace
}  // namespace nkltest
