// Invoice building through NKL_FormaterFactures with the simulated reader:
// the invoices of each securing mode compared with records worked out from
// the rule tables, the exact ciphering and certification requests, the
// certificate the reader makes from them, the configuration article, the
// readers that cannot cipher, and the built invoice translated back into its
// input.
#include <gtest/gtest.h>

#include <korva/position.h>

#include <filesystem>
#include <string>

#include "base_installee.h"
#include "facturation.h"

namespace nkl {
namespace {

using namespace nkltest;

struct Construit {
  uint16_t statut = 0;
  std::vector<Groupe> groupes;
  bool nulle = false;
};

Construit construire(char type, char mode, const std::vector<Groupe>& entree, const char* code = "1234") {
  const Bytes z = zone(entree);
  void* sortie = nullptr;
  uint32_t taille = 0;
  Construit c;
  c.statut = NKL_FormaterFactures("CPS1", "LEC1", code, type, mode, z.data(), static_cast<int32_t>(z.size()), &sortie,
                                  &taille);
  c.nulle = sortie == nullptr && taille == 0;
  if (sortie) {
    c.groupes = groupes(static_cast<const uint8_t*>(sortie), taille);
    NKL_LibererZoneMem(sortie);
  }
  return c;
}

// The records of an invoice group, and what follows them (the article).
std::vector<std::string> factures(const Groupe& g, size_t n) { return decouper(g.champs.at(1).substr(0, n * 128)); }
std::string article(const Groupe& g, size_t n) { return g.champs.at(1).substr(n * 128); }

std::string chiffrer(std::string s) {
  for (char& c : s) c = static_cast<char>(c ^ 0x5A);
  return s;
}

class FormaterFactures : public AvecLecteur {};

TEST_F(FormaterFactures, ModeZeroBuildsTheRecordsAndAppendsTheArticle) {
  demarrer();
  const Construit c = construire('1', '0', facture_medecin());
  ASSERT_EQ(c.statut, 0);
  ASSERT_EQ(c.groupes.size(), 1u);
  EXPECT_EQ(c.groupes[0].id, 150);
  EXPECT_EQ(c.groupes[0].champs[0], "FSE");
  EXPECT_EQ(factures(c.groupes[0], 8), b2_medecin());
  // The configuration article: whole records of the installed base.
  const std::string a = article(c.groupes[0], 8);
  ASSERT_FALSE(a.empty());
  EXPECT_EQ(a.size() % 128, 0u);
  EXPECT_EQ(a[0], 'A');
  // No reader request but the reader's configuration for the article.
  EXPECT_TRUE(requetes(52).empty());
  EXPECT_TRUE(requetes(46).empty());
  // A second invoice on the same reader gets no article.
  const Construit d = construire('1', '0', facture_medecin());
  ASSERT_EQ(d.statut, 0);
  EXPECT_EQ(d.groupes[0].champs[1].size(), 8u * 128);
}

TEST_F(FormaterFactures, ModeTwoMarksBothInvoicesWithoutTheReader) {
  demarrer();
  const Construit c = construire('3', '2', facture_medecin());
  ASSERT_EQ(c.statut, 0);
  ASSERT_EQ(c.groupes.size(), 2u);
  auto fse = b2_medecin('P');
  fse[7].replace(96, 1, "P");  // an FSE whose DUV is ciphered
  EXPECT_EQ(factures(c.groupes[0], 8), fse);
  EXPECT_EQ(c.groupes[0].champs[1].size(), 8u * 128);  // no article in mode '2'
  EXPECT_EQ(c.groupes[1].id, 151);
  auto dre = b2_medecin('P');
  dre[0].replace(98, 1, "D");
  dre[7].replace(94, 1, " ");  // a DRE is not masked
  dre[7].replace(96, 1, "D");
  EXPECT_EQ(factures(c.groupes[1], 8), dre);
  EXPECT_TRUE(requetes(52).empty());
  EXPECT_TRUE(requetes(46).empty());
}

TEST_F(FormaterFactures, ModeOneCiphersHashesAndCertifiesThroughTheReader) {
  demarrer();
  const Construit c = construire('1', '1', facture_medecin());
  ASSERT_EQ(c.statut, 0);
  // Ciphering: the professional's number (key 0x11), then the DUV's key with
  // the birth date as the last part.
  const auto chiffrement = requetes(52);
  ASSERT_EQ(chiffrement.size(), 2u);
  EXPECT_EQ(chiffrement[0], korva::test::hex("03 01 34 34 01 11") + octets("AB1234567"));
  EXPECT_EQ(chiffrement[1], korva::test::hex("03 01 34 34 02 22") + octets("850517"));

  // The invoice as certified: ciphered ranges, the reader's value then the
  // certificate in the certificate area, the flow mark.
  auto attendu = b2_medecin('C');
  attendu[0].replace(16, 9, chiffrer("AB1234567"));
  attendu[1].replace(36, 6, chiffrer("850517"));
  // The digest covers the masked invoice from its second record to its
  // certificate area, where the reader's value stood.
  auto masquee = attendu;
  masquee[0].replace(73, 25, std::string(25, '*'));
  masquee[1].replace(1, 33, std::string(33, '*'));
  masquee[7].replace(96, 4, "1234");
  const Bytes facture = octets(enregistrements(masquee));
  const Bytes condensat = sha1(Bytes(facture.begin() + 128, facture.end() - 32));
  const Bytes requete = korva::test::hex("03 01 2E 2E 00 01 01") + kContexteDefaut + kCode1234 + octets("1") +
                        korva::test::hex("05") + octets("1234") + octets("000004217") + octets("0000073,50") +
                        condensat;
  const auto certification = requetes(46);
  ASSERT_EQ(certification.size(), 1u);
  EXPECT_EQ(certification[0], requete);
  attendu[7].replace(95, 1, "F");
  attendu[7].replace(96, 32, texte(sha256(requete)));
  EXPECT_EQ(factures(c.groupes[0], 8), attendu);
  EXPECT_FALSE(article(c.groupes[0], 8).empty());
}

TEST_F(FormaterFactures, AProfessionalWithoutSituationNumberIsCertifiedWithSituationZero) {
  // Rule tables whose professional group has no logical situation (field
  // 4 of group 1110): the invoice is built and certified with situation 0.
  ASSERT_TRUE(inst.fabriquer(
      "tablebin.nkl", remplacer(inst.source("tablebin.nkl"), "u16:1110 s8:99 s8:1 s8:4", "u16:1110 s8:99 s8:1 s8:3")));
  ASSERT_TRUE(inst.fabriquer("tablebin.qtb",
                             remplacer(inst.source("tablebin.qtb"), "u16:1110 u16:2 u16:4", "u16:1110 u16:2 u16:3")));
  demarrer();
  const Construit c = construire('1', '1', remplace(facture_medecin(), 1, {1110, {"AB1234567", "01", "DUPONT JEAN"}}));
  ASSERT_EQ(c.statut, 0);
  const auto certification = requetes(46);
  ASSERT_EQ(certification.size(), 1u);
  const size_t situation = 7 + kContexteDefaut.size() + kCode1234.size();
  ASSERT_GT(certification[0].size(), situation);
  EXPECT_EQ(certification[0][situation], 0);
}

TEST_F(FormaterFactures, ReadersThatCannotCipher) {
  demarrer();
  // An FSE in mode '1': the whole invoice goes to the reader, which gives it
  // back certified.
  sim.BillingError("LEC1", 52, 1, 0x22, 0, 1);
  const Construit c = construire('1', '1', facture_medecin());
  ASSERT_EQ(c.statut, 0);
  auto masquee = b2_medecin('C');
  masquee[0].replace(73, 25, std::string(25, '*'));
  masquee[1].replace(1, 33, std::string(33, '*'));
  const Bytes envoyee = octets(enregistrements(masquee));
  const auto certification = requetes(3);
  ASSERT_EQ(certification.size(), 1u);
  EXPECT_EQ(certification[0], korva::test::hex("03 01 03 03 01 01") + kContexteDefaut + kCode1234 + octets("1") +
                                  korva::test::hex("01") + envoyee);
  auto attendu = b2_medecin('C');
  attendu[7].replace(96, 32, texte(sha256(Bytes(envoyee.begin(), envoyee.end() - 32))));
  // The reader's invoice replaced the masked one, and was unmasked after.
  EXPECT_EQ(factures(c.groupes[0], 8), attendu);

  // A DRE in mode '1': no certification, a warning that comes with the output.
  sim.BillingError("LEC1", 52, 1, 0x22, 0, 1);
  const Construit dre = construire('2', '1', facture_medecin());
  EXPECT_EQ(dre.statut, 0xE310);
  ASSERT_EQ(dre.groupes.size(), 1u);
  auto d = b2_medecin('C');
  d[0].replace(98, 1, "D");
  d[7].replace(94, 1, " ");
  EXPECT_EQ(factures(dre.groupes[0], 8), d);

  // Mode '4' needs a reader that ciphers.
  sim.BillingError("LEC1", 52, 1, 0x22, 0, 1);
  const Construit quatre = construire('1', '4', facture_medecin());
  EXPECT_EQ(quatre.statut, 0xE300);
  EXPECT_TRUE(quatre.nulle);
}

TEST_F(FormaterFactures, FailuresLeaveNoOutput) {
  demarrer();
  struct Cas {
    const char* nom;
    char type, mode;
    std::vector<Groupe> entree;
    const char* code;
    uint16_t attendu;
  } cas[] = {
      {"the control's status", '1', '1', sans(facture_medecin(), 1900), "1234",
       korva::position(korva::kPosGroupeObligatoire, 1900)},
      {"a cardholder code that is no code", '1', '1', facture_medecin(), "12a4", 0xF802},
      {"an error report of the reader", '1', '3', facture_medecin(), "1234", 0xF010},
  };
  sim.BillingError("CPS1", 46, 1, 0x10, 0, 1);
  for (const Cas& c : cas) {
    const Construit r = construire(c.type, c.mode, c.entree, c.code);
    EXPECT_EQ(r.statut, c.attendu) << c.nom;
    EXPECT_TRUE(r.nulle) << c.nom;
  }
}

TEST_F(FormaterFactures, AnInvoiceLeavesTheHistoryOfAFailedLotForTheNextLot) {
  demarrer();
  // A lot carried the configuration history and was not sent: the history
  // file stays as the lot left it, to go with the next lot.
  const std::filesystem::path histo = inst.travail() / "historique.txt";
  const std::string garde = "199001010000" + std::string("A") + std::string(127, '\0');
  korva::test::write_text(histo, garde);
  etat_article().bPurgeHisto = true;
  const Construit c = construire('1', '0', facture_medecin());
  ASSERT_EQ(c.statut, 0);
  EXPECT_EQ(korva::test::read_text(histo), garde);
  EXPECT_TRUE(etat_article().bPurgeHisto);
  etat_article().bPurgeHisto = false;
}

// A certified-output script that answers a warning: the output comes back.
class FormaterFacturesAvertissement : public FormaterFactures {
 protected:
  void SetUp() override {
    FormaterFactures::SetUp();
    const std::filesystem::path js = inst.racine() / "scripts" / "MEFFACT_FF.js";
    korva::test::write_text(js, remplacer(korva::test::read_text(js), "return ERR_CERTIFICAT;\n  return NKL_OK;",
                                          "return ERR_CERTIFICAT;\n  return 0xC001;"));
    ASSERT_TRUE(inst.fabriquer("scripts.nkl", inst.source("scripts.nkl")));
  }
};

TEST_F(FormaterFacturesAvertissement, AWarnedOutputIsHandedOverUnmasked) {
  demarrer();
  // A reader that cannot cipher certifies the masked invoice; with the
  // warning, the host gets it unmasked, as it would without.
  sim.BillingError("LEC1", 52, 1, 0x22, 0, 1);
  const Construit c = construire('1', '1', facture_medecin());
  EXPECT_EQ(c.statut, 0xC001);
  ASSERT_EQ(c.groupes.size(), 1u);
  auto masquee = b2_medecin('C');
  masquee[0].replace(73, 25, std::string(25, '*'));
  masquee[1].replace(1, 33, std::string(33, '*'));
  const Bytes envoyee = octets(enregistrements(masquee));
  auto attendu = b2_medecin('C');
  attendu[7].replace(96, 32, texte(sha256(Bytes(envoyee.begin(), envoyee.end() - 32))));
  EXPECT_EQ(factures(c.groupes[0], 8), attendu);
}

// The reader manager fails one end of exclusivity of a dialogue with the
// reader (a passing transmission fault): its close then answers that the
// exclusivity is still held. The call answers that failure, and neither its
// session nor the exclusivity stays held: the same call works again, another
// application takes the reader, and both still hold after the library is
// stopped and started again.
TEST_F(FormaterFactures, AFailedEndOfExclusivityLeavesTheReaderFree) {
  struct Cas {
    const char* nom;
    uint16_t (*appel)();
    int quelle;  // the failing end, from the end of the call's
    uint16_t faute;
  };
  const Cas cas[] = {
      {"construction, chiffrement", [] { return construire('1', '1', facture_medecin()).statut; }, -2, 0x0200},
      {"construction, certification", [] { return construire('1', '1', facture_medecin()).statut; }, -1, 0x0100},
      {"securisation",
       [] {
         const Bytes z = zone({{170, {"1", enregistrements(b2_medecin())}}});
         void* sortie = nullptr;
         uint32_t taille = 0;
         const uint16_t r = NKL_SecuriserFacture("CPS1", "LEC1", "1234", '7', "000004217", z.data(),
                                                 static_cast<int32_t>(z.size()), &sortie, &taille);
         if (sortie) NKL_LibererZoneMem(sortie);
         return r;
       },
       -1, 0x0200},
  };
  const auto libre = [this] { return sim.libre("AUTREAPPLI", "CPS1") && sim.libre("AUTREAPPLI", "LEC1"); };
  for (const Cas& c : cas) {
    if (&c != cas) {  // each case on a reader manager as set up
      TearDown();
      SetUp();
    }
    demarrer();
    // A first call may read the reader's configuration for the installed
    // base: the ends of exclusivity are counted on a second one.
    ASSERT_EQ(c.appel(), 0) << c.nom;
    const uint32_t avant = sim.CallCount("FinExclusivite");
    ASSERT_EQ(c.appel(), 0) << c.nom;
    const auto fins = static_cast<int>(sim.CallCount("FinExclusivite") - avant);
    ASSERT_GE(fins + c.quelle, 0) << c.nom;
    sim.InjectStatus("FinExclusivite", c.faute, static_cast<uint32_t>(fins + c.quelle), 1);
    EXPECT_EQ(c.appel(), c.faute) << c.nom;
    EXPECT_EQ(c.appel(), 0) << c.nom;
    EXPECT_TRUE(libre()) << c.nom;
    ASSERT_EQ(NKL_TermLIB(), 0) << c.nom;
    ASSERT_EQ(NKL_InitLIB(), 0) << c.nom;
    EXPECT_EQ(c.appel(), 0) << c.nom;
    EXPECT_TRUE(libre()) << c.nom;
  }
}

TEST_F(FormaterFactures, BuiltInvoicesTranslateBackIntoTheirInput) {
  demarrer();
  for (const auto& entree : {facture_medecin(), facture_infirmier()}) {
    const Construit c = construire('1', '0', entree);
    ASSERT_EQ(c.statut, 0);
    const Bytes z = zone({{160, {"N", "01931", c.groupes[0].champs[1]}}});
    void* sortie = nullptr;
    uint32_t taille = 0;
    ASSERT_EQ(NKL_TraduireFSE(z.data(), static_cast<int32_t>(z.size()), &sortie, &taille), 0);
    std::vector<Groupe> attendu = {{90, {"N01931"}}};
    attendu.insert(attendu.end(), entree.begin(), entree.end());
    EXPECT_EQ(groupes(static_cast<const uint8_t*>(sortie), taille), attendu);
    NKL_LibererZoneMem(sortie);
  }
}

}  // namespace
}  // namespace nkl
