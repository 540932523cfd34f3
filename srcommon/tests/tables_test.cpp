// The table container and the row conventions: load states from a table
// header, failing rows, runs of rows against their child tables, the dated
// and keyed searches that start from a row, and edge values of the layouts.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "Outils.h"
#include "referent/Ecrivain.h"
#include "referent/Lecteur.h"
#include "tables/Catalogue.h"
#include "tables/Lignes.h"

namespace tarifref {
namespace {

// An open file holding the given bytes.
class Octets {
 public:
  // The path is built from the temporary directory, the bytes are written, and then the file is
  // opened with "r+b", which allows reading and writing and keeps the contents. The stream starts
  // at offset 0, so offsets in a test count from the first byte given.
  explicit Octets(const std::string& contenu = "") : chemin_(dir_ / "t.vkd") {
    test::write_text(chemin_, contenu);
    flux_ = std::fopen(chemin_.c_str(), "r+b");
  }
  // The stream is closed here in the body, before the members are destroyed, so it is no longer
  // open when dir_ goes.
  ~Octets() { std::fclose(flux_); }
  std::FILE* flux() { return flux_; }
  // The file is read back through its path, not through flux_, so bytes still held in the stream's
  // buffer must be flushed first or they would be missing from the result.
  std::string contenu() {
    std::fflush(flux_);
    return test::read_text(chemin_);
  }

