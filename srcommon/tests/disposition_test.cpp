// Rows whose layout is declared once: reading with the checks, writing and
// dumping all follow the one declaration.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "Outils.h"
#include "tables/DispositionLigne.h"

namespace tarifref {
namespace {

// The layout of the holidays of a fund (table 012).
class JourFerie final : public LigneDecrite<JourFerie> {
 public:
  static constexpr const char* NOM = "JourFerieListe";
  Date dateJourFerie;
  char typeJour = ' ';
  Date dateDebut;
  Date dateFin;

  // The order of the v calls is the order of the bytes in the file and of the lines in the dump,
  // so moving one changes the format. L may be deduced as a const row, as in the last test, or as
  // one being filled, which lets one body serve both.
  template <class L, class V>
  static void decrire(L& l, V& v) {
    // DateFin rather than Date, since a holiday may be left unset or have year 0. DateChecks
    // accepts both here, while it refuses an unset start date.
    v(l.dateJourFerie, Champ{"date du jour ferie", Controle::DateFin, "Jour ferie specifique : "});
    v(l.typeJour, Champ{"type de jour", Controle::Code, "Type de jour  : "});
    v(l.dateDebut, Champ{"date de debut", Controle::Date, "Date de debut : "});
    v(l.dateFin, Champ{"date de fin", Controle::DateFin, "Date de fin   : "});
  }
};

// Every encoding once.
class Complete final : public LigneDecrite<Complete> {
 public:
  static constexpr const char* NOM = "Complete";
  CodeFixe<3> code;
  Texte libelle;
  std::uint8_t nombre8 = 0;
  char indicateur = 'N';
  std::uint16_t nombre16 = 0;
  std::uint32_t masque = 1;
  double coefficient = 1.0;
  Tranche enfants;
  TrancheLongue renvois;

  template <class L, class V>
  static void decrire(L& l, V& v) {
    // Guillemets puts quotes round the code in the dump, which makes the padding blank visible.
    v(l.code, Champ{"code", Controle::Code, "Code : ", Rendu::Guillemets});
    // The text has no fixed width: it runs up to a zero byte, so the offsets of all later fields
    // depend on its length.
    v(l.libelle, Champ{"libelle", Controle::Texte, "Libelle : "});
    v(l.nombre8, Champ{"nombre", Controle::Aucun, "Nombre : "});
    v(l.indicateur, Champ{"indicateur", Controle::OuiNon, "Indicateur : "});
    v(l.nombre16, Champ{"nombre16", Controle::Aucun, "Nombre16 : "});
    v(l.masque, Champ{"masque", Controle::NonNul, "Masque : "});
    v(l.coefficient, Champ{"coefficient", Controle::NonNegatif, "Coefficient : "});
    // 12 is the number of the child table, read back as tableEnfant in the last test. A Tranche
    // takes 4 bytes, 2 for the position and 2 for the count; the TrancheLongue below takes 6, as
    // its position needs 4.
    v(l.enfants, ChampTranche{"enfants", 12, true, "Position enfants : ", "Nombre enfants : "});
    v(l.renvois, ChampTranche{"renvois", 30, false, "Position renvois : ", "Nombre renvois : "});
  }
};

// A row read without trace on success (one per act).
class IndexSansTrace final : public LigneDecrite<IndexSansTrace> {
 public:
  // Traces print this text and not the class name: a refused row is reported as Index::lireLigne.
  static constexpr const char* NOM = "Index";
  // Silences only the successful read: DumpAndQuietRows expects nothing for the good row but still
  // one error line for the refused one.
  static constexpr bool TRACE_LECTURE = false;
  CodeFixe<13> codeActe;
  std::uint32_t position = 0;

