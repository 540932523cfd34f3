// NKL_LireCartePS end to end through the simulated reader: the request sent,
// the card's groups, the refusals before the reader is contacted, and the
// reader's faults with the output cleared.
#include "banc.h"

namespace nkltest {
namespace {

// The professional card of the profile: card group 201 (type, number, name,
// end of validity completed to 12), then a group 202 per situation.
const Bytes kCarte = zone_group(201, {"2", "123456789", "DUPONT JEAN", "202912310000"}) +
                     zone_group(202, {"1", "2", "3", "CABINET DUPONT"}) +
                     zone_group(202, {"2", "4", "5", "CLINIQUE DU PARC"});
const Bytes kDonnees = texte(
    "02123456789DUPONT JEAN         2029123101020"
    "3CABINET DUPONT      02040"
    "5CLINIQUE DU PARC    ");

using CartePS = Banc;

TEST_F(CartePS, ReadsTheCardThroughItsReader) {
  SortieMono s;
  ASSERT_EQ(NKL_LireCartePS("CPS1", "LEC1", "1234", &s.bloc, &s.taille), 0);
  EXPECT_EQ(s.octets(), kCarte);
  // Head of function 20, PAD 1, the byte 1, the default context, the code.
  ASSERT_EQ(echanges(), 1u);
  EXPECT_EQ(requete(0), hex("03 01 14 14 01 01") + segment_defaut() + texte("1234") + blancs(8));
  EXPECT_EQ(appels("OuvrirSession"), 1u);
  EXPECT_EQ(appels("FermerSession"), 1u);
  EXPECT_EQ(appels("FinExclusivite"), 1u);

  // The context the reader gave goes with the next request; no code, blanks.
  SortieMono t;
  ASSERT_EQ(NKL_LireCartePS("CPS1", "LEC1", nullptr, &t.bloc, &t.taille), 0);
  EXPECT_EQ(requete(1), hex("03 01 14 14 01 01") + segment_lecteur() + blancs(12));
  EXPECT_EQ(t.octets(), kCarte);
}

TEST_F(CartePS, RefusedBeforeTheReaderIsContacted) {
  struct Cas {
    const char *ps, *lecteur, *code;
    uint16_t statut;
  } cas[] = {
      {"CPS1", "LEC1", "12a4", 0xF802},                                 // not all digits
      {"CPS1", "LEC1", "123", 0xF802},                                  // neither empty nor 4 characters
      {"CPS123456", "LEC1", "", 0xF802},                                // 9 characters
      {nullptr, "LEC1", "", 0xF802},     {"CPS1", "CPS1", "", 0xF101},  // the card slot is no reader slot
      {"CPS9", "LEC1", "", 0xF101},                                     // unknown resource
  };
  for (const Cas& c : cas) {
    SortieMono s;
    EXPECT_EQ(NKL_LireCartePS(c.ps, c.lecteur, c.code, &s.bloc, &s.taille), c.statut) << (c.code ? c.code : "");
    EXPECT_EQ(s.bloc, nullptr);
    EXPECT_EQ(s.taille, 0u);
  }
  EXPECT_EQ(echanges(), 0u);

  SortieMono s;
  EXPECT_EQ(NKL_LireCartePS("CPS1", "LEC1", "", &s.bloc, nullptr), 0xF800);
  EXPECT_EQ(s.bloc, nullptr);
  nkl::etat().bSerieEnCours = true;
  EXPECT_EQ(NKL_LireCartePS("CPS1", "LEC1", "", &s.bloc, &s.taille), 0xFF00);
  EXPECT_EQ(echanges(), 0u);
}

TEST_F(CartePS, ReaderFaultsClearTheOutput) {
  struct Cas {
    const char* nom;
    void (*preparer)(Simulateur&);
    uint16_t statut;
    uint32_t echanges;
  } cas[] = {
      {"rapport d'erreur avec contexte", [](Simulateur& s) { s.BillingError("LEC1", 20, 1, 0x23, 0, 1); }, 0xF023, 1},
      {"rapport d'erreur court", [](Simulateur& s) { s.repondre(hex("01 23")); }, 0xF023, 1},
      {"rapport de 3 octets", [](Simulateur& s) { s.repondre(hex("01 23 00")); }, 0xF0FF, 1},
      {"genre inconnu", [](Simulateur& s) { s.repondre(hex("02") + segment_lecteur() + kDonnees); }, 0xF0FF, 1},
      {"reponse vide", [](Simulateur& s) { s.repondre({}); }, 0xF0FF, 1},
      {"plus court que le contexte", [](Simulateur& s) { s.repondre(hex("00") + repete(0, 30)); }, 0xF0FF, 1},
      {"situation incomplete",
       [](Simulateur& s) { s.repondre(hex("00") + segment_lecteur() + Bytes(kDonnees.begin(), kDonnees.end() - 1)); },
       0xF0FF, 1},
      {"partie fixe incomplete", [](Simulateur& s) { s.repondre(hex("00") + segment_lecteur() + texte("0212345")); },
       0xF0FF, 1},
      {"pas de reponse du lecteur", [](Simulateur& s) { s.InjectStatus("Echange", 0x0400, 0, 1); }, 0x0400, 0},
      {"lecteur occupe", [](Simulateur& s) { s.InjectStatus("DebutExclusivite", 0x0004, 0, 1); }, 0x0004, 0},
      {"session refusee", [](Simulateur& s) { s.InjectStatus("OuvrirSession", 0x2000, 0, 1); }, 0x2000, 0},
      {"fermeture refusee", [](Simulateur& s) { s.InjectStatus("FermerSession", 0x1000, 0, 1); }, 0x1000, 1},
  };
  for (const Cas& c : cas) {
    sim.LogClear();
    c.preparer(sim);
    SortieMono s;
    EXPECT_EQ(NKL_LireCartePS("CPS1", "LEC1", "1234", &s.bloc, &s.taille), c.statut) << c.nom;
    EXPECT_EQ(s.bloc, nullptr) << c.nom;
    EXPECT_EQ(s.taille, 0u) << c.nom;
    EXPECT_EQ(echanges(), c.echanges) << c.nom;
  }
}

TEST_F(CartePS, ConfigurationChangedSendsOnceMore) {
  sim.InjectStatus("Echange", 0x0040, 0, 1);
  SortieMono s;
  ASSERT_EQ(NKL_LireCartePS("CPS1", "LEC1", "1234", &s.bloc, &s.taille), 0);
  EXPECT_EQ(appels("Echange"), 2u);
  EXPECT_EQ(s.octets(), kCarte);

  // Twice: the manager's status comes back and nothing is handed over.
  sim.InjectStatus("Echange", 0x0040, 0, 2);
  SortieMono t;
  EXPECT_EQ(NKL_LireCartePS("CPS1", "LEC1", "1234", &t.bloc, &t.taille), 0x0040);
  EXPECT_EQ(t.bloc, nullptr);
}

TEST(CartePSHorsService, NotStarted) {
  SortieMono s;
  EXPECT_EQ(NKL_LireCartePS("CPS1", "LEC1", "1234", &s.bloc, &s.taille), 0xF600);
  EXPECT_EQ(s.bloc, nullptr);
  EXPECT_EQ(s.taille, 0u);
}

}  // namespace
}  // namespace nkltest
