// Beneficiaries unloading wipes the patients' numbers and names from every
// block it releases (the answers, the copies the conversion works on), with
// each reader generation, on success and on failure (balayage.h).
#include <string>

#include "balayage.h"
#include "banc.h"
#include "etat.h"

namespace nkltest {
namespace {

const std::vector<Motif> kPatients = {
    {"numero du premier patient", "1850578006084"},   {"nom du premier patient", "MARTIN PAUL"},
    {"numero du deuxieme patient", "2750278006000"},  {"nom du deuxieme patient", "DURAND ANNE"},
    {"numero du troisieme patient", "1600178006001"}, {"nom du troisieme patient", "LEROY MARC"},
};

// The reader manager's exchange, whose own buffers (the stand-in's and its
// simulated reader's) are not searched: the answers the library receives and
// keeps are.
TremoEchangeFn echangeManager = nullptr;
uint16_t echange_hors_bibliotheque(uint16_t session, uint16_t secondes, const void* msg, uint32_t* lgMsg, void* rep,
                                   uint32_t* lgRep) {
  const HorsBibliotheque hors;
  return echangeManager(session, secondes, msg, lgMsg, rep, lgRep);
}

class EffacementLecteurs : public Banc {
 protected:
  void SetUp() override {
    Banc::SetUp();
    echangeManager = nkl::etat().tremo.Echange;
    nkl::etat().tremo.Echange = &echange_hors_bibliotheque;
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

}  // namespace
}  // namespace nkltest