  template <class L, class V>
  static void decrire(L& l, V& v) {
    v(l.codeActe, Champ{"code acte", Controle::CodeOuBlanc, "Code acte : "});
    v(l.position, Champ{"position", Controle::Aucun, "Position : "});
  }
};

// Owns a temporary file and one stream open on it, so that a writer and a reader can work in turn
// on the same bytes. dir_ must stay declared before chemin_, whose initialiser uses it.
class Fichier {
 public:
  explicit Fichier(const std::string& contenu = "") : chemin_(dir_ / "t.vkd") {
    test::write_text(chemin_, contenu);
    // "r+b" needs an existing file, so the content is written first, even when empty. The mode
    // keeps that content, allows reading and writing, and translates no line ends, which matters
    // for rows of arbitrary bytes.
    flux_ = std::fopen(chemin_.c_str(), "r+b");
  }
  // The destructor body runs before the members are destroyed, so the stream is closed before dir_
  // goes.
  ~Fichier() { std::fclose(flux_); }
  std::FILE* flux() { return flux_; }
  std::string contenu() {
    // The file is read through its path and not through flux_, so bytes still in the stream's
    // buffer would be missing without this flush.
    std::fflush(flux_);
    return test::read_text(chemin_);
  }

 private:
  test::TempDir dir_;
  std::string chemin_;
  std::FILE* flux_;
};

// The values expose encoding slips: 0x0102 and 0x01020304 change if their bytes are swapped, 200
// does not fit a signed byte, and 70000 exceeds 16 bits, so it needs the long run.
Complete exemple() {
  Complete c;
  c.code = CodeFixe<3>("AB");
  c.libelle = "Libell\xE9";
  c.nombre8 = 200;
  c.indicateur = 'O';
  c.nombre16 = 0x0102;
  c.masque = 0x01020304;
  c.coefficient = 1.5;
  c.enfants = {3, 2};
  c.renvois = {70000, 0};
  return c;
}

// The 37 bytes of exemple(), integers with the high byte first. Offsets: code 0, text 3 with its
// zero at 10, nombre8 11, indicateur 12, nombre16 13, masque 15, coefficient 19, enfants 27,
// renvois 31. The refused rows below rely on them. Pieces holding zero bytes give their length, as
// a plain literal would stop at the first zero.
const std::string OCTETS_EXEMPLE = std::string("AB ") + "Libell\xE9" + std::string("\0", 1) + "\xC8" + "O" +
                                   std::string("\x01\x02\x01\x02\x03\x04", 6) +
                                   std::string("\x01\xF5\x00\x00\x00\x00\x00\x00", 8) +
                                   std::string("\x00\x03\x00\x02\x00\x01\x11\x70\x00\x00", 10);

TEST(DispositionLigne, WritesTheDeclaredLayoutAndReadsItBack) {
  Fichier f;
  EnteteReferentiel e;
  Ecrivain w(&e, f.flux());
  Complete ligne = exemple();
  ASSERT_EQ(ligne.ecrireLigne(&w), CR_OK);
  EXPECT_EQ(f.contenu(), OCTETS_EXEMPLE);
  EXPECT_EQ(w.lireTailleDonnees(), OCTETS_EXEMPLE.size());

  // Goes back to the start of the row. C also requires a positioning call or a flush between
  // writing and reading on one stream.
  std::rewind(f.flux());
  Lecteur r(&e, f.flux());
  Complete lue;
  ASSERT_EQ(lue.lireLigne(&r), CR_OK);
  EXPECT_EQ(lue.code, ligne.code);
  EXPECT_EQ(lue.libelle, ligne.libelle);
  EXPECT_EQ(lue.nombre8, 200);
  EXPECT_EQ(lue.indicateur, 'O');
  EXPECT_EQ(lue.nombre16, 0x0102);
  EXPECT_EQ(lue.masque, 0x01020304u);
  EXPECT_DOUBLE_EQ(lue.coefficient, 1.5);
  EXPECT_EQ(lue.enfants.position, 3);
  EXPECT_EQ(lue.enfants.nombre, 2);
  EXPECT_EQ(lue.renvois.position, 70000u);
  // A text counts for its terminator alone, so the minimum is 30 bytes against the 37 of the
  // example, whose text has 7 characters.
  EXPECT_EQ(Complete::tailleMinimale(), 3u + 1 + 1 + 1 + 2 + 4 + 8 + 4 + 6);
  // Three dates of 4 bytes and one character.
  EXPECT_EQ(JourFerie::tailleMinimale(), 13u);
}

// One damage done to the example row: remplacement overwrites the bytes at position, then longueur
// may cut the row. ligneFin is the trace line expected for the field that fails.
struct CasLecture {
  const char* nom;
  std::size_t position;
  std::string remplacement;
  std::size_t longueur;  // bytes kept from the changed row (0: all)
  const char* ligneFin;
};

// Cases show by their name in test listings.
void PrintTo(const CasLecture& c, std::ostream* os) { *os << c.nom; }

class LectureRefusee : public ::testing::TestWithParam<CasLecture> {};

TEST_P(LectureRefusee, FailsTheRowWithTheFieldNamed) {
  const CasLecture& c = GetParam();
  std::string octets = OCTETS_EXEMPLE;
  // As many bytes are taken out as are put in, so the later fields keep their offsets. An empty
  // remplacement changes nothing.
  octets.replace(c.position, c.remplacement.size(), c.remplacement);
  if (c.longueur != 0) octets.resize(c.longueur);
  Fichier f(octets);
  EnteteReferentiel e;
  test::TraceCapturee trace({TR_CHARGEMENT}, 2);
  Lecteur r(&e, f.flux());
  Complete lue;
  EXPECT_EQ(lue.lireLigne(&r), CR_FORMAT_REF);
  // The expected text ends with the closing marker, so the capture is ended before the comparison.
  trace.arreter();
  EXPECT_EQ(trace.texte(), std::string("### DEBUT TRACE ###\n"
                                       "{ Complete::lireLigne : Lecture de la ligne dans le fichier\n  ") +
                               c.ligneFin + "\n}\n### FIN TRACE ###\n\n");
}

// Two kinds of failure share one status and differ only in the trace: "incorrect" for a value that
// was read but fails its check, "ERREUR de lecture" for bytes that cannot be read as the field.
// Both cuts give the second: 9 bytes end before the text's zero at offset 10, and 33 leave only 2
// of the 6 bytes of renvois.
INSTANTIATE_TEST_SUITE_P(
    Table, LectureRefusee,
    ::testing::Values(
        CasLecture{"LowerCaseCode", 0, "ab", 0, "ERREUR : code incorrect, Code retour Complete::lireLigne : 0xD640"},
        CasLecture{"BlankCode", 0, "   ", 0, "ERREUR : code incorrect, Code retour Complete::lireLigne : 0xD640"},
        CasLecture{"EmptyText", 3, std::string("\0", 1), 0,
                   "ERREUR : libelle incorrect, Code retour Complete::lireLigne : 0xD640"},
        CasLecture{"IndicatorNeitherONorN", 12, "X", 0,
                   "ERREUR : indicateur incorrect, Code retour Complete::lireLigne : 0xD640"},
        CasLecture{"ZeroMask", 15, std::string("\0\0\0\0", 4), 0,
                   "ERREUR : masque incorrect, Code retour Complete::lireLigne : 0xD640"},
        CasLecture{"NegativeCoefficient", 19, "\x11", 0,
                   "ERREUR : coefficient incorrect, Code retour Complete::lireLigne : 0xD640"},
        CasLecture{"CorruptCoefficient", 19, "\x01\xAA", 0,
                   "ERREUR de lecture (coefficient), Code retour Complete::lireLigne : 0xD640"},
        CasLecture{"TextWithoutTerminator", 0, "", 9,
                   "ERREUR de lecture (libelle), Code retour Complete::lireLigne : 0xD640"},
        CasLecture{"CutInRun", 0, "", 33, "ERREUR de lecture (renvois), Code retour Complete::lireLigne : 0xD640"}),
    [](const auto& info) { return std::string(info.param.nom); });

TEST(DispositionLigne, DateChecks) {
  // Two cases turn on the calendar: 2005 has no 29 February, while 2004 has one. The last row
  // therefore fails by its end date alone, as April has no 31st.
  struct Cas {
    Date jourFerie, debut, fin;
    Statut cr;
  } cas[] = {
      {Date(), Date(2005, 1, 1), Date(), CR_OK},                     // holiday and end not set
      {Date(0, 1, 1), Date(2005, 1, 1), Date(2005, 0, 0), CR_OK},    // year 0: every year
      {Date(2005, 2, 29), Date(2005, 1, 1), Date(), CR_FORMAT_REF},  // set but invalid
      {Date(), Date(), Date(), CR_FORMAT_REF},                       // start not set
      {Date(), Date(2004, 2, 29), Date(2004, 4, 31), CR_FORMAT_REF},
  };
  for (const auto& c : cas) {
    Fichier f;
    EnteteReferentiel e;
    Ecrivain w(&e, f.flux());
    JourFerie ligne;
    ligne.dateJourFerie = c.jourFerie;
    ligne.typeJour = 'F';
    ligne.dateDebut = c.debut;
    ligne.dateFin = c.fin;
    // Writing applies no check: even the rows that the reader must refuse are written with CR_OK.
    ASSERT_EQ(ligne.ecrireLigne(&w), CR_OK);
    std::rewind(f.flux());
    Lecteur r(&e, f.flux());
    JourFerie lue;
    EXPECT_EQ(lue.lireLigne(&r), c.cr) << c.debut.lireValeur();
  }
}

TEST(DispositionLigne, DumpAndQuietRows) {
  // Both domains are needed: the dump goes to TR_CONSULTATION and the error of the refused row to
  // TR_CHARGEMENT.
  test::TraceCapturee trace({TR_CONSULTATION, TR_CHARGEMENT}, 3);
  exemple().dump(TR_CONSULTATION);
  {
    // Two rows of 17 bytes: 13 for the code padded with blanks, 4 for the position, where 0x2A is
    // 42. The second differs only by its lower case letters, which the check refuses.
    Fichier f(std::string("AAFA001      \0\0\0\x2A", 17) + std::string("aafa001      \0\0\0\x2A", 17));
    EnteteReferentiel e;
    Lecteur r(&e, f.flux());
    IndexSansTrace index;
    EXPECT_EQ(index.lireLigne(&r), CR_OK);
    EXPECT_EQ(index.position, 42u);
    EXPECT_EQ(index.lireLigne(&r), CR_FORMAT_REF);
  }
  trace.arreter();
  // Numbers are dumped in decimal: 0x0102 gives 258 and 0x01020304 gives 16909060.
  EXPECT_EQ(trace.texte(),
            "### DEBUT TRACE ###\n"
            "{ Code : \"AB \"\n"
            "  Libelle : Libell\xE9\n"
            "  Nombre : 200\n"
            "  Indicateur : O\n"
            "  Nombre16 : 258\n"
            "  Masque : 16909060\n"
            "  Coefficient : 1.500000\n"
            "  Position enfants : 3\n"
            "  Nombre enfants : 2\n"
            "  Position renvois : 70000\n"
            "  Nombre renvois : 0\n"
            "  \n"
            "}\n"
            "ERREUR : code acte incorrect, Code retour Index::lireLigne : 0xD640\n"
            "### FIN TRACE ###\n\n");
}

TEST(DispositionLigne, RunsOfRowsAgainstTheirChildTable) {
  // A run fits when position plus count does not exceed the size of the child table: 3 + 2 is
  // within 5 but not within 4. With true as last argument an empty run is refused.
  EXPECT_TRUE(trancheValide(Tranche{3, 2}, 5, true));
  EXPECT_FALSE(trancheValide(Tranche{3, 2}, 4, true));
  EXPECT_FALSE(trancheValide(Tranche{0, 0}, 4, true));
  EXPECT_TRUE(trancheValide(Tranche{9, 0}, 4, false));  // an empty run points nowhere
  EXPECT_TRUE(trancheValide(TrancheLongue{0xFFFFFFFF, 0}, 0, false));
  // In 32 bits 0xFFFFFFFF + 2 wraps to 1, which would look like a run inside the table.
  EXPECT_FALSE(trancheValide(TrancheLongue{0xFFFFFFFF, 2}, 0xFFFFFFFF, false));  // no wrap

  // The runs a row declares, with their child tables.
  std::string tables;
  const Complete ligne = exemple();
  // Generic because the two runs have different types, Tranche and TrancheLongue.
  auto noter = [&tables](const auto& tranche, const ChampTranche& champ) {
    tables += std::to_string(champ.tableEnfant) + ":" + std::to_string(tranche.nombre) + " ";
  };
  // This visitor hands only the run fields to noter and passes over the seven others, so one walk
  // through decrire finds the child tables of a row.
  disposition::Tranches<decltype(noter)> parcours(noter);
  Complete::decrire(ligne, parcours);
  EXPECT_EQ(tables, "12:2 30:0 ");
}

}  // namespace
}  // namespace tarifref
