// NKL_DechargerBeneficiaires end to end: the three generations tried in one
// session, the patients converted by the scripts or by the layouts, the end of
// the dialogue, and the outputs cleared on failure.
#include "banc.h"

namespace nkltest {
namespace {

struct SortieMulti {
  int16_t nb = 2;
  unsigned char* blocs[2] = {nullptr, nullptr};
  uint32_t tailles[2] = {9, 9};
  Bytes octets() const {
    Bytes b;
    for (int16_t i = 0; i < nb; ++i) b.insert(b.end(), blocs[i], blocs[i] + tailles[i]);
    return b;
  }
  bool vide() const { return nb == 0 && blocs[0] == nullptr && tailles[0] == 0; }
  ~SortieMulti() {
    for (int16_t i = 0; i < nb && i < 2; ++i) NKL_LibererZoneMem(blocs[i]);
  }
};

uint16_t decharger(SortieMulti& s, const char* texte = "ID1", const char* code = nullptr) {
  return NKL_DechargerBeneficiaires("CPS1", "LEC1", code, texte, &s.nb, s.blocs, s.tailles);
}

Bytes demande(uint8_t generation, const Bytes& segment) {
  return hex("01 04 00 00") + Bytes{generation, 0x01} + hex("01 01") + segment + blancs(12) + texte("ID1") + blancs(6);
}
Bytes requete_patient(uint8_t generation, uint8_t marque) { return hex("01 04 00 00") + Bytes{generation, marque}; }

// The profile's three patients: group 110 (card type, number, name) and
// group 111 (the date the card was read).
const Bytes kPatients = zone_group(110, {"2", "1850578006084", "MARTIN PAUL"}) + zone_group(111, {"20240115"}) +
                        zone_group(110, {"2", "2750278006000", "DURAND ANNE"}) + zone_group(111, {"20240116"}) +
                        zone_group(110, {"1", "1600178006001", "LEROY MARC"}) + zone_group(111, {"20240117"});
// Generation 131's layout has no date group.
const Bytes kPatients131 = zone_group(110, {"2", "1850578006084", "MARTIN PAUL"}) +
                           zone_group(110, {"2", "2750278006000", "DURAND ANNE"}) +
                           zone_group(110, {"1", "1600178006001", "LEROY MARC"});

using Beneficiaires = Banc;

TEST_F(Beneficiaires, NewestGenerationConvertedByTheScripts) {
  SortieMulti s;
  ASSERT_EQ(decharger(s), 0);
  ASSERT_EQ(s.nb, 1);
  EXPECT_EQ(s.octets(), kPatients);
  ASSERT_EQ(echanges(), 5u);
  EXPECT_EQ(requete(0), demande(12, segment_defaut()));
  EXPECT_EQ(requete(1), requete_patient(12, 2));
  EXPECT_EQ(requete(2), requete_patient(12, 3));
  EXPECT_EQ(requete(3), requete_patient(12, 3));
  EXPECT_EQ(requete(4), hex("01 04 00 01"));  // end of a dialogue that succeeded
}

TEST_F(Beneficiaires, OlderGenerationsInOneSession) {
  struct Cas {
    const char* nom;
    uint32_t refus;  // unloading requests answered with code 34
    Bytes sortie;
  } cas[] = {
      {"generation 140", 1, kPatients},
      {"generation 131", 2, kPatients131},
  };
  for (const Cas& c : cas) {
    sim.LogClear();
    sim.BillingError("LEC1", 36, 1, 0x22, 0, c.refus);
    const uint32_t sessions = appels("OuvrirSession");
    SortieMulti s;
    ASSERT_EQ(decharger(s), 0) << c.nom;
    ASSERT_EQ(s.nb, 1) << c.nom;
    EXPECT_EQ(s.octets(), c.sortie) << c.nom;
    EXPECT_EQ(appels("OuvrirSession"), sessions + 1) << c.nom;
    const uint8_t generations[] = {12, 10, 5};
    ASSERT_EQ(echanges(), c.refus + 5) << c.nom;
    for (uint32_t i = 0; i <= c.refus; ++i) EXPECT_EQ(requete(i)[4], generations[i]) << c.nom;
    const uint8_t g = generations[c.refus];
    EXPECT_EQ(requete(c.refus + 1), requete_patient(g, 2)) << c.nom;
    EXPECT_EQ(requete(c.refus + 3), requete_patient(g, 3)) << c.nom;
    EXPECT_EQ(requete(c.refus + 4), hex("01 04 00 01")) << c.nom;
  }
  // Code 34 to every generation.
  sim.BillingError("LEC1", 36, 1, 0x22, 0, 3);
  SortieMulti s;
  EXPECT_EQ(decharger(s), 0xF022);
  EXPECT_TRUE(s.vide());
}

// The answer put in place of the second patient's: the reader then gives its
// second patient as the third.
TEST_F(Beneficiaires, InconsistentPatientLeftOut) {
  const Bytes sansNumero = hex("00 00 00 02") + blancs(13) + texte("INCONNU             20240118");
  sim.InjectAnswer(2, sansNumero.data(), static_cast<uint32_t>(sansNumero.size()));
  SortieMulti s;
  ASSERT_EQ(decharger(s), 0);
  EXPECT_EQ(s.octets(), zone_group(110, {"2", "1850578006084", "MARTIN PAUL"}) + zone_group(111, {"20240115"}) +
                            zone_group(110, {"2", "2750278006000", "DURAND ANNE"}) + zone_group(111, {"20240116"}));
}

TEST_F(Beneficiaires, NoPatient) {
  // "Nothing to unload", with the card context or in its short 2-byte form.
  for (const Bytes& aucun : {hex("00 05") + segment_lecteur(), hex("00 05")}) {
    sim.LogClear();
    sim.InjectAnswer(0, aucun.data(), static_cast<uint32_t>(aucun.size()));
    SortieMulti s;
    ASSERT_EQ(decharger(s), 0) << aucun.size();
    EXPECT_TRUE(s.vide());
    EXPECT_EQ(echanges(), 1u);  // no patient dialogue, no end of it
  }
}

TEST_F(Beneficiaires, FailuresClearTheOutputs) {
  struct Cas {
    const char* nom;
    void (*preparer)(Simulateur&);
    uint16_t statut;
    bool finDialogue;  // the end of the dialogue was sent, marked failed
  } cas[] = {
      {"erreur sur le deuxieme patient", [](Simulateur& s) { s.BillingError("LEC1", 37, 1, 0x31, 1, 1); }, 0xF031,
       true},
      // Code 34 on a patient is that patient's failure, not an unknown generation.
      {"code 34 sur le deuxieme patient", [](Simulateur& s) { s.BillingError("LEC1", 37, 1, 0x22, 1, 1); }, 0xF022,
       true},
      {"patient sans donnees", [](Simulateur& s) { s.InjectAnswer(1, hex("00 00 01").data(), 3); }, 0xF0FF, true},
      {"patient de code 2", [](Simulateur& s) { s.InjectAnswer(1, hex("00 02 00 02 41").data(), 5); }, 0xF0FF, true},
      {"refus du dechargement", [](Simulateur& s) { s.BillingError("LEC1", 36, 1, 0x19, 0, 1); }, 0xF019, false},
      {"nombre de patients illisible",
       [](Simulateur& s) {
         const Bytes b = hex("00 04") + segment_lecteur() + texte("3X");
         s.InjectAnswer(0, b.data(), static_cast<uint32_t>(b.size()));
       },
       0xF0FF, false},
      {"reponse de 46 octets",
       [](Simulateur& s) {
         const Bytes b = hex("00 04") + segment_lecteur() + texte("3");
         s.InjectAnswer(0, b.data(), static_cast<uint32_t>(b.size()));
       },
       0xF0FF, false},
      {"fin du dialogue refusee",
       [](Simulateur& s) {
         const Bytes b = hex("01 44") + segment_lecteur();
         s.InjectAnswer(4, b.data(), static_cast<uint32_t>(b.size()));
       },
       0xF044, true},
  };
  for (const Cas& c : cas) {
    sim.LogClear();
    c.preparer(sim);
    SortieMulti s;
    EXPECT_EQ(decharger(s), c.statut) << c.nom;
    EXPECT_TRUE(s.vide()) << c.nom;
    // One unloading request: a failure falls back to no older generation.
    uint32_t demandes = 0;
    for (uint32_t i = 0; i < echanges(); ++i) demandes += requete(i).size() == 72 ? 1 : 0;
    EXPECT_EQ(demandes, 1u) << c.nom;
    const Bytes fin = echanges() ? requete(echanges() - 1) : Bytes{};
    if (c.finDialogue)
      EXPECT_EQ(fin, hex(c.statut == 0xF044 ? "01 04 00 01" : "01 04 00 02")) << c.nom;
    else
      EXPECT_EQ(fin.size(), 72u) << c.nom;
  }
}

TEST_F(Beneficiaires, NoLastMarkAfterTheCount) {
  // Generation 140, the third patient not marked last.
  sim.BillingError("LEC1", 36, 1, 0x22, 0, 1);
  const Bytes dernier = hex("00 00 00 01") + texte("1600178006001LEROY MARC          20240117");
  sim.InjectAnswer(4, dernier.data(), static_cast<uint32_t>(dernier.size()));
  SortieMulti s;
  EXPECT_EQ(decharger(s), 0xF100);
  EXPECT_TRUE(s.vide());
  EXPECT_EQ(requete(echanges() - 1), hex("01 04 00 02"));
}

TEST_F(Beneficiaires, Refusals) {
  for (const char* t : {"1234567890", "", static_cast<const char*>(nullptr)}) {
    SortieMulti s;
    EXPECT_EQ(decharger(s, t), 0xF802);
    EXPECT_TRUE(s.vide());
  }
  SortieMulti c;
  EXPECT_EQ(decharger(c, "ID1", "12x4"), 0xF802);
  EXPECT_EQ(echanges(), 0u);
  SortieMulti s;
  s.nb = 0;
  EXPECT_EQ(decharger(s), 0xF800);
  nkl::etat().bSerieEnCours = true;
  SortieMulti t;
  EXPECT_EQ(decharger(t), 0xFF00);
  EXPECT_EQ(echanges(), 0u);
}

TEST(BeneficiairesHorsService, NotStartedLeavesTheOutputs) {
  int16_t nb = 2;
  unsigned char octet = 0;
  unsigned char* blocs[2] = {&octet, &octet};
  uint32_t tailles[2] = {5, 6};
  EXPECT_EQ(NKL_DechargerBeneficiaires("CPS1", "LEC1", nullptr, "ID1", &nb, blocs, tailles), 0xF600);
  EXPECT_EQ(nb, 2);
  EXPECT_EQ(blocs[0], &octet);
}

}  // namespace
}  // namespace nkltest
