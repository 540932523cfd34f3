// The clear copies of an invoice, the cardholder code and the bytes masking
// takes are wiped before their memory goes back, on success and on failure:
// every block released while a service runs, by any allocator, is searched,
// every byte of it (balayage.h). The masking buffer holds nothing once a
// service has returned, nor after the library stops.
#include <exchange.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "balayage.h"
#include "facturation.h"
#include "masquage.h"

namespace nkl {
namespace {

using namespace nkltest;

// What the physician's invoice holds in the clear: the bytes masking takes
// (the beneficiary's number and name, the professional's name), a number and
// a birth date that ciphering takes, the acts; and the cardholder code block.
const std::vector<Motif> kSecrets = {
    {"numero du beneficiaire", "1850578006084"},
    {"nom du beneficiaire", "MARTIN PAUL"},
    {"nom du professionnel", "DUPONT JEAN"},
    {"numero du professionnel", "AB1234567"},
    {"date de naissance", "850517"},
    {"actes", "240115C    000100002500"},
    {"code porteur", "1234        "},
};

class Effacement : public AvecLecteur {
 protected:
  void SetUp() override {
    AvecLecteur::SetUp();
    demarrer();
    // The manager's stand-in keeps what it is sent (a whole invoice for a
    // reader that does not cipher): its memory is not the library's.
    exclure_le_gestionnaire_de_lecteurs();
  }
  // The service run with every block it releases searched; the masking
  // buffer is empty after it.
  template <class F>
  std::vector<std::string> liberes(F&& service) {
    std::vector<std::string> l = liberes_en_clair(kSecrets, service);
    if (ulTailleMasquage() != 0) l.push_back("tampon de masquage (" + std::to_string(ulTailleMasquage()) + ")");
    return l;
  }
  using Noms = std::vector<std::string>;
};

struct CasLecteur {
  const char* nom;
  void (*preparer)(Simulateur&);
  uint16_t statut;
};

TEST_F(Effacement, SecuringWipesTheClearInvoiceAndTheCode) {
  const Bytes entree = zone({{170, {"1", enregistrements(b2_medecin())}}});
  const CasLecteur cas[] = {
      {"securisee", [](Simulateur&) {}, 0},
      {"erreur du lecteur", [](Simulateur& s) { s.BillingError("CPS1", 46, 1, 0x10, 0, 1); }, 0xF010},
      {"lecteur absent", [](Simulateur& s) { s.InjectStatus("Echange", 0x0400, 0, 1); }, 0x0400},
  };
  for (const CasLecteur& c : cas) {
    c.preparer(sim);
    void* sortie = nullptr;
    uint32_t taille = 0;
    uint16_t r = 0;
    EXPECT_EQ(liberes([&] {
                r = NKL_SecuriserFacture("CPS1", "LEC1", "1234", '7', "000004217", entree.data(),
                                         static_cast<int32_t>(entree.size()), &sortie, &taille);
              }),
              Noms{})
        << c.nom;
    EXPECT_EQ(r, c.statut) << c.nom;
    NKL_LibererZoneMem(sortie);
  }
}

TEST_F(Effacement, BuildingWipesTheBuiltInvoiceAndTheCode) {
  const Bytes entree = zone(facture_medecin());
  struct Cas {
    const char* nom;
    char mode;
    void (*preparer)(Simulateur&);
    uint16_t statut;
  } cas[] = {
      {"construite et certifiee", '1', [](Simulateur&) {}, 0},
      // The reader answers code 34 to the ciphering: the whole invoice goes
      // to it and comes back certified.
      {"lecteur sans chiffrement", '1', [](Simulateur& s) { s.BillingError("LEC1", 52, 1, 0x22, 0, 1); }, 0},
      {"chiffrement refuse", '1', [](Simulateur& s) { s.BillingError("LEC1", 52, 1, 0x10, 0, 1); }, 0xF010},
      {"certification refusee", '1', [](Simulateur& s) { s.BillingError("CPS1", 46, 1, 0x10, 0, 1); }, 0xF010},
      {"securisation refusee", '3', [](Simulateur& s) { s.BillingError("CPS1", 46, 1, 0x10, 0, 1); }, 0xF010},
      {"lecteur absent", '3', [](Simulateur& s) { s.InjectStatus("Echange", 0x0400, 0, 1); }, 0x0400},
  };
  for (const Cas& c : cas) {
    c.preparer(sim);
    void* sortie = nullptr;
    uint32_t taille = 0;
    uint16_t r = 0;
    EXPECT_EQ(liberes([&] {
                r = NKL_FormaterFactures("CPS1", "LEC1", "1234", '1', c.mode, entree.data(),
                                         static_cast<int32_t>(entree.size()), &sortie, &taille);
              }),
              Noms{})
        << c.nom;
    EXPECT_EQ(r, c.statut) << c.nom;
    NKL_LibererZoneMem(sortie);
  }
}

TEST_F(Effacement, TranslationWipesItsScratchZoneAndRecords) {
  const std::string b2 = enregistrements(b2_medecin());
  struct Cas {
    const char* nom;
    Bytes entree;
    uint16_t statut;
  } cas[] = {
      {"traduite", zone({{160, {"N", "01931", b2}}}), 0},
      {"sans enregistrement de fin", zone({{160, {"N", "01931", b2.substr(0, 7 * 128)}}}), 0xE601},
  };
  for (const Cas& c : cas) {
    void* sortie = nullptr;
    uint32_t taille = 0;
    uint16_t r = 0;
    EXPECT_EQ(
        liberes([&] { r = NKL_TraduireFSE(c.entree.data(), static_cast<int32_t>(c.entree.size()), &sortie, &taille); }),
        Noms{})
        << c.nom;
    EXPECT_EQ(r, c.statut) << c.nom;
    NKL_LibererZoneMem(sortie);
  }
}

// Translation tables where the beneficiary's name (20 bytes, a copy on the
// heap) is assigned three times to the one field: once as bytes (kept), once
// more as bytes and once through the script (kind 8), both dropped since the
// field is already filled.
class EffacementTraduction : public Effacement {
 protected:
  void SetUp() override {
    AvecLecteur::SetUp();
    std::string t = inst.source("tablebin.nkl");
    t = remplacer(t, "u16:1120 u8:1 u8:2 u8:0 u8:3\n", "u16:1120 u8:1 u8:2 u8:0 u8:5\n");
    t = remplacer(t, "u8:4 u8:3 fix:\"2B\" u8:36 u8:6 u8:3\n",
                  "u8:4 u8:3 fix:\"2B\" u8:36 u8:6 u8:3\n"
                  "u8:1 u8:3 fix:\"2B\" u8:14 u8:20 u8:2\n"
                  "u8:8 u8:3 fix:\"2B\" u8:14 u8:20 u8:2\n");
    ASSERT_TRUE(inst.fabriquer("tablebin.nkl", t));
    demarrer();
  }
};

TEST_F(EffacementTraduction, AValueDroppedOnAFilledFieldIsWiped) {
  const Bytes entree = zone({{160, {"N", "01931", enregistrements(b2_medecin())}}});
  void* sortie = nullptr;
  uint32_t taille = 0;
  uint16_t r = 0xFFFF;
  EXPECT_EQ(liberes([&] { r = NKL_TraduireFSE(entree.data(), static_cast<int32_t>(entree.size()), &sortie, &taille); }),
            Noms{});
  EXPECT_EQ(r, 0);
  NKL_LibererZoneMem(sortie);
}

// A twin whose output the exchange service refuses: the built or secured
// invoice it holds is wiped before the twin frees it.
TEST_F(Effacement, TwinsWipeARefusedOutput) {
  struct Cas {
    const char* nom;
    Bytes entree;
    std::function<uint16_t(uint16_t)> jumeau;
  } cas[] = {
      {"facture construite", zone(facture_medecin()),
       [](uint16_t s) { return YUB_FormaterFactures("CPS1", "LEC1", "1234", '1', '1', s); }},
      {"facture securisee", zone({{170, {"1", enregistrements(b2_medecin())}}}),
       [](uint16_t s) { return YUB_SecuriserFacture("CPS1", "LEC1", "1234", '7', "000004217", s); }},
  };
  for (const Cas& c : cas) {
    uint16_t session = 0;
    ASSERT_EQ(SIM_MBZ_OuvrirSession(&session), 0) << c.nom;
    ASSERT_EQ(SIM_MBZ_DeposerZoneIn(session, c.entree.data(), static_cast<uint32_t>(c.entree.size())), 0) << c.nom;
    SIM_MBZ_InjecterStatut("MBZ_EcrireZoneOut", 0x1111, 1);
    uint16_t r = 0;
    EXPECT_EQ(liberes([&] { r = c.jumeau(session); }), Noms{}) << c.nom;
    EXPECT_EQ(r, 0x1111) << c.nom;
    EXPECT_EQ(SIM_MBZ_FermerSession(session), 0) << c.nom;
  }
}

// A build that fails after masking leaves nothing masked behind it, and the
// library's stop empties the buffer whatever came before.
TEST_F(Effacement, TheMaskingBufferIsEmptyAfterAFailedBuildAndAfterTheStop) {
  const Bytes entree = zone(facture_medecin());
  sim.BillingError("CPS1", 46, 1, 0x10, 0, 1);
  void* sortie = nullptr;
  uint32_t taille = 0;
  EXPECT_EQ(NKL_FormaterFactures("CPS1", "LEC1", "1234", '1', '3', entree.data(), static_cast<int32_t>(entree.size()),
                                 &sortie, &taille),
            0xF010);
  EXPECT_EQ(ulTailleMasquage(), 0u);
  Bytes facture = octets(enregistrements(b2_medecin()));
  ASSERT_EQ(usMasquageFactures('4', 1, facture, 1, 1, 2), 0);
  ASSERT_GT(ulTailleMasquage(), 0u);
  EXPECT_EQ(liberes_en_clair(kSecrets, [] { EXPECT_EQ(NKL_TermLIB(), 0); }), std::vector<std::string>{});
  demarree = false;
  EXPECT_EQ(ulTailleMasquage(), 0u);
}

}  // namespace
}  // namespace nkl