 private:
  // Must stay declared before chemin_: members are initialised in declaration order and chemin_ is
  // built from dir_.
  test::TempDir dir_;
  std::string chemin_;
  std::FILE* flux_;
};

TEST(Table, StatesFromTheHeader) {
  struct Cas {
    const char* identifiant;
    unsigned char fichier;
    std::uint32_t lignes;
    int etat;
    // An unknown identifier counts 0 rows whatever the header announced.
    std::uint32_t nombre;  // rows counted afterwards
    // Each table is built with position 777. It is kept while the table waits to be loaded and is
    // 0 in the other states.
    std::int32_t position;
  } cas[] = {
      {"030", FICHIER_REFERENTIEL, 1200, Table::ETAT_NON_CHARGEE, 1200, 777},
      {"031", FICHIER_REFERENTIEL, 3, Table::ETAT_NON_CHARGEE, 3, 777},
      {"058", FICHIER_REFERENTIEL, 1, Table::ETAT_NON_CHARGEE, 1, 777},
      {"012", FICHIER_REFERENTIEL, 0, Table::ETAT_CHARGEE, 0, 0},
      {"012", FICHIER_REFERENTIEL, 4, Table::ETAT_CHARGEE, 4, 0},
      {"015", FICHIER_REFERENTIEL, 4, Table::ETAT_IDENTIFIANT_INCONNU, 0, 0},
      {"028", FICHIER_REFERENTIEL, 4, Table::ETAT_IDENTIFIANT_INCONNU, 0, 0},
      {"040", FICHIER_REFERENTIEL, 4, Table::ETAT_IDENTIFIANT_INCONNU, 0, 0},
      {"041", FICHIER_REFERENTIEL, 4, Table::ETAT_IDENTIFIANT_INCONNU, 0, 0},
      {"060", FICHIER_REFERENTIEL, 4, Table::ETAT_IDENTIFIANT_INCONNU, 0, 0},
      {"040", FICHIER_MODIFICATIONS, 4, Table::ETAT_CHARGEE, 4, 0},
      {"034", FICHIER_MODIFICATIONS, 4, Table::ETAT_IDENTIFIANT_INCONNU, 0, 0},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.identifiant);
    // The kind of file takes part in the lookup: "040" is unknown in a referential but loaded in a
    // modification file, and "034" is unknown in the latter.
    Table t(c.identifiant, c.lignes, 777, c.fichier);
    EXPECT_EQ(t.etatTable(), c.etat);
    EXPECT_EQ(t.lireNombreLignes(), c.nombre);
    EXPECT_EQ(t.lirePosition(), c.position);
    // A loaded table has its rows as soon as it is built, before any read: "012" with 4 rows gives
    // a row 0. "030" announces 1200 rows but gives none until it is loaded.
    EXPECT_EQ(t.ligne(0) != nullptr, c.etat == Table::ETAT_CHARGEE && c.nombre > 0);
  }
  for (unsigned short id : {15, 28, 60, 999}) EXPECT_EQ(entreeCatalogue(id), nullptr);
  EXPECT_STREQ(entreeCatalogue(22)->classe, "Modificateur");
  // The smallest size is in bytes of the file. The 17 here and the 27 of table 35 are the lengths
  // of the accepted "000" and "035" rows in EdgeValuesOfTheLayouts.
  EXPECT_EQ(entreeCatalogue(0)->tailleMinimale(), 17u);
  EXPECT_EQ(entreeCatalogue(35)->tailleMinimale(), 27u);
  EXPECT_EQ(entreeCatalogue(37)->tailleMinimale(), 29u);
  EXPECT_EQ(entreeCatalogue(22)->tailleMinimale(), 21u);
}

TEST(Table, NoRowsReadAndWritten) {
  Octets f;
  EnteteReferentiel e;
  Table vide("036", 0, 0, FICHIER_MODIFICATIONS);
  Lecteur r(&e, f.flux());
  // The file is empty at this point, so reading a table of no rows succeeds without needing a
  // single byte.
  EXPECT_EQ(vide.lireTable(&r), CR_OK);
  Ecrivain w(&e, f.flux());
  ASSERT_EQ(vide.ecrireTable(&w), CR_OK);
  // The header is still written for an empty table: the three characters of the identifier, then
  // eight zero bytes. The length 11 is explicit because the text contains 0x00.
  EXPECT_EQ(f.contenu(), std::string("036\0\0\0\0\0\0\0\0", 11));
}

// A required text read as a single 0x00 fails its row: the read stops there
// and names the row's index and the offset of its field.
TEST(Table, FailingRowNamesItsIndexAndOffset) {
  // Row 0 takes offsets 0 to 2, "un" and its 0x00. Row 1 starts at offset 3 with a lone 0x00,
  // which gives the index 1 and the position 0x00000003 expected below.
  Octets f(std::string("un\0\0deux\0", 9));
  EnteteReferentiel e;
  Table t("021", 3, 0, FICHIER_REFERENTIEL);
  Lecteur r(&e, f.flux());
  test::TraceCapturee trace({TR_CHARGEMENT}, 3);
  EXPECT_EQ(t.lireTable(&r), CR_FORMAT_REF);
  trace.arreter();
  EXPECT_NE(trace.lignes().find("ERREUR : probleme de lecture de la ligne d'indice 1\n"
                                "POSITION de l'erreur dans le fichier : 0x00000003\n"),
            std::string::npos);
  EXPECT_STREQ(t.ligneDe<ValeurConceptCCAM>(0)->valeurConcept.lireValeur(), "un");
  // Row 2 exists because the table was built for 3 rows, but it keeps its empty default: reading
  // does not resume at "deux" after the failure.
  EXPECT_STREQ(t.ligneDe<ValeurConceptCCAM>(2)->valeurConcept.lireValeur(), "");
}

TEST(LignesTable, RunsAgainstTheirChildTables) {
  Table douze("052", 12, 0, FICHIER_REFERENTIEL);
  Table treize("052", 13, 0, FICHIER_REFERENTIEL);
  Table vide("023", 0, 0, FICHIER_REFERENTIEL);
  Table une("025", 1, 0, FICHIER_REFERENTIEL);
  DescriptifChamp champ;
  // A run is a first index and a count. {10, 3} covers rows 10 to 12, so it needs 13 rows: a table
  // of 12 is one short and a table of 13 just fits.
  champ.valeurs = {10, 3};
  EXPECT_EQ(champ.controlerLigne(&douze), CR_FORMAT_REF);
  EXPECT_EQ(champ.controlerLigne(&treize), CR_OK);
  champ.valeurs = {60000, 0};  // no value: any position
  EXPECT_EQ(champ.controlerLigne(&douze), CR_OK);

  Modificateur m;
  m.codeModificateur = 'F';
  m.historiquesCoherence = {0, 1};
  m.historiquesValeur = {0, 1};
  EXPECT_EQ(m.controlerLigne(&vide, &vide, &une, &une, &vide), CR_OK);  // no age, compatible or OC history
  // The coherence run may not be empty, unlike the runs for which the empty tables were accepted
  // just above.
  m.historiquesCoherence = {0, 0};
  EXPECT_EQ(m.controlerLigne(&vide, &vide, &une, &une, &vide), CR_FORMAT_REF);

  MotCle motCle;
  // An empty run is accepted even at the greatest 32-bit index and against a table without rows,
  // since with a count of 0 the index is not checked.
  motCle.synonymes = {0xFFFFFFFF, 0};
  motCle.actesIndexes = {0xFFFFFFFF, 0};
  EXPECT_EQ(motCle.controlerLigne(&vide, &vide), CR_OK);
  motCle.actesIndexes = {0xFFFFFFFF, 2};  // no wrap past 32 bits
  EXPECT_EQ(motCle.controlerLigne(&vide, &vide), CR_FORMAT_REF);

  // Both rows keep their default, empty runs and are checked against the same one-row table, so
  // the two results differ by the rule of the row type and not by the table.
  AssociationNonPrevue association;
  ConceptCCAM conceptCCAM;
  EXPECT_EQ(association.controlerLigne(&une), CR_FORMAT_REF);  // its history run must not be empty
  EXPECT_EQ(conceptCCAM.controlerLigne(&une), CR_OK);
}

// Rows read from bytes: what each layout accepts at its edges.
TEST(LignesTable, EdgeValuesOfTheLayouts) {
  // Dates take four bytes, the year first with its high byte leading: 07 D5 01 01 is 2005-01-01.
  // Four zero bytes are a date not set and are accepted, while 07 D5 02 1E is 2005-02-30, which
  // does not exist and fails its row.
  struct Cas {
    const char* identifiant;
    // Built with an explicit length because the rows contain 0x00. Some literals are cut in two so
    // that an escape does not absorb the next character: "\0" followed by "1" would read as the
    // single byte 1, and "\x1E" followed by "F" as one longer hexadecimal escape.
    std::string octets;
    Statut cr;
  } cas[] = {
      {"049", std::string("\0\1SG\0 \0\0\0\0", 11), CR_OK},  // function code blank
      {"049",
       std::string("\0\1SG\0"
                   "1\0\0\0\0",
                   11),
       CR_OK},
      {"049", std::string("\0\1SG\0#\0\0\0\0", 11), CR_FORMAT_REF},
      {"049", std::string("\0\1\0 \0\0\0\0", 9), CR_FORMAT_REF},  // empty name
      {"052", std::string("\0", 1), CR_OK},                       // an empty allowed value
      {"000", std::string("             \0\0\0\1", 17), CR_OK},   // all blanks
      {"000", std::string("AAFa001      \0\0\0\1", 17), CR_FORMAT_REF},
      {"023", std::string("\x07\xD5\1\1\0\0\0\0M\0\1A\0\2", 14), CR_OK},  // any unit in code form
      {"012", std::string("\0\0\0\0F\x07\xD5\1\1\0\0\0\0", 13), CR_OK},   // holiday not set
      {"012",
       std::string("\x07\xD5\2\x1E"
                   "F\x07\xD5\1\1\0\0\0\0",
                   13),
       CR_FORMAT_REF},
      {"026",
       std::string("\x07\xD5\1\1\0\0\0\0"
                   "\0\xF0\0\0\0\0\0\0"
                   "\1\xF0\0\0\0\0\0\0",
                   24),
       CR_OK},
      {"035",
       std::string("             "
                   "  "
                   "\x07\xD6\3\1"
                   "\1\x40\xF0\0\0\0\0\0",
                   27),
       CR_OK},
      {"039", std::string("\0\7\x07\xD6\1\1\0\xF0\0\0\0\0\0\0", 14), CR_OK},  // position 7
      {"043", std::string("\x07\xD6\1\1   \0", 8), CR_FORMAT_REF},            // blank grouping code
      {"057", std::string("  ", 2), CR_OK},
      {"054", std::string(" \0\1", 3), CR_FORMAT_REF},
  };
  for (const auto& c : cas) {
    // Several cases share an identifier, so the index in the array is added to tell them apart. It
    // is the distance from cas to c, which requires c to be a reference.
    SCOPED_TRACE(std::string(c.identifiant) + " " + std::to_string(&c - cas));
    Octets f(c.octets);
    EnteteReferentiel e;
    Lecteur r(&e, f.flux());
    // The row is created from its catalogue entry and read on its own, with no table header before
    // it. atoi reads decimal whatever the leading zeros, so "052" gives 52.
    auto ligne = entreeCatalogue(static_cast<unsigned short>(std::atoi(c.identifiant)))->creer();
    EXPECT_EQ(ligne->lireLigne(&r), c.cr);
  }
  // An empty label reads as the shared empty text and is written back as 0x00.
  Octets f(std::string("\x07\xD6\1\1ZZZ\0", 8));
  EnteteReferentiel e;
  Lecteur r(&e, f.flux());
  ModificationNouveauCodeRegroupement ligne;
  ASSERT_EQ(ligne.lireLigne(&r), CR_OK);
  EXPECT_TRUE(ligne.libelle.estTexteVidePartage());
  Octets g;
  Ecrivain w(&e, g.flux());
  ASSERT_EQ(ligne.ecrireLigne(&w), CR_OK);
  // The round trip must give the same 8 bytes: four for the date, three for "ZZZ" and one 0x00 for
  // the empty label.
  EXPECT_EQ(g.contenu(), f.contenu());
  EXPECT_EQ(Seuil().seuilGuyane, 1.0);
}

// Searches that start from a row, over the generated referential with the
// rows of the cases.
class Recherches : public ::testing::Test {
 protected:
  // Replaces one passage of the generated source, writes the referential from it and loads it into
  // r_. Call it before any search. It returns void because ASSERT_EQ requires that of the function
  // using it.
  void charger(const std::string& avant, const std::string& apres) {
    f_.ecrireReferentiel({}, test::remplacer(test::sourceReferentiel(), avant, apres));
    ASSERT_EQ(f_.charger(r_), CR_OK);
  }
  test::ReferentielTest f_;
  // GoogleTest builds a new fixture for each test, so the runs that a test alters in the loaded
  // rows do not reach the others.
  Referentiel r_;
};

TEST_F(Recherches, DatedSearchTakesTheFirstValidRowOfTheRun) {
  charger("table 002 DT DT BCD\n  2005-01-01 - 1.0\n  2005-01-01 - 0.5\n",
          "table 002 DT DT BCD\n  2002-01-01 2003-12-31 1.0\n  2004-01-01 - 0.5\n");
  // Association 1 covers both rows once its run is widened.
  auto* association = r_.lireTable(1)->ligneDe<AssociationNonPrevue>(0);
  association->historiques = {0, 2};
  // The rows cover 2002-01-01 to 2003-12-31 and then 2004-01-01 onwards. The end date is included,
  // so 2003-12-31 still gives 1.0 and the next day gives 0.5. 2001-12-31 precedes both rows.
  struct Cas {
    Date reference;
    Statut cr;
    double coefficient;
  } cas[] = {
      {Date(2001, 12, 31), CR_AUCUN_HISTORIQUE, 0},
      {Date(2003, 12, 31), CR_OK, 1.0},
      {Date(2004, 1, 1), CR_OK, 0.5},
      {Date(2050, 1, 1), CR_OK, 0.5},
  };
  for (const auto& c : cas) {
    // Reset for each case: the null check after a failed search would otherwise see the row found
    // by the case before.
    HistoriqueAssociationNonPrevue* h = nullptr;
    EXPECT_EQ(association->rechercherHistoriqueAssociationNP(c.reference, &h, &r_), c.cr);
    if (c.cr == CR_OK) {
      ASSERT_NE(h, nullptr);
      EXPECT_EQ(h->coefficient, c.coefficient);
    } else {
      EXPECT_EQ(h, nullptr);  // output untouched
    }
  }
}

TEST_F(Recherches, OverlappingRowsAndEndDatesNotSet) {
  charger("table 004 DT DT BCD\n  2005-01-01 - 1.0\n  2005-01-01 - 0.5\n  2005-01-01 - 0.75\n",
          "table 004 DT DT BCD\n  2002-01-01 2005-12-31 1.0\n  2004-01-01 - 0.5\n  2005-01-01 2005-00-00 0.75\n");
  HistoriqueRegleTarifaire* h = nullptr;
  auto* regle1 = r_.lireTable(3)->ligneDe<RegleTarifaire>(0);
  // Widens the run to the first two rows, both of which are valid from 2004-01-01 to 2005-12-31.
  // The date searched, 2004-06-01, falls in that overlap.
  regle1->historiques = {0, 2};
  ASSERT_EQ(regle1->rechercherHistoRegleTarifaire(Date(2004, 6, 1), &h, &r_), CR_OK);
  EXPECT_EQ(h->coefficient, 1.0);  // both valid: the first of the run
  const auto* regle3 = r_.lireTable(3)->ligneDe<RegleTarifaire>(2);
  // 2040 lies far past 2005, so this search would find nothing if month 0 and day 0 were taken as
  // an end date.
  ASSERT_EQ(regle3->rechercherHistoRegleTarifaire(Date(2040, 1, 1), &h, &r_), CR_OK);
  EXPECT_EQ(h->coefficient, 0.75);  // 2005-00-00 is no end
  // A row built by default has an empty run, and the search reports that as no history rather than
  // as an error of format.
  RegleTarifaire sansHistorique;
  EXPECT_EQ(sansHistorique.rechercherHistoRegleTarifaire(Date(2040, 1, 1), &h, &r_), CR_AUCUN_HISTORIQUE);
}

TEST_F(Recherches, ModifierHistoriesSpecialtyOfANatureAndExceptions) {
  charger("table 057 U8 U8\n  G F\n", "table 057 U8 U8\n  A B\n  C D\n");
  auto* exceptionF = r_.lireTable(56)->ligneDe<ExceptionPrioriteIndicateur>(0);
  // The replacement turned the single row "G F" into two, so the run is widened to take in "C D"
  // as well.
  exceptionF->exceptions = {0, 2};
  ValeurException* v = nullptr;
  // The key is compared with the first column and the second is the answer: "C" leads to the row
  // "C D", hence 'D'.
  ASSERT_EQ(exceptionF->rechercherCombinaisonException(Code("C"), &v, &r_), CR_OK);
  EXPECT_EQ(v->indicateurRetourne, 'D');
  EXPECT_EQ(exceptionF->rechercherCombinaisonException(Code("E"), &v, &r_), CR_CLE_ABSENTE);
  ExceptionPrioriteIndicateur sansException;
  // An empty run gives the same status as a key that matches no row, unlike the dated searches,
  // which return CR_AUCUN_HISTORIQUE.
  EXPECT_EQ(sansException.rechercherCombinaisonException(Code("A"), &v, &r_), CR_CLE_ABSENTE);

  const auto* modificateurF = r_.lireTable(22)->ligneDe<Modificateur>(0);
  HistoriqueValeurModificateur* valeur = nullptr;
  ASSERT_EQ(modificateurF->rechercherHistoriqueValeurModificateurs(Date(2006, 1, 1), &valeur, &r_), CR_OK);
  EXPECT_EQ(valeur->forfait, 19.06);
  HistoriqueAgeModificateur* age = nullptr;
  ASSERT_EQ(modificateurF->rechercherHistoriqueAgeModificateur(Date(2006, 1, 1), &age, &r_), CR_OK);
  EXPECT_EQ(age->ageMaximum, 120);
  HistoriqueModificateurOC* oc = nullptr;
  EXPECT_EQ(modificateurF->rechercherHistoriqueModificateursOC(Date(2006, 1, 1), &oc, &r_), CR_AUCUN_HISTORIQUE);

  const auto* nature = r_.lireTable(16)->ligneDe<ObligationCodage>(0);
  DateObligationCodage* date = nullptr;
  ASSERT_EQ(nature->rechercherDateObligationCodage(Code("01"), &date, &r_), CR_OK);
  EXPECT_EQ(date->dateObligation, Date(2005, 1, 1));
  // A short key is filled with a blank on the right, not with a zero on the left, so it does not
  // match "01". A key of three characters, as in the next check, is refused as a parameter instead
  // of being searched.
  EXPECT_EQ(nature->rechercherDateObligationCodage(Code("1"), &date, &r_), CR_CLE_ABSENTE);  // key "1 "
  EXPECT_EQ(nature->rechercherDateObligationCodage(Code("011"), &date, &r_), CR_PARAMETRE);
}

}  // namespace
}  // namespace tarifref

