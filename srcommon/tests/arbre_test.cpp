// The act tree: records read from the generated referential, lookups by code
// and by date with newest-first histories, and records that fail their checks.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "Outils.h"
#include "referent/ArbreActe.h"
#include "tables/Lignes.h"

namespace tarifref {
namespace {

// The index row of an act, its tree read on first use.
Statut chargerActe(Referentiel& r, const char* code, NiveauActe** acte) {
  // The key is built as a fixed 13-character code so that it can be compared with the rows' codes;
  // the dump test below shows AAFA002 followed by six blanks.
  const CodeFixe<13> cle{std::string_view(code)};
  Table* index = r.lireTable(0);
  for (std::uint32_t i = 0; i < index->lireNombreLignes(); ++i) {
    Index* ligne = index->ligneDe<Index>(i);
    if (!(ligne->codeActe == cle)) continue;
    // The row's state decides whether the file is read: once it is Charge, the tree held by the
    // row is handed out again and the pointer stays the same from call to call.
    if (ligne->etatActe != EtatActe::Charge) {
      // The tree is built in a local pointer and moved into the row only after CR_OK. A failed
      // read returns first, so the partial tree is freed and the row keeps its earlier state. The
      // state is set last, once the row owns its tree.
      auto nouveau = std::make_unique<NiveauActe>();
      const Statut cr = r.chargerActe(ligne->positionActe, nouveau.get(), ligne->codeActe.c);
      if (cr != CR_OK) return cr;
      ligne->acte = std::move(nouveau);
      ligne->etatActe = EtatActe::Charge;
    }
    *acte = ligne->acte.get();
    return CR_OK;
  }
  // No row matched: the caller's pointer is left as it was, so it must not be read after this
  // status.
  return CR_CLE_ABSENTE;
}

// Each test gets its own file and its own Referentiel, so an act loaded by one test is not seen as
// loaded by another; the dump test depends on this.
class ArbreActe : public ::testing::Test {
 protected:
  void SetUp() override {
    f_.ecrireReferentiel();
    // A fatal failure in SetUp keeps the test body from running, so the tests need not check the
    // load again.
    ASSERT_EQ(f_.charger(r_), CR_OK);
  }
  // Members are destroyed in reverse order: the referential goes first, then the fixture that
  // wrote its file.
  test::ReferentielTest f_;
  Referentiel r_;
};

TEST_F(ArbreActe, RecordReadWithItsLevelsNewestFirst) {
  NiveauActe* acte = nullptr;
  ASSERT_EQ(chargerActe(r_, "AAFA001", &acte), CR_OK);
  EXPECT_EQ(acte->code.code(), Code("AAFA001"));
  EXPECT_STREQ(acte->libelleLong.lireValeur(), "Exerese d'une lesion du cuir chevelu");
  EXPECT_EQ(acte->codeMenu, 2u);
  // The end date of AAFA001 equals a default-built Date, where ZZLP025, in the next test, has a
  // real one, 2030-12-31.
  EXPECT_EQ(acte->dateFin, Date());
  ASSERT_EQ(acte->naturesAssurance.size(), 1u);
  EXPECT_EQ(acte->naturesAssurance[0].code.vue(), "ME");
  ASSERT_EQ(acte->activites.size(), 2u);

  NiveauActivite* activite = nullptr;
  ASSERT_EQ(acte->chercherActivite('1', &activite), CR_OK);
  HistoriqueNiveauActivite* hActivite = nullptr;
  // The date only has to fall on or after 2005-03-25, the day this activity's history starts.
  ASSERT_EQ(activite->chercherHistorique(&hActivite, Date(2005, 6, 1)), CR_OK);
  EXPECT_EQ(hActivite->codeRegroupement.vue(), "ADC");
  ASSERT_EQ(hActivite->modificateurs.size(), 4u);
  EXPECT_EQ(hActivite->modificateurs[3].code, 'U');
  ASSERT_EQ(hActivite->associations.size(), 1u);
  EXPECT_EQ(hActivite->associations[0].codeActe.code(), Code("AAFA002"));
  EXPECT_EQ(hActivite->associations[0].regleTarifaire, '2');

  NiveauPhase* phase = nullptr;
  ASSERT_EQ(activite->chercherNiveauPhase('0', &phase), CR_OK);
  EXPECT_EQ(phase->ageMaximum, 120);
  ASSERT_EQ(phase->nombreHistoriques(), 2u);
  // The dates sit on the edges of the two histories, which start on 2005-03-25 and 2006-01-01. The
  // day before the first start finds nothing, the start day itself counts, 2005-12-31 still takes
  // the older price of 100, and the newer history has no upper bound, as 2030 shows.
  struct Cas {
    Date reference;
    Statut cr;
    double prix;
  } cas[] = {
      {Date(2005, 3, 24), CR_AUCUN_HISTORIQUE, 0},
      {Date(2005, 3, 25), CR_OK, 100.0},
      {Date(2005, 12, 31), CR_OK, 100.0},
      {Date(2006, 1, 1), CR_OK, 130.0},
      {Date(2030, 1, 1), CR_OK, 130.0},
  };
  for (const auto& c : cas) {
    HistoriqueNiveauPhase* h = nullptr;
    EXPECT_EQ(phase->chercherHistorique(&h, c.reference), c.cr);
    // Without a history h is still null, so its fields are read only when a history is expected.
    if (c.cr == CR_OK) {
      EXPECT_EQ(h->prixUnitaire, c.prix);
      // The overseas rate must come from the same history as the price: 1.3 goes with 130 and 1.0
      // with 100.
      EXPECT_EQ(h->majorationDOM1, c.prix == 130.0 ? 1.3 : 1.0);
    }
  }

  // A second lookup does not read the file again: the tree is the same.
  NiveauActe* encore = nullptr;
  // This call takes the Charge branch of the helper; comparing the pointers, not the contents,
  // proves that no second tree was built.
  ASSERT_EQ(chargerActe(r_, "AAFA001", &encore), CR_OK);
  EXPECT_EQ(encore, acte);
}

TEST_F(ArbreActe, LookupsByCodeAndDate) {
  NiveauActe* acte = nullptr;
  ASSERT_EQ(chargerActe(r_, "AAFA002", &acte), CR_OK);
  // Histories from 01/01/2005 and 01/07/2003.
  struct Cas {
    Date reference;
    Statut cr;
    // The prior agreement flag tells which history was chosen: O for the older, N for the newer.
    // The blank in the first row is never compared.
    char entente;
  } cas[] = {
      {Date(2003, 6, 30), CR_AUCUN_HISTORIQUE, ' '},
      {Date(2003, 7, 1), CR_OK, 'O'},
      {Date(2004, 12, 31), CR_OK, 'O'},
      {Date(2005, 1, 1), CR_OK, 'N'},
  };
  for (const auto& c : cas) {
    HistoriqueNiveauActe* h = nullptr;
    EXPECT_EQ(acte->chercherHistorique(&h, c.reference), c.cr) << c.reference.lireValeur();
    if (c.cr == CR_OK) {
      EXPECT_EQ(h->ententePrealable, c.entente);
    }
  }
  HistoriqueNiveauActe* recent = nullptr;
  ASSERT_EQ(acte->chercherHistorique(&recent, Date(2006, 1, 1)), CR_OK);
  // The source line of this history has exo=0,2, hence two exemptions.
  ASSERT_EQ(recent->exonerations.size(), 2u);
  EXPECT_EQ(recent->procedures[0].code.code(), Code("AAFA001"));
  EXPECT_EQ(recent->incompatibilites[0].code.code(), Code("ZZLP025"));
  HistoriqueNiveauPhase* h = nullptr;
  NiveauActivite* activite = nullptr;
  NiveauPhase* phase = nullptr;
  ASSERT_EQ(acte->chercherActivite('1', &activite), CR_OK);
  ASSERT_EQ(activite->chercherNiveauPhase('0', &phase), CR_OK);
  ASSERT_EQ(phase->chercherHistorique(&h, Date(2006, 1, 1)), CR_OK);
  // The phase's source line reads 50.50 2.5 1.1 1.2 1.3 1.4: price, supplement, then the rates.
  // Checking the last one, DOM4, shows that the fields before it were read in step.
  EXPECT_EQ(h->prixUnitaire, 50.5);
  EXPECT_EQ(h->supplementCharge, 2.5);
  EXPECT_EQ(h->majorationDOM4, 1.4);

  // Activities 1 and 4 of AAFA001; ZZLP025's activity has no phase.
  ASSERT_EQ(chargerActe(r_, "AAFA001", &acte), CR_OK);
  // The codes tried lie below, between and above the existing 1 and 4, so a lookup that settles
  // for a neighbouring code would be caught.
  for (char code : {'0', '2', '5', 'A'}) EXPECT_EQ(acte->chercherActivite(code, &activite), CR_CLE_ABSENTE) << code;
  ASSERT_EQ(acte->chercherActivite('4', &activite), CR_OK);
  EXPECT_EQ(activite->code, '4');
  ASSERT_EQ(chargerActe(r_, "ZZLP025", &acte), CR_OK);
  EXPECT_EQ(acte->dateFin, Date(2030, 12, 31));
  ASSERT_EQ(acte->chercherActivite('4', &activite), CR_OK);
  // The activity is found and only its phase is missing, so the absent-key status here comes from
  // the phase level.
  EXPECT_EQ(activite->chercherNiveauPhase('0', &phase), CR_CLE_ABSENTE);
}

// A record whose field fails its check: 0xD640, the line naming the field's
// offset, and the act still unloaded for a later query.
TEST(ArbreActeRefuse, RecordsFailingTheirChecks) {
  // A case edits the text of the source before it is compiled: avant is replaced by apres, and
  // reading the act must then end with the message in ligne.
  struct Cas {
    const char* avant;
    const char* apres;
    const char* acte;
    const char* ligne;
  } cas[] = {
      {"  natures ME\n  historique 2005-03-25 1 N exo=0 procedures= incompatibles=\n  activite 1\n    historique "
       "2005-03-25 \"  \" ADC",
       "  historique 2005-03-25 1 N exo=0 procedures= incompatibles=\n  activite 1\n    historique 2005-03-25 \"  \" "
       "ADC",
       "AAFA001", "Nature d'assurance obligatoire"},
      {"fin 2030-12-31", "fin 2004-02-31", "ZZLP025", "date de fin du code incorrecte"},
      {"libelles \"Anesthesie\"", "libelles \"\"", "ZZLP025", "libelle court non renseigne"},
      {"incompatibles=\n  activite 4\n    historique 2005-03-25 \"  \" ATM modificateurs= classes=01 associations=\n",
       "incompatibles=\n", "ZZLP025", "Le nombre d'activites ne doit pas etre nul"},
      {"historique 2005-03-25 1 N exo=0 procedures= incompatibles=\n  activite 4", "activite 4", "ZZLP025",
       "Le nombre d'historiques de niveau acte ne doit pas etre nul"},
      {"historique 2005-01-01 1 N exo=0,2", "historique 2005-01-01 1 n exo=0,2", "AAFA002",
       "Code entente prealable incorrect"},
      {"ADA modificateurs=F classes=01", "ADA modificateurs=F classes=", "AAFA002",
       "Classe specialite executant obligatoire"},
      {"      historique 2005-03-25 50.50 2.5 1.1 1.2 1.3 1.4\n", "", "AAFA002",
       "Le nombre d'historiques de niveau phase ne doit pas etre nul"},
      {"procedures=AAFA001", "procedures=aafa001", "AAFA002", "Code procedure incorrect"},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.ligne);
    // A new fixture and referential for each case keep one damaged source from touching the next.
    test::ReferentielTest f;
    f.ecrireReferentiel({}, test::remplacer(test::sourceReferentiel(), c.avant, c.apres));
    Referentiel r;
    // The load still succeeds, because an act's record is not checked until the act itself is
    // read.
    ASSERT_EQ(f.charger(r), CR_OK);
    // The capture starts after the load, so the lines searched below come from reading the act.
    test::TraceCapturee trace({TR_CHARGEMENT}, 3);
    NiveauActe* acte = nullptr;
    EXPECT_EQ(chargerActe(r, c.acte, &acte), CR_FORMAT_REF);
    trace.arreter();
    // The search text spans two trace lines: the field's message must be followed directly by the
    // general read error.
    EXPECT_NE(
        trace.lignes().find(std::string(" : ") + c.ligne + "\nERREUR : erreur de lecture des donnees dans le fichier"),
        std::string::npos);
  }
}

TEST(ArbreActeRefuse, FieldOffsetAndTruncatedRecords) {
  test::ReferentielTest f;
  // AAFA001 without nature: the count is read 85 bytes into the record
  // (13 + 18 + 37 + 1 + 1 + 1 + 1 + 4 + 4 + 4 + 1).
  const refgen::Fichier fichier =
      f.ecrireReferentiel({}, test::remplacer(test::sourceReferentiel(), "  natures ME\n  historique 2005-03-25 1 N",
                                              "  historique 2005-03-25 1 N"));
  Referentiel r;
  ASSERT_EQ(f.charger(r), CR_OK);
  test::TraceCapturee trace({TR_CHARGEMENT}, 3);
  NiveauActe* acte = nullptr;
  EXPECT_EQ(chargerActe(r, "AAFA001", &acte), CR_FORMAT_REF);
  trace.arreter();
  char attendu[96];
  // The offset is that of the first act plus 85, in eight upper-case hexadecimal digits: a record
  // starting at 256 would give 341, written 0x00000155.
  std::snprintf(attendu, sizeof attendu, "ERREUR position 0x%08lX : Nature d'assurance obligatoire",
                static_cast<unsigned long>(fichier.actes[0] + 85));
  EXPECT_NE(trace.lignes().find(attendu), std::string::npos) << attendu;

  // Cut anywhere inside the last act: the tables load, the act does not.
  const refgen::Fichier complet = f.ecrireReferentiel();
  // The cuts run from one byte into the third act to just short of the full length, in steps of
  // seven. The full length is left out since there the act would load.
  for (std::size_t coupe = complet.actes[2] + 1; coupe < complet.octets.size(); coupe += 7) {
    f.ecrireReferentiel({"tronquer=" + std::to_string(coupe)});
    // A fresh object per cut, so that no tree or table from an earlier pass can answer.
    Referentiel coupe_;
    ASSERT_EQ(f.charger(coupe_), CR_OK);
    EXPECT_EQ(chargerActe(coupe_, "ZZLP025", &acte), CR_FORMAT_REF) << coupe;
  }
}

TEST_F(ArbreActe, DumpOfTheReferentialListsTheLoadedActs) {
  NiveauActe* acte = nullptr;
  ASSERT_EQ(chargerActe(r_, "AAFA002", &acte), CR_OK);
  test::TraceCapturee trace({TR_CONSULTATION}, 3);
  r_.dump(TR_CONSULTATION);
  trace.arreter();
  const std::string texte = trace.lignes();
  // The expected lines go from the act down to its phase; "Entente prealable : O" belongs to the
  // older history, so the dump covers more than the newest one.
  for (const char* ligne : {"ACTE D'INDICE 1:", "Code structure : \"AAFA002      \"", "Libelle court : Biopsie",
                            "HISTORIQUES NIVEAU ACTE:", "HISTORIQUE D'INDICE 1:", "Entente prealable : O",
                            "ACTIVITE D'INDICE 0:", "Prix unitaire de base : 50.500000", "Majoration DOM4 : 1.400000"})
    EXPECT_NE(texte.find(ligne), std::string::npos) << ligne;
  // AAFA001, at index 0, was never queried and must not appear. The search cannot be misled by
  // "ACTIVITE D'INDICE 0:", which does not contain this text.
  EXPECT_EQ(texte.find("ACTE D'INDICE 0:"), std::string::npos);
}

}  // namespace
}  // namespace tarifref
