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