namespace tarifref {
namespace {

// The index by act of a modification table gives each act's rows, all of
// them and in row order, whether the rows come in act order, in a few
// ordered runs (recordings appended) or in no order at all.
TEST(IndexActes, GivesEachActsRowsInRowOrder) {
  struct Cas {
    const char* nom;
    std::vector<std::string> codes;
  };
  std::vector<std::string> desordre;
  // The step of 7 modulo 11 gives 0, 7, 3, 10, 6, 2, 9, 5, 1, 8, 4 and starts again. Each of the
  // 11 codes thus comes back every 11 rows: "A0" is at rows 0, 11, 22 and 33.
  for (int i = 0; i < 40; ++i) desordre.push_back("A" + std::to_string((i * 7) % 11));
  const Cas cas[] = {
      {"ordonnee", {"A1", "A1", "A2", "A3", "A3", "A3"}},
      {"deux suites", {"A5", "A9", "A1", "A5", "A7", "A9"}},
      {"desordre", desordre},
      // Codes of 13 characters that differ only past the eighth.
      {"fins de code", {"ABCDEFGHIJKL2", "ABCDEFGHIJKL1", "ABCDEFGH0JKL1", "ABCDEFGHIJKL2", "ABCDEFGHIJKM1"}},
  };
  for (const Cas& c : cas) {
    Table t("035", 0, 0, FICHIER_MODIFICATIONS);
    for (const std::string& code : c.codes) {
      std::string cle = code;
      // Codes are filled with blanks to 13 characters, in the rows and in the keys searched, so
      // "A1" and "A10" stay distinct.
      cle.resize(13, ' ');
      t.lignes().push_back(std::make_unique<ModificationPrixUnitaire>(cle.c_str(), '1', '0', Date(2007, 1, 1), 1.0));
    }
    // The table was built for 0 rows and the rows were pushed straight into its vector, so the
    // count is adjusted before the index is used.
    t.ajusterNombreLignes();
    // Tells the index where a row keeps its act code. The cast is unchecked and relies on the
    // table holding nothing but ModificationPrixUnitaire rows; the pointer returned points into
    // the row itself.
    auto codeDe = [](const LigneTable& l) -> const char* {
      return static_cast<const ModificationPrixUnitaire&>(l).codeActe.c;
    };
    // Some of these codes are in no row of a given table: "B" and "ABCDEFGHIJKL0" are in none of
    // the four. The last differs from stored codes in its thirteenth character alone.
    std::vector<std::string> demandes = {"A1", "A5", "A9", "A3", "A4", "A0", "B", "ABCDEFGHIJKL0"};
    demandes.insert(demandes.end(), c.codes.begin(), c.codes.end());
    for (const std::string& demande : demandes) {
      std::string cle = demande;
      cle.resize(13, ' ');
      // The expected rows come from a plain scan in increasing order, independent of the index. In
      // "deux suites", "A5" gives {0, 3}, one row from each ordered run.
      std::vector<std::uint32_t> attendu;
      for (std::uint32_t i = 0; i < c.codes.size(); ++i)
        if (c.codes[i] == demande) attendu.push_back(i);
      std::span<const Table::EntreeActe> lignes;
      // The result is true even when the act has no row; the span is then empty, as the scan's
      // list is.
      ASSERT_TRUE(t.lignesActe(cle.c_str(), codeDe, lignes)) << c.nom;
      std::vector<std::uint32_t> obtenu;
      for (const auto& e : lignes) obtenu.push_back(e.ligne);
      EXPECT_EQ(obtenu, attendu) << c.nom << " " << demande;
    }
  }
}

}  // namespace
}  // namespace tarifref
