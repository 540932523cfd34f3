// Invoice securing through NKL_SecuriserFacture with the simulated reader:
// an invoice built without securing is found in the host's zone, masked,
// hashed and secured with the exact request bytes; the lot report holds it
// certified and unmasked, and translates back into the invoice's input.
#include <gtest/gtest.h>

#include <string>

#include "etat.h"
#include "sysutil.h"
#include "facturation.h"

namespace nkl {
namespace {

using namespace nkltest;

struct Securise {
  uint16_t statut = 0;
  std::vector<Groupe> groupes;
  bool nulle = false;
};

Securise securiser(const Bytes& entree, const char* texte = "000004217", char situation = '7') {
  void* sortie = nullptr;
  uint32_t taille = 0;
  Securise s;
  s.statut = NKL_SecuriserFacture("CPS1", "LEC1", "1234", situation, texte, entree.empty() ? nullptr : entree.data(),
                                  static_cast<int32_t>(entree.size()), &sortie, &taille);
  s.nulle = sortie == nullptr && taille == 0;
  if (sortie) {
    s.groupes = groupes(static_cast<const uint8_t*>(sortie), taille);
    NKL_LibererZoneMem(sortie);
  }
  return s;
}

Bytes desynchronisee(const std::string& genre, const std::string& facture) { return zone({{170, {genre, facture}}}); }

// The request of the securing, from the invoice as the reader receives it.
Bytes requete(const std::string& facture, const Bytes& valeur, char situation = '7') {
  const Bytes f = octets(facture);
  return korva::test::hex("03 01 2E 2E 03 01 01") + kContexteDefaut + kCode1234 +
         Bytes{static_cast<uint8_t>(situation)} + korva::test::hex("05") + valeur + octets(facture.substr(1, 9)) +
         octets(facture.substr(facture.size() - 128 + 1, 7) + "," + facture.substr(facture.size() - 128 + 8, 2)) +
         sha1(Bytes(f.begin() + 128, f.end() - 32));
}

class SecuriserFacture : public AvecLecteur {};

TEST_F(SecuriserFacture, ABuiltInvoiceIsSecuredIntoTheLotReport) {
  demarrer();
  const std::string facture = enregistrements(b2_medecin());
  const Securise s = securiser(desynchronisee("1", facture));
  ASSERT_EQ(s.statut, 0);
  // What the reader received: the FSE masked (the marker at its second
  // value), no ciphering value (four 0xFF).
  auto masquee = b2_medecin();
  masquee[0].replace(73, 25, std::string(25, '*'));
  masquee[1].replace(1, 33, std::string(33, '*'));
  masquee[7][94] = '2';
  const Bytes attendue = requete(enregistrements(masquee), korva::test::hex("FF FF FF FF"));
  const auto envoyees = requetes(46);
  ASSERT_EQ(envoyees.size(), 1u);
  EXPECT_EQ(envoyees[0], attendue);
  // The report: the certificate and the flow mark in the invoice, unmasked,
  // the marker holding both masking marks.
  auto certifiee = b2_medecin();
  certifiee[7][94] = '2' | ('1' & 0x0F);
  certifiee[7][95] = 'F';
  certifiee[7].replace(96, 32, texte(sha256(attendue)));
  ASSERT_EQ(s.groupes.size(), 1u);
  EXPECT_EQ(s.groupes[0].id, 150);
  EXPECT_EQ(s.groupes[0].champs[0], "CRL");
  EXPECT_EQ(decouper(s.groupes[0].champs[1].substr(0, 8 * 128)), certifiee);

  // The secured invoice translates back into the input it was built from.
  const Bytes z = zone({{160, {"N", "01931", s.groupes[0].champs[1]}}});
  void* sortie = nullptr;
  uint32_t taille = 0;
  ASSERT_EQ(NKL_TraduireFSE(z.data(), static_cast<int32_t>(z.size()), &sortie, &taille), 0);
  std::vector<Groupe> entree = {{90, {"N01931"}}};
  const auto m = facture_medecin();
  entree.insert(entree.end(), m.begin(), m.end());
  EXPECT_EQ(groupes(static_cast<const uint8_t*>(sortie), taille), entree);
  NKL_LibererZoneMem(sortie);
}

TEST_F(SecuriserFacture, TwoRecordsAtOffsetTenOfA266ByteInput) {
  demarrer();
  const std::string facture =
      enregistrement('2', 'A', {{1, "000004217"}}) + enregistrement('5', 'A', {{1, "000001250"}, {96, "WXYZ"}});
  const Bytes entree = desynchronisee("0", facture);  // a DRE: neither masked nor given an article
  ASSERT_EQ(entree.size(), 266u);
  const Securise s = securiser(entree);
  ASSERT_EQ(s.statut, 0);
  ASSERT_EQ(requetes(46).size(), 1u);
  EXPECT_EQ(requetes(46)[0], korva::test::hex("03 01 2E 2E 03 01 01") + kContexteDefaut + kCode1234 + octets("7") +
                                 korva::test::hex("06") + octets("WXYZ") + octets("000004217") + octets("0000012,50") +
                                 sha1(Bytes(entree.begin() + 10 + 128, entree.begin() + 10 + 224)));
  ASSERT_EQ(s.groupes.size(), 1u);
  EXPECT_EQ(s.groupes[0].champs[1].size(), 256u);
}

TEST_F(SecuriserFacture, AReaderWhoseConfigurationChangedGetsTheRequestOnceMore) {
  demarrer();
  const std::string facture =
      enregistrement('2', 'A', {{1, "000004217"}}) + enregistrement('5', 'A', {{1, "000001250"}});
  const uint32_t avant = sim.CallCount("Echange");
  sim.InjectStatus("Echange", 0x0040, 0, 1);
  EXPECT_EQ(securiser(desynchronisee("0", facture)).statut, 0);
  EXPECT_EQ(sim.CallCount("Echange") - avant, 2u);
  // The status of the second exchange is final.
  sim.InjectStatus("Echange", 0x0040, 0, 2);
  const Securise s = securiser(desynchronisee("0", facture));
  EXPECT_EQ(s.statut, 0x0040);
  EXPECT_TRUE(s.nulle);
  EXPECT_EQ(sim.CallCount("Echange") - avant, 4u);
}

TEST_F(SecuriserFacture, RefusalsLeaveNoOutput) {
  demarrer();
  const std::string facture = enregistrements(b2_medecin());
  struct Cas {
    const char* nom;
    Bytes entree;
    const char* texte;
    uint16_t attendu;
  } cas[] = {
      {"not the invoice the host names", desynchronisee("1", facture), "000004218", 0xE501},
      {"a control text of 20 characters", desynchronisee("1", facture), "000004217/ABCDEFGHIJ", 0xF802},
      {"an invoice kind the securing does not know", desynchronisee("2", facture), "000004217", 0xFFFF},
      {"an invoice of no whole record", desynchronisee("1", facture.substr(0, 200)), "000004217", 0xFB04},
      {"an invoice of one record", desynchronisee("1", facture.substr(0, 128)), "000004217", 0xFB04},
      {"no input", {}, "000004217", 0xF803},
  };
  for (const Cas& c : cas) {
    const Securise s = securiser(c.entree, c.texte);
    EXPECT_EQ(s.statut, c.attendu) << c.nom;
    EXPECT_TRUE(s.nulle) << c.nom;
  }
  EXPECT_TRUE(requetes(46).empty());
  // An error report of the reader.
  sim.BillingError("CPS1", 46, 1, 0x10, 0, 1);
  const Securise e = securiser(desynchronisee("1", facture));
  EXPECT_EQ(e.statut, 0xF010);
  EXPECT_TRUE(e.nulle);
  // A lot series refuses the service before the input is looked at.
  etat().bSerieEnCours = true;
  EXPECT_EQ(securiser({}).statut, 0xFF00);
  etat().bSerieEnCours = false;
}

// A host starts and stops the library many times in one process: each round
// starts it, secures the same invoice and stops it, with the same request to
// the reader, the same report, and nothing left behind. Each round finds the
// reader manager and the clock as the first did (the manager keeps the card
// context the reader sent back, and the report is dated).
TEST_F(SecuriserFacture, StartedUsedAndStoppedAHundredTimesWithTheSameAnswers) {
  horloge().millisecondes_epoque = [] { return uint64_t{1705314600000}; };  // 2024-01-15 10:30 UTC
  const Bytes entree = desynchronisee("1", enregistrements(b2_medecin()));
  Securise premier;
  Bytes premiereRequete;
  for (int tour = 0; tour < 100; ++tour) {
    sim.Reset();
    sim.lecteur("CPS1", "LEC1", 1, 0);
    ASSERT_EQ(NKL_InitLIB(), 0) << tour;
    sim.LogClear();
    const Securise s = securiser(entree);
    const auto envoyees = requetes(46);
    EXPECT_EQ(zones_libres(), 100) << tour;
    EXPECT_EQ(SIM_MS_NombreRacines(), kRacinesAuRepos) << tour;
    ASSERT_EQ(NKL_TermLIB(), 0) << tour;
    ASSERT_EQ(s.statut, 0) << tour;
    ASSERT_EQ(envoyees.size(), 1u) << tour;
    if (tour == 0) {
      premier = s;
      premiereRequete = envoyees[0];
      ASSERT_EQ(premier.groupes.size(), 1u);
      continue;
    }
    EXPECT_EQ(envoyees[0], premiereRequete) << tour;
    ASSERT_EQ(s.groupes.size(), premier.groupes.size()) << tour;
    EXPECT_EQ(s.groupes[0].champs, premier.groupes[0].champs) << tour;
  }
  horloge() = HorlogeSysteme{};
}

}  // namespace
}  // namespace nkl
