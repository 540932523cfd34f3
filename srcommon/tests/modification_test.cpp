// User modifications: each override served from its effect date, cancelled
// back to the referential's own value, both surviving a save and a reload;
// the refusals that change nothing; the grouping codes added and removed;
// a table of replays, each table's replay failing alone, at start-up and
// when an act is read.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "OutilsRequetes.h"
#include "tables/Lignes.h"

namespace tarifref {
namespace {

using test::D;
using test::texte;

// A modifications source with the rows given per table.
std::string modifications(const std::multimap<std::string, std::string>& lignes) {
  // Pairs each table number with the column formats written on its table line. All nine tables are
  // declared, even those for which the caller gives no rows.
  static const char* const TABLES[][2] = {
      {"035", "C13 U8 U8 DT BCD"}, {"036", "C13 U8 U8 DT BCD"}, {"037", "C13 U8 U8 U16 DT BCD"},
      {"038", "U8 DT BCD"},        {"039", "U16 DT BCD"},       {"040", "U8 DT BCD BCD"},
      {"041", "DT BCD BCD"},       {"042", "C13 U8 DT C3"},     {"043", "DT C3 T0"}};
  std::string source = "entete modifref.vkd 0121 04000 20060215 0000 00007 CABINET\ncommentaire Mes tarifs\n";
  for (const auto& [id, genres] : TABLES) {
    source += std::string("table ") + id + " " + genres + "\n";
    // A multimap keeps equal keys in insertion order, so the rows of a table are written in the
    // order the test lists them. The replay tests rely on this to record a later date before an
    // earlier one.
    const auto [debut, fin] = lignes.equal_range(id);
    for (auto it = debut; it != fin; ++it) source += "  " + it->second + "\n";
  }
  return source;
}

// Rows of the nine modification tables.
std::vector<std::uint32_t> lignesModifications(const Referentiel& r) {
  std::vector<std::uint32_t> n;
  // The result is indexed by table number minus 35: entry 0 is table 035 and entry 8 is table 043.
  // Comparing two results shows a row added to or removed from one of them.
  for (unsigned short id = 35; id <= 43; ++id) n.push_back(r.lireTable(id)->lireNombreLignes());
  return n;
}

// Runs one operation under a write admission.
Statut ecrire(Referentiel& r, const std::function<Statut(ModificationDonnees&)>& operation,
              bool* tablesModifiees = nullptr) {
  // When the admission is refused, the operation does not run and *tablesModifiees keeps the
  // caller's value. Callers that expect false start from true, so a flag that was never written
  // fails their check.
  ModificationDonnees m(&r);
  Statut cr = m.verrouillerEcriture();
  if (cr != CR_OK) return cr;
  cr = operation(m);
  // The flag is read before the access is released, while it still describes this operation.
  if (tablesModifiees != nullptr) *tablesModifiees = m.lireTablesModifiees();
  m.libererAcces();
  return cr;
}

// One value read under a read admission: the status, or the text of the value.
using Lire = std::function<Statut(LectureDonnees&, const Date&, std::string&)>;

// Folds status and value into one string, so a single comparison checks both: the value on CR_OK,
// "statut" and the number on another status, "refuse" when the admission is not given. The access
// is released before returning, whether or not the query succeeded.
std::string lire(Referentiel& r, const Lire& lecture, const Date& date) {
  LectureDonnees l(&r);
  if (l.verrouillerLecture() != CR_OK) return "refuse";
  std::string rendu;
  const Statut cr = lecture(l, date, rendu);
  l.libererAcces();
  return cr == CR_OK ? rendu : "statut " + std::to_string(cr);
}

// Adapts a typed query to Lire: it supplies a fresh V, runs the query and turns the result into
// text. The text is written even when the query fails, but lire then returns the status instead.
template <class V, class F>
Lire valeur(F f) {
  // The query is captured by copy because the returned function outlives this call: the test cases
  // store it and run it later.
  return [f](LectureDonnees& l, const Date& date, std::string& rendu) {
    V v{};
    const Statut cr = f(l, date, v);
    rendu = texte(v);
    return cr;
  };
}

// ---- overrides and cancels

struct CasModification {
  const char* nom;
  // The flag is passed on as the record argument: false changes the values in memory alone, true
  // also adds a row to a modification table.
  std::function<Statut(ModificationDonnees&, bool)> modifier;  // with or without record
  std::function<Statut(ModificationDonnees&)> annuler;
  Lire lecture;
  // The test also reads the day before this date, so that day must fall in the period where avant
  // is served.
  Date effet;
  const char* avant;   // at the effect date before the override, and the day before after it
  const char* apres;   // at the effect date after the override
  const char* annule;  // at the effect date once cancelled: the referential's own value
};

// GoogleTest uses this to print a parameter; without it a failure message would show the raw bytes
// of the structure.
void PrintTo(const CasModification& c, std::ostream* os) { *os << c.nom; }

// Adds nothing to TestWithParam; it gives the suite the name under which the cases are
// instantiated below.
class Modification : public ::testing::TestWithParam<CasModification> {};

TEST_P(Modification, ServedFromItsEffectDateAndCancelledBothSurvivingReload) {
  const CasModification& c = GetParam();
  test::ReferentielRequetes f;
  ASSERT_EQ(f.charger(), CR_OK);
  // For an effect date of 2007-01-01 this is 2006-12-31, the last day on which the former value
  // must still be served.
  const Date veille = c.effet - 1;
  // Checks the starting value first, so that a later match with apres can come from the override
  // alone.
  ASSERT_EQ(lire(*f.r, c.lecture, c.effet), c.avant);

  // Without record: the value changes, nothing is recorded.
  const auto lignes = lignesModifications(*f.r);
  // Starts at true so that the check for false below proves the flag was really written.
  bool modifiees = true;
  ASSERT_EQ(ecrire(
                *f.r, [&](ModificationDonnees& m) { return c.modifier(m, false); }, &modifiees),
            CR_OK);
  EXPECT_FALSE(modifiees);
  // The row counts of the nine modification tables are compared as a whole, so a row recorded in
  // the wrong table would show too.
  EXPECT_EQ(lignesModifications(*f.r), lignes);
  EXPECT_EQ(lire(*f.r, c.lecture, c.effet), c.apres);
  // Loading again drops the override that was not recorded. This proves it was never kept and
  // gives the recorded run below the same starting point.
  ASSERT_EQ(f.charger(), CR_OK);
  EXPECT_EQ(lire(*f.r, c.lecture, c.effet), c.avant);

  // With record: served from the effect date, kept by the save.
  ASSERT_EQ(ecrire(
                *f.r, [&](ModificationDonnees& m) { return c.modifier(m, true); }, &modifiees),
            CR_OK);
  EXPECT_TRUE(modifiees);
  EXPECT_EQ(lire(*f.r, c.lecture, c.effet), c.apres);
  // The override must open a new period and close the former one the day before; rewriting the
  // current row in place would change this value too.
  EXPECT_EQ(lire(*f.r, c.lecture, veille), c.avant);
  // After the reload the value can come only from replaying the saved rows, so the same two reads
  // now check the save and the replay.
  ASSERT_EQ(f.sauvegarderEtRecharger(), CR_OK);
  EXPECT_EQ(lire(*f.r, c.lecture, c.effet), c.apres);
  EXPECT_EQ(lire(*f.r, c.lecture, veille), c.avant);

  // Cancelled: the referential's own value, kept by the save.
  ASSERT_EQ(ecrire(*f.r, c.annuler, &modifiees), CR_OK);
  EXPECT_TRUE(modifiees);
  // annule may differ from avant: a cancel removes every recorded row of the key, including those
  // the fixture's file brought.
  EXPECT_EQ(lire(*f.r, c.lecture, c.effet), c.annule);
  ASSERT_EQ(f.sauvegarderEtRecharger(), CR_OK);
  EXPECT_EQ(lire(*f.r, c.lecture, c.effet), c.annule);
  // A second cancel finds no recorded row left for the key and says so, which confirms that the
  // save did not bring the cancelled rows back.
  EXPECT_EQ(ecrire(*f.r, c.annuler), CR_NON_MODIFIE);
}

// The fixture's modifications: AAFA001/1/0 priced 140.00 from 2006-03-01,
// threshold 1 at 100 and modifier F at 20.00 from 2006-01-01, code ZZZ.
INSTANTIATE_TEST_SUITE_P(
    Valeurs, Modification,
    ::testing::Values(
        CasModification{"PrixUnitaire",
                        [](auto& m, bool e) {
                          return m.modifierPrixUnitaire("AAFA001", "1", "0", D(2007, 1, 1), 160.0, e, nullptr);
                        },
                        [](auto& m) { return m.annulerModificationsPrixUnitaire("AAFA001", "1", "0"); },
                        valeur<Montant>([](auto& l, auto& d, auto& v) {
                          // This case is the one where annule differs from avant. The fixture
                          // already overrides the price to 140.00, so the cancel removes both that
                          // row and the 160.00 one and uncovers the referential's 130.00.
                          return l.rechercherPrixUnitaire("AAFA001", "1", "0", d, v);
                        }),
                        D(2007, 1, 1), "140.00", "160.00", "130.00"},
        CasModification{"SupplementCharges",
                        [](auto& m, bool e) {
                          return m.modifierSupplementCharges("AAFA002", "1", "0", D(2007, 1, 1), 3.75, e, nullptr);
                        },
                        [](auto& m) { return m.annulerModificationsSupplementCharges("AAFA002", "1", "0"); },
                        valeur<Montant>([](auto& l, auto& d, auto& v) {
                          // Amounts are rendered with two decimals and coefficients with three, so
                          // 3.75 is expected as "3.75" here and 1.5 as "1.500" in the next case.
                          return l.rechercherSupplementCharges("AAFA002", "1", "0", d, v);
                        }),
                        D(2007, 1, 1), "2.50", "3.75", "2.50"},
        CasModification{"MajorationDOM",
                        [](auto& m, bool e) {
                          return m.modifierMajorationDOM("AAFA002", "1", "0", D(2007, 1, 1), 2, 1.5, e, nullptr);
                        },
                        [](auto& m) { return m.annulerModificationsMajorationDOM("AAFA002", "1", "0", 2); },
                        valeur<Coefficient>([](auto& l, auto& d, auto& v) {
                          // The position, 2, must be the same in the override, the cancel and this
                          // read, because each position holds its own coefficient.
                          return l.rechercherMajorationDOM("AAFA002", "1", "0", 2, d, v);
                        }),
                        D(2007, 1, 1), "1.200", "1.500", "1.200"},
        CasModification{
            "CodeRegroupement",
            [](auto& m, bool e) {
              return m.modifierCodeRegroupement("AAFA001", "1", D(2007, 1, 1), "ATM", e, nullptr);
            },
            [](auto& m) { return m.annulerModificationsCodeRegroupement("AAFA001", "1"); },
            valeur<Code>([](auto& l, auto& d, auto& v) { return l.rechercherCodeRegroupement("AAFA001", "1", d, v); }),
            D(2007, 1, 1), "ADC", "ATM", "ADC"},
        CasModification{
            "CoefficientAssociationNP",
            [](auto& m, bool e) { return m.modifierCoefficientAssociationNonPrevue("2", D(2007, 1, 1), 0.8, e); },
            [](auto& m) { return m.annulerModificationsCoefficientAssociationNonPrevue("2"); },
            valeur<Coefficient>([](auto& l, auto& d, auto& v) {
              // The code "2" selects one association; its own history starts early enough for
              // 2006-12-31 to read 0.500 as well.
              return l.rechercherCoefficientAssociationNonPrevue("2", d, v);
            }),
            D(2007, 1, 1), "0.500", "0.800", "0.500"},
        CasModification{"Seuil", [](auto& m, bool e) { return m.modifierSeuil(D(2007, 1, 1), 2, 120.0, e); },
                        [](auto& m) { return m.annulerModificationsSeuilExoTM(2); },
                        valeur<Montant>([](auto& l, auto& d, auto& v) { return l.rechercherSeuilExoTM(2, d, v); }),
                        D(2007, 1, 1), "91.00", "120.00", "91.00"},
        CasModification{
            "ForfaitModificateur",
            [](auto& m, bool e) { return m.modifierForfaitModificateur("S", D(2007, 1, 1), 15.0, e); },
            [](auto& m) { return m.annulerModificationsValeurModificateur("S"); },
            valeur<Montant>([](auto& l, auto& d, auto& v) { return l.rechercherForfaitModificateur("S", d, v); }),
            D(2007, 1, 1), "0.00", "15.00", "0.00"},
        CasModification{
            "TauxModificateur", [](auto& m, bool e) { return m.modifierTauxModificateur("U", D(2007, 1, 1), 1.2, e); },
            [](auto& m) { return m.annulerModificationsValeurModificateur("U"); },
            valeur<Coefficient>([](auto& l, auto& d, auto& v) { return l.rechercherTauxModificateur("U", d, v); }),
            D(2007, 1, 1), "1.000", "1.200", "1.000"},
        CasModification{
            "ForfaitNonConventionnes",
            [](auto& m, bool e) { return m.modifierForfaitNonConventionnes(D(2007, 1, 1), 10.0, e); },
            [](auto& m) { return m.annulerModificationsValeurNonConventionnes(); },
            valeur<Montant>([](auto& l, auto& d, auto& v) { return l.rechercherForfaitNonConventionnes(d, v); }),
            D(2007, 1, 1), "0.00", "10.00", "0.00"},
        CasModification{
            "TauxNonConventionnes",
            [](auto& m, bool e) { return m.modifierTauxNonConventionnes(D(2007, 1, 1), 0.6, e); },
            [](auto& m) { return m.annulerModificationsValeurNonConventionnes(); },
            valeur<Coefficient>([](auto& l, auto& d, auto& v) { return l.rechercherTauxNonConventionnes(d, v); }),
            D(2007, 1, 1), "0.700", "0.600", "0.700"},
        CasModification{
            "AjoutCodeRegroupement",
            [](auto& m, bool e) { return m.ajouterCodeRegroupement(D(2007, 1, 1), "ABC", "Actes du cabinet", e); },
            [](auto& m) { return m.annulerNouveauxCodesRegroupement(); },
            [](LectureDonnees& l, const Date& d, std::string& s) {
              // The existence query returns its answer directly rather than a status, so valeur
              // does not fit. The answer is rendered as "vrai" or "faux" and the status is a
              // constant CR_OK.
              s = texte(l.rechercherExistenceCodeRegroupement("ABC", d));
              return CR_OK;
            },
            D(2007, 1, 1), "faux", "vrai", "faux"}),
    [](const auto& info) { return std::string(info.param.nom); });

// Refused overrides change nothing, neither the value nor the tables.
TEST(ModificationRefusee, GivesItsStatusAndChangesNothing) {
  // The first case is dated 2006-02-28, one day before the newest price period, which starts on
  // 2006-03-01, hence CR_DATE_EFFET. Two cases combine an early date with a bad position (DOM
  // position 5, threshold position 0) and expect CR_DATE_EFFET, which fixes the order of the
  // checks: the date before the position.
  struct Cas {
    const char* nom;
    std::function<Statut(ModificationDonnees&)> modifier;
    // The exact status matters: CR_PARAMETRE for a malformed argument, CR_CLE_ABSENTE for a
    // well-formed key that does not exist, CR_DATE_EFFET for a date the history does not accept.
    Statut cr;
  };
  // clang-format off
  const Cas cas[] = {
    {"PrixAvantDernierHistorique", [](auto& m) { return m.modifierPrixUnitaire("AAFA001", "1", "0", D(2006, 2, 28), 1.0, true, nullptr); }, CR_DATE_EFFET},
    {"PrixActeAbsent", [](auto& m) { return m.modifierPrixUnitaire("ZZZZ999", "1", "0", D(2007, 1, 1), 1.0, true, nullptr); }, CR_CLE_ABSENTE},
    {"PrixActeTropLong", [](auto& m) { return m.modifierPrixUnitaire("AAFA001AAFA001", "1", "0", D(2007, 1, 1), 1.0, true, nullptr); }, CR_PARAMETRE},
    {"PrixPhaseAbsente", [](auto& m) { return m.modifierPrixUnitaire("AAFA001", "1", "9", D(2007, 1, 1), 1.0, true, nullptr); }, CR_CLE_ABSENTE},
    {"DOMPosition0", [](auto& m) { return m.modifierMajorationDOM("AAFA002", "1", "0", D(2007, 1, 1), 0, 1.5, true, nullptr); }, CR_PARAMETRE},
    {"DOMPosition5DateAvant", [](auto& m) { return m.modifierMajorationDOM("AAFA002", "1", "0", D(2005, 1, 1), 5, 1.5, true, nullptr); }, CR_DATE_EFFET},
    {"CodeRegroupementTropLong", [](auto& m) { return m.modifierCodeRegroupement("AAFA001", "1", D(2007, 1, 1), "ABCD", true, nullptr); }, CR_PARAMETRE},
    {"CodeRegroupementActiviteAbsente", [](auto& m) { return m.modifierCodeRegroupement("AAFA001", "9", D(2007, 1, 1), "ADA", true, nullptr); }, CR_CLE_ABSENTE},
    {"CodeRegroupementDateAvant", [](auto& m) { return m.modifierCodeRegroupement("AAFA001", "1", D(2005, 3, 24), "ADA", true, nullptr); }, CR_DATE_EFFET},
    {"AssociationAbsente", [](auto& m) { return m.modifierCoefficientAssociationNonPrevue("9", D(2007, 1, 1), 0.8, true); }, CR_CLE_ABSENTE},
    {"AssociationDateAvant", [](auto& m) { return m.modifierCoefficientAssociationNonPrevue("1", D(2004, 12, 31), 0.8, true); }, CR_DATE_EFFET},
    {"SeuilPosition5", [](auto& m) { return m.modifierSeuil(D(2007, 1, 1), 5, 1.0, true); }, CR_PARAMETRE},
    {"SeuilPosition0DateAvant", [](auto& m) { return m.modifierSeuil(D(2005, 12, 31), 0, 1.0, true); }, CR_DATE_EFFET},
    {"ModificateurAbsent", [](auto& m) { return m.modifierForfaitModificateur("Z", D(2007, 1, 1), 1.0, true); }, CR_CLE_ABSENTE},
    {"ModificateurDateAvant", [](auto& m) { return m.modifierTauxModificateur("F", D(2005, 12, 31), 1.5, true); }, CR_DATE_EFFET},
    {"NonConventionnesDateAvant", [](auto& m) { return m.modifierTauxNonConventionnes(D(2004, 12, 31), 0.5, true); }, CR_DATE_EFFET},
    {"AjoutCodeTropLong", [](auto& m) { return m.ajouterCodeRegroupement(D(2007, 1, 1), "ABCD", "x", true); }, CR_PARAMETRE},
    // What the loader would refuse in the modifications file is refused
    // before it is recorded: a blank or lower-case code, an invalid date.
    {"AjoutCodeBlanc", [](auto& m) { return m.ajouterCodeRegroupement(D(2007, 1, 1), "", "x", true); }, CR_PARAMETRE},
    {"AjoutCodeMinuscules", [](auto& m) { return m.ajouterCodeRegroupement(D(2007, 1, 1), "abc", "x", true); }, CR_PARAMETRE},
    {"AjoutDateInvalide", [](auto& m) { return m.ajouterCodeRegroupement(D(2007, 2, 30), "ABC", "x", true); }, CR_PARAMETRE},
    {"CodeRegroupementMinuscules", [](auto& m) { return m.modifierCodeRegroupement("AAFA001", "1", D(2007, 1, 1), "ada", true, nullptr); }, CR_PARAMETRE},
    {"SeuilDateInvalide", [](auto& m) { return m.modifierSeuil(D(2007, 13, 1), 1, 1.0, true); }, CR_PARAMETRE},
  };
  // clang-format on
  test::ReferentielRequetes f;
  ASSERT_EQ(f.charger(), CR_OK);
  Referentiel& r = *f.r;
  // Counts the rows of the modification tables and of six tables that hold the values themselves,
  // so an override applied but refused at the recording step would also be seen.
  auto etat = [&] {
    std::vector<std::uint32_t> n = lignesModifications(r);
    for (unsigned short id : {2, 10, 13, 14, 26, 33}) n.push_back(r.lireTable(id)->lireNombreLignes());
    return n;
  };
  const Lire prix =
      valeur<Montant>([](auto& l, auto& d, auto& v) { return l.rechercherPrixUnitaire("AAFA001", "1", "0", d, v); });
  // Taken once for all cases: they share one loaded referential, so a change left behind by one
  // case fails the comparison in that same case.
  const auto avant = etat();
  for (const Cas& c : cas) {
    // Names the case in the failure message, since all of them run through the same three checks.
    SCOPED_TRACE(c.nom);
    bool modifiees = true;
    EXPECT_EQ(ecrire(r, c.modifier, &modifiees), c.cr);
    EXPECT_FALSE(modifiees);
    EXPECT_EQ(etat(), avant);
  }
  // 2030 lies after every date used above, so a refused price that had been applied after all
  // would be the one served here.
  EXPECT_EQ(lire(r, prix, D(2030, 1, 1)), "140.00");
  Code code;
  LectureDonnees l(&r);
  ASSERT_EQ(l.rechercherCodeRegroupement("AAFA001", "1", D(2030, 1, 1), code), CR_OK);
  EXPECT_STREQ(code.lireValeur(), "ADC");
}

// Overrides of the same value: the later one is served; the flat amount and
// the rate are written together.
TEST(ModificationSuccessive, LaterOverrideWinsAndValuesGoTogether) {
  test::ReferentielRequetes f;
  ASSERT_EQ(f.charger(), CR_OK);
  Referentiel& r = *f.r;
  ASSERT_EQ(
      ecrire(r,
             [](auto& m) { return m.modifierPrixUnitaire("AAFA001", "1", "0", D(2007, 1, 1), 150.0, true, nullptr); }),
      CR_OK);
  ASSERT_EQ(
      ecrire(r,
             [](auto& m) { return m.modifierPrixUnitaire("AAFA001", "1", "0", D(2007, 1, 1), 155.0, true, nullptr); }),
      CR_OK);
  const Lire prix =
      valeur<Montant>([](auto& l, auto& d, auto& v) { return l.rechercherPrixUnitaire("AAFA001", "1", "0", d, v); });
  // Two overrides share the date 2007-01-01; the second one, 155.00, must hide the first.
  EXPECT_EQ(lire(r, prix, D(2007, 1, 1)), "155.00");
  EXPECT_EQ(lire(r, prix, D(2006, 12, 31)), "140.00");
  Date date;
  // Asked for the day before the new overrides, the search must skip them and give the date of the
  // fixture's own price row.
  LectureDonnees(&r).rechercherDateModificationPrixUnitaire("AAFA001", "1", "0", D(2006, 12, 31), date);
  EXPECT_EQ(date, D(2006, 3, 1));

  const Lire forfait =
      valeur<Montant>([](auto& l, auto& d, auto& v) { return l.rechercherForfaitModificateur("P", d, v); });
  const Lire taux =
      valeur<Coefficient>([](auto& l, auto& d, auto& v) { return l.rechercherTauxModificateur("P", d, v); });
  ASSERT_EQ(ecrire(r, [](auto& m) { return m.modifierForfaitModificateur("P", D(2007, 1, 1), 12.0, true); }), CR_OK);
  // Setting the flat amount resets the rate to its neutral 1.000: P had 1.300, and its new period
  // holds 12.00 with 1.000 rather than 12.00 with the former rate.
  EXPECT_EQ(lire(r, forfait, D(2007, 1, 1)) + "/" + lire(r, taux, D(2007, 1, 1)), "12.00/1.000");
  ASSERT_EQ(ecrire(r, [](auto& m) { return m.modifierTauxModificateur("P", D(2007, 2, 1), 1.4, true); }), CR_OK);
  // The reverse holds too: the rate override of February clears the flat amount to 0.00 instead of
  // carrying over 12.00 from January.
  EXPECT_EQ(lire(r, forfait, D(2007, 2, 1)) + "/" + lire(r, taux, D(2007, 2, 1)), "0.00/1.400");
  // The last day of January still belongs to the first override, which the second one closed
  // without changing its values.
  EXPECT_EQ(lire(r, forfait, D(2007, 1, 31)) + "/" + lire(r, taux, D(2007, 1, 31)), "12.00/1.000");
  EXPECT_EQ(lire(r, taux, D(2006, 12, 31)), "1.300");
}

// The newest row of a dated table bounds the effect date at both ends; the
// former newest row ends the day before the new one.
TEST(ModificationTableDatee, EffectDateWithinTheNewestRow) {
  // The mutation ends the newest threshold row on 2006-12-31, where it would otherwise be
  // open-ended. This gives the effect date an upper bound to test.
  test::ReferentielRequetes f("", {"ligne=010:0:1=2006-12-31"});
  ASSERT_EQ(f.charger(), CR_OK);
  Referentiel& r = *f.r;
  // 2007-01-01 is one day past the end of the newest row, so there is no period to split.
  EXPECT_EQ(ecrire(r, [](auto& m) { return m.modifierSeuil(D(2007, 1, 1), 1, 100.0, true); }), CR_DATE_EFFET);
  // 2006-07-01 falls inside the row and splits it. The new row takes index 0, since the newest
  // comes first, and runs to the former end; the former row moves to index 1 and stops on
  // 2006-06-30.
  ASSERT_EQ(ecrire(r, [](auto& m) { return m.modifierSeuil(D(2006, 7, 1), 3, 80.0, true); }), CR_OK);
  const Table* seuils = r.lireTable(10);
  ASSERT_EQ(seuils->lireNombreLignes(), 2u);
  const auto* nouveau = seuils->ligneDe<Seuil>(0);
  const auto* ancien = seuils->ligneDe<Seuil>(1);
  EXPECT_EQ(texte(nouveau->dateDebut) + ".." + texte(nouveau->dateFin), "2006-07-01..2006-12-31");
  EXPECT_EQ(texte(ancien->dateDebut) + ".." + texte(ancien->dateFin), "2005-01-01..2006-06-30");
  // Position 3 is the threshold changed; the others are copied from the row being split, so 91.0
  // stays in seuilMetropole.
  EXPECT_EQ(nouveau->seuilReunion, 80.0);
  EXPECT_EQ(nouveau->seuilMetropole, 91.0);
  // On the newest row's own start, the former one is never valid again.
  ASSERT_EQ(ecrire(r, [](auto& m) { return m.modifierSeuil(D(2006, 7, 1), 3, 85.0, true); }), CR_OK);
  EXPECT_EQ(texte(seuils->ligneDe<Seuil>(1)->dateFin), "2006-06-30");
  const Lire seuil = valeur<Montant>([](auto& l, auto& d, auto& v) { return l.rechercherSeuilExoTM(3, d, v); });
  // The second override on the same start wins from that day on, and the day before still falls in
  // the original period.
  EXPECT_EQ(lire(r, seuil, D(2006, 7, 1)), "85.00");
  EXPECT_EQ(lire(r, seuil, D(2006, 6, 30)), "91.00");
}

// An added grouping code goes in code order into table 014 and into its
// code list, whose following lists move by one row.
TEST(CodeRegroupementAjoute, PlacedInOrderInBothTables) {
  test::ReferentielRequetes f("");
  ASSERT_EQ(f.charger(), CR_OK);
  Referentiel& r = *f.r;
  // The three codes are added in the order last, first, middle, so insertion is tested at the end,
  // at the front (AAA) and between two existing codes (ADB between ADA and ADC).
  ASSERT_EQ(ecrire(r, [](auto& m) { return m.ajouterCodeRegroupement(D(2007, 1, 1), "ZZZ", "Dernier", true); }), CR_OK);
  ASSERT_EQ(ecrire(r, [](auto& m) { return m.ajouterCodeRegroupement(D(2007, 1, 1), "AAA", "Premier", true); }), CR_OK);
  ASSERT_EQ(ecrire(r, [](auto& m) { return m.ajouterCodeRegroupement(D(2007, 1, 1), "ADB", "Milieu", true); }), CR_OK);
  LectureDonnees l(&r);
  ListeCodes codes;
  ASSERT_EQ(l.rechercherCodesRegroupement(D(2007, 1, 1), codes), CR_OK);
  EXPECT_EQ(texte(codes), "AAA,ADA,ADB,ADC,ATM,ZZZ");
  const Table* listes = r.lireTable(32);
  // Row 8 is the list of the grouping codes. Its first code stays at row 8 of table 033 while its
  // count goes from 3 to 6.
  EXPECT_EQ(listes->ligneDe<Codes>(8)->valeurs.position, 8u);
  EXPECT_EQ(listes->ligneDe<Codes>(8)->valeurs.nombre, 6u);
  // The following list must start where this one ends: 8 + 6 = 14, where it was 8 + 3 = 11. The
  // list after it moves by the same three rows.
  EXPECT_EQ(listes->ligneDe<Codes>(9)->valeurs.position, 14u);
  EXPECT_EQ(listes->ligneDe<Codes>(10)->valeurs.position, 15u);
  std::string libelles;
  // Joins the codes stored in rows 8 to 13, the six rows of the list, to check their physical
  // order in table 033 and not just what a query returns.
  for (std::uint32_t i = 8; i < 14; ++i) libelles += r.lireTable(33)->ligneDe<LibelleCode>(i)->valeurCode.lireValeur();
  EXPECT_EQ(libelles, "AAAADAADBADCATMZZZ");
  Texte libelle;
  // List numbers start at 1 while rows start at 0, so list 9 is row 8 of table 032.
  EXPECT_EQ(l.rechercherLibelleCode(9, "ADB", libelle), CR_OK);
  EXPECT_STREQ(libelle.lireValeur(), "Milieu");
  // Lists 10 and 11 come after the insertions. If their positions had not moved, these lookups
  // would search rows that now belong to a neighbouring list.
  EXPECT_EQ(l.rechercherLibelleCode(10, "1", libelle), CR_OK);
  EXPECT_STREQ(libelle.lireValeur(), "Valeur 10");
  EXPECT_EQ(l.rechercherLibelleCode(11, "1", libelle), CR_OK);
  EXPECT_STREQ(libelle.lireValeur(), "Valeur 11");
  // One recorded row for each of the three codes added.
  EXPECT_EQ(r.lireTable(43)->lireNombreLignes(), 3u);
}

// Without the row of the grouping codes' list (the table of lists may be
// empty), a code cannot be added: a status, nothing changed.
TEST(CodeRegroupementAjoute, WithoutItsCodeListRefused) {
  // The mutation empties table 032, so the row that says where the list of grouping codes lies is
  // gone.
  test::ReferentielRequetes f("", {"vide=032"});
  ASSERT_EQ(f.charger(), CR_OK);
  bool modifiees = true;
  EXPECT_EQ(ecrire(
                *f.r, [](auto& m) { return m.ajouterCodeRegroupement(D(2007, 1, 1), "ABC", "x", true); }, &modifiees),
            CR_PARAMETRE);
  EXPECT_FALSE(modifiees);
  // Table 014 must not keep the code when its list cannot take it, or the two tables would
  // disagree.
  EXPECT_EQ(f.r->lireTable(14)->lireNombreLignes(), 3u);
  EXPECT_EQ(f.r->lireTable(43)->lireNombreLignes(), 0u);
}

// ---- cancels

TEST(Annulation, NothingRecordedChangesNothing) {
  test::ReferentielRequetes f("");
  ASSERT_EQ(f.charger(), CR_OK);
  // Most of the keys are ones the referential knows, so the status tells that nothing was recorded
  // for them, not that the key is missing.
  const std::function<Statut(ModificationDonnees&)> annulations[] = {
      [](auto& m) { return m.annulerModificationsPrixUnitaire("AAFA001", "1", "0"); },
      [](auto& m) { return m.annulerModificationsSupplementCharges("AAFA001", "1", "0"); },
      [](auto& m) { return m.annulerModificationsMajorationDOM("AAFA001", "1", "0", 1); },
      [](auto& m) { return m.annulerModificationsCodeRegroupement("AAFA001", "1"); },
      [](auto& m) { return m.annulerModificationsCoefficientAssociationNonPrevue("1"); },
      [](auto& m) { return m.annulerModificationsValeurModificateur("F"); },
      [](auto& m) { return m.annulerModificationsSeuilExoTM(1); },
      [](auto& m) { return m.annulerModificationsValeurNonConventionnes(); },
      [](auto& m) { return m.annulerNouveauxCodesRegroupement(); },
  };
  for (const auto& annuler : annulations) {
    bool modifiees = true;
    EXPECT_EQ(ecrire(*f.r, annuler, &modifiees), CR_NON_MODIFIE);
    // Finding nothing to cancel must not mark the tables as changed, or a save could be made for
    // no reason.
    EXPECT_FALSE(modifiees);
  }
  // An act code that is too long is refused as a parameter before recorded rows are looked up, so
  // the status is not CR_NON_MODIFIE.
  EXPECT_EQ(ecrire(*f.r, [](auto& m) { return m.annulerModificationsPrixUnitaire("AAFA001AAFA001", "1", "0"); }),
            CR_PARAMETRE);
}

// Cancelling one key leaves the overrides of the others; the run of the
// cancelled one ends again as it did before its overrides.
TEST(Annulation, OtherKeysKeepTheirOverrides) {
  test::ReferentielRequetes f;
  ASSERT_EQ(f.charger(), CR_OK);
  Referentiel& r = *f.r;
  // Gives P and threshold 2 a recorded override; the fixture already has one for F and one for
  // threshold 1. Each of the two tables then holds one key to cancel and one to keep.
  ASSERT_EQ(ecrire(r, [](auto& m) { return m.modifierTauxModificateur("P", D(2007, 1, 1), 1.8, true); }), CR_OK);
  ASSERT_EQ(ecrire(r, [](auto& m) { return m.modifierSeuil(D(2007, 1, 1), 2, 150.0, true); }), CR_OK);
  const Table* valeurs = r.lireTable(26);
  // Row 0 is F's override from 2006-01-01, and row 1 is the referential's own row, closed the day
  // before.
  EXPECT_EQ(texte(valeurs->ligneDe<HistoriqueValeurModificateur>(1)->dateFin), "2005-12-31");
  ASSERT_EQ(ecrire(r, [](auto& m) { return m.annulerModificationsValeurModificateur("F"); }), CR_OK);
  ASSERT_EQ(ecrire(r, [](auto& m) { return m.annulerModificationsSeuilExoTM(2); }), CR_OK);
  // F's run is back to its one row, open-ended; P keeps its override.
  EXPECT_EQ(r.lireTable(22)->ligneDe<Modificateur>(0)->historiquesValeur.nombre, 1u);
  // "0000-00-00" is how an unset end date is rendered: the row has no end again, where the
  // override had closed it on 2005-12-31.
  EXPECT_EQ(texte(valeurs->ligneDe<HistoriqueValeurModificateur>(0)->dateFin), "0000-00-00");
  // P's run follows F's. F went from two rows to one, so P must now start at row 1 or its queries
  // would read rows shifted by one.
  EXPECT_EQ(r.lireTable(22)->ligneDe<Modificateur>(1)->historiquesValeur.position, 1u);
  const Lire forfaitF =
      valeur<Montant>([](auto& l, auto& d, auto& v) { return l.rechercherForfaitModificateur("F", d, v); });
  const Lire tauxP =
      valeur<Coefficient>([](auto& l, auto& d, auto& v) { return l.rechercherTauxModificateur("P", d, v); });
  const Lire seuil1 = valeur<Montant>([](auto& l, auto& d, auto& v) { return l.rechercherSeuilExoTM(1, d, v); });
  const Lire seuil2 = valeur<Montant>([](auto& l, auto& d, auto& v) { return l.rechercherSeuilExoTM(2, d, v); });
  // The same checks run twice, first on the tables as the cancels left them, then on those rebuilt
  // by a save and a reload, because both routes must give the same values.
  for (int passage = 0; passage < 2; ++passage) {
    SCOPED_TRACE(passage == 0 ? "en memoire" : "apres rechargement");
    // 19.06 is the referential's flat amount for F, uncovered by removing the fixture's 20.00.
    EXPECT_EQ(lire(*f.r, forfaitF, D(2007, 1, 1)), "19.06");
    EXPECT_EQ(lire(*f.r, tauxP, D(2007, 1, 1)), "1.800");
    // Both thresholds live in the same rows of table 010, so cancelling position 2 must keep the
    // recorded value of position 1.
    EXPECT_EQ(lire(*f.r, seuil1, D(2007, 1, 1)), "100.00");
    EXPECT_EQ(lire(*f.r, seuil2, D(2007, 1, 1)), "91.00");
    // The original row and the one made by the override of position 1 remain; the row opened for
    // position 2 on 2007-01-01 is gone.
    EXPECT_EQ(f.r->lireTable(10)->lireNombreLignes(), 2u);
    if (passage == 0) {
      ASSERT_EQ(f.sauvegarderEtRecharger(), CR_OK);
    }
  }
}

// A cancel of a phase value releases the act's tree, which the next query
// reads again with the rows left; an act not in memory stays so.
TEST(Annulation, ActTreeReleasedAndReadAgain) {
  test::ReferentielRequetes f;
  ASSERT_EQ(f.charger(), CR_OK);
  Referentiel& r = *f.r;
  // The act has not been read yet, so this cancel works on the fixture's recorded price row alone
  // and must not load the tree.
  EXPECT_EQ(ecrire(r, [](auto& m) { return m.annulerModificationsPrixUnitaire("AAFA001", "1", "0"); }), CR_OK);
  EXPECT_EQ(f.index("AAFA001")->etatActe, EtatActe::NonCharge);
  ASSERT_EQ(
      ecrire(r,
             [](auto& m) { return m.modifierPrixUnitaire("AAFA001", "1", "0", D(2007, 1, 1), 170.0, true, nullptr); }),
      CR_OK);
  ASSERT_EQ(ecrire(r,
                   [](auto& m) {
                     return m.modifierSupplementCharges("AAFA001", "1", "0", D(2007, 1, 1), 4.0, true, nullptr);
                   }),
            CR_OK);
  // The two overrides needed the act's phase and so loaded its tree. This is the state the cancel
  // below must undo.
  EXPECT_EQ(f.index("AAFA001")->etatActe, EtatActe::Charge);
  ASSERT_EQ(ecrire(r, [](auto& m) { return m.annulerModificationsPrixUnitaire("AAFA001", "1", "0"); }), CR_OK);
  // The tree still holds periods built with the 170.00 price. Releasing it makes the next query
  // rebuild them from the rows left.
  EXPECT_EQ(f.index("AAFA001")->etatActe, EtatActe::NonCharge);
  const Lire prix =
      valeur<Montant>([](auto& l, auto& d, auto& v) { return l.rechercherPrixUnitaire("AAFA001", "1", "0", d, v); });
  const Lire supplement = valeur<Montant>(
      [](auto& l, auto& d, auto& v) { return l.rechercherSupplementCharges("AAFA001", "1", "0", d, v); });
  // Both the fixture's 140.00 and the 170.00 recorded above were cancelled, so the price falls
  // back to the referential's own.
  EXPECT_EQ(lire(r, prix, D(2007, 1, 1)), "130.00");
  // The surcharge is recorded in another table and is replayed when the act is read again,
  // although it shared the act and date of the cancelled price.
  EXPECT_EQ(lire(r, supplement, D(2007, 1, 1)), "4.00");
}

// A reader kept from one admission to the next sees the overrides recorded
// and cancelled between them: what it remembers of the modification tables
// lasts one admission.
TEST(Annulation, ReaderKeptAcrossAdmissionsSeesTheTablesAsTheyAre) {
  test::ReferentielRequetes f;
  ASSERT_EQ(f.charger(), CR_OK);
  Referentiel& r = *f.r;
  // Built once, outside the loop: a new reader at each step would have nothing remembered and the
  // test would prove nothing.
  LectureDonnees l(&r);
  struct Etape {
    const char* nom;
    // Empty for the first step, which reads the tables as they were loaded.
    std::function<Statut(ModificationDonnees&)> ecriture;
    Date attendue;  // the effect date of the price override in force
  };
  const Etape etapes[] = {
      {"fichier", nullptr, D(2006, 3, 1)},
      {"enregistree",
       [](auto& m) { return m.modifierPrixUnitaire("AAFA001", "1", "0", D(2007, 1, 1), 170.0, true, nullptr); },
       D(2007, 1, 1)},
      {"annulees", [](auto& m) { return m.annulerModificationsPrixUnitaire("AAFA001", "1", "0"); }, Date()},
  };
  for (const Etape& e : etapes) {
    if (e.ecriture) {
      ASSERT_EQ(ecrire(r, e.ecriture), CR_OK) << e.nom;
    }
    ASSERT_EQ(l.verrouillerLecture(), CR_OK) << e.nom;
    // The date starts at a value no step expects, so the last step, which expects an unset Date,
    // shows that the search clears its output.
    Date date(1999, 1, 1);
    // Finding no override is not an error: the status is CR_OK in the three steps and the date
    // alone tells the difference.
    EXPECT_EQ(l.rechercherDateModificationPrixUnitaire("AAFA001", "1", "0", D(2008, 1, 1), date), CR_OK) << e.nom;
    EXPECT_EQ(date, e.attendue) << e.nom;
    // Ends the admission before the next step writes. The next verrouillerLecture opens a new one,
    // in which the reader must look at the tables afresh.
    l.libererAcces();
  }
}

// Cancelling the added grouping codes also cancels the activity overrides
// that gave an act one of them.
TEST(Annulation, AddedGroupingCodesTakeTheirUsesAlong) {
  test::ReferentielRequetes f;
  ASSERT_EQ(f.charger(), CR_OK);
  Referentiel& r = *f.r;
  ASSERT_EQ(
      ecrire(r, [](auto& m) { return m.ajouterCodeRegroupement(D(2007, 1, 1), "ABC", "Actes du cabinet", true); }),
      CR_OK);
  ASSERT_EQ(
      ecrire(r,
             [](auto& m) { return m.modifierCodeRegroupement("AAFA001", "1", D(2007, 1, 1), "ABC", true, nullptr); }),
      CR_OK);
  // Activity 4 receives ADA, a code the referential already has, so its override must survive the
  // cancel of ABC.
  ASSERT_EQ(
      ecrire(r,
             [](auto& m) { return m.modifierCodeRegroupement("AAFA001", "4", D(2007, 1, 1), "ADA", true, nullptr); }),
      CR_OK);
  // The reload makes the cancel work on rows read back from the file, not on those just recorded
  // in memory.
  ASSERT_EQ(f.sauvegarderEtRecharger(), CR_OK);
  const Lire code1 =
      valeur<Code>([](auto& l, auto& d, auto& v) { return l.rechercherCodeRegroupement("AAFA001", "1", d, v); });
  const Lire code4 =
      valeur<Code>([](auto& l, auto& d, auto& v) { return l.rechercherCodeRegroupement("AAFA001", "4", d, v); });
  EXPECT_EQ(lire(*f.r, code1, D(2007, 1, 1)), "ABC");
  ASSERT_EQ(ecrire(*f.r, [](auto& m) { return m.annulerNouveauxCodesRegroupement(); }), CR_OK);
  // Without the cancel of its use, activity 1 would keep pointing at a code that no longer exists.
  EXPECT_EQ(lire(*f.r, code1, D(2007, 1, 1)), "ADC");
  EXPECT_EQ(lire(*f.r, code4, D(2007, 1, 1)), "ADA");
  // The one row left in table 042 is the ADA override of activity 4.
  EXPECT_EQ(f.r->lireTable(42)->lireNombreLignes(), 1u);
  EXPECT_EQ(f.r->lireTable(43)->lireNombreLignes(), 0u);
  ListeCodes codes;
  LectureDonnees l(f.r.get());
  ASSERT_EQ(l.rechercherCodesRegroupement(D(2007, 1, 1), codes), CR_OK);
  EXPECT_EQ(texte(codes), "ADA,ADC,ATM");
  // The list shrinks back to three codes, and the next one starts again at 8 + 3 = 11.
  EXPECT_EQ(f.r->lireTable(32)->ligneDe<Codes>(8)->valeurs.nombre, 3u);
  EXPECT_EQ(f.r->lireTable(32)->ligneDe<Codes>(9)->valeurs.position, 11u);
  Texte libelle;
  EXPECT_EQ(l.rechercherLibelleCode(10, "1", libelle), CR_OK);
  EXPECT_STREQ(libelle.lireValeur(), "Valeur 10");
}

// Rows of an act that the index does not hold: the cancel fails before it
// removes any, and the access reports no change (nothing for a save to
// write, no modified flag).
TEST(Annulation, FailedCancelLeavesTheRowsAsTheyWere) {
  struct Cas {
    const char* table;
    const char* ligne;
    std::function<Statut(ModificationDonnees&)> annuler;
  } cas[] = {
      {"035", "ZZZZ999 1 0 2006-03-01 10.00",
       [](auto& m) { return m.annulerModificationsPrixUnitaire("ZZZZ999", "1", "0"); }},
      {"036", "ZZZZ999 1 0 2006-03-01 10.00",
       [](auto& m) { return m.annulerModificationsSupplementCharges("ZZZZ999", "1", "0"); }},
      {"037", "ZZZZ999 1 0 2 2006-03-01 1.5",
       [](auto& m) { return m.annulerModificationsMajorationDOM("ZZZZ999", "1", "0", 2); }},
      {"042", "ZZZZ999 1 2006-03-01 ADA",
       [](auto& m) { return m.annulerModificationsCodeRegroupement("ZZZZ999", "1"); }},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.table);
    // The load accepts a row for an unknown act because rows of tables 035, 036, 037 and 042 are
    // replayed when the act is read, not at start-up. That is how a cancel can meet such a row.
    test::ReferentielRequetes f(modifications({{c.table, c.ligne}}));
    ASSERT_EQ(f.charger(), CR_OK);
    const auto avant = lignesModifications(*f.r);
    bool modifiees = true;
    // The status is not CR_NON_MODIFIE: a recorded row matches the key, and it is the search for
    // the act that fails.
    EXPECT_EQ(ecrire(*f.r, c.annuler, &modifiees), CR_CLE_ABSENTE);
    EXPECT_FALSE(modifiees);
    EXPECT_EQ(lignesModifications(*f.r), avant);
  }
}

// The added grouping codes go all together or not at all: the second one's
// use by an act the index does not hold fails the cancel after the first
// code went, and every table is back as it was.
TEST(Annulation, FailedCancelOfAddedGroupingCodesTakesNone) {
  test::ReferentielRequetes f(modifications({{"043", "2007-01-01 ABC \"Premier\""},
                                             {"043", "2007-01-01 ABD \"Second\""},
                                             {"042", "AAFA001 1 2007-01-01 ABC"},
                                             {"042", "ZZZZ999 1 2007-01-01 ABD"}}));
  ASSERT_EQ(f.charger(), CR_OK);
  // Describes in one string what the cancel touches: the row counts, the place and length of the
  // grouping list, and the codes a query gives. A partial undo would change at least one part.
  auto etat = [&] {
    std::string s;
    for (std::uint32_t n : lignesModifications(*f.r)) s += std::to_string(n) + " ";
    for (unsigned short id : {14, 32, 33}) s += std::to_string(f.r->lireTable(id)->lireNombreLignes()) + " ";
    const Codes* liste = f.r->lireTable(32)->ligneDe<Codes>(8);
    // With the two added codes this reads "8+5": the list starts at row 8 and holds 3 + 2 codes.
    s += std::to_string(liste->valeurs.position) + "+" + std::to_string(liste->valeurs.nombre) + " ";
    ListeCodes codes;
    LectureDonnees l(f.r.get());
    if (l.rechercherCodesRegroupement(D(2007, 1, 1), codes) == CR_OK) s += texte(codes);
    return s;
  };
  const std::string avant = etat();
  // Makes sure both codes were really added at load time; otherwise an unchanged state would prove
  // nothing.
  EXPECT_NE(avant.find("ABC,ABD"), std::string::npos) << avant;
  bool modifiees = true;
  EXPECT_EQ(ecrire(
                *f.r, [](auto& m) { return m.annulerNouveauxCodesRegroupement(); }, &modifiees),
            CR_CLE_ABSENTE);
  EXPECT_FALSE(modifiees);
  EXPECT_EQ(etat(), avant);
  const Lire code1 =
      valeur<Code>([](auto& l, auto& d, auto& v) { return l.rechercherCodeRegroupement("AAFA001", "1", d, v); });
  // The override that gave ABC to activity 1 went with the first code, so it too must be back.
  EXPECT_EQ(lire(*f.r, code1, D(2007, 1, 1)), "ABC");
}

// A threshold replay that fails inside a threshold cancel puts table 010
// back as it was and keeps every recorded row.
TEST(Annulation, FailedThresholdReplayRestoresTheThresholds) {
  test::ReferentielRequetes f;
  ASSERT_EQ(f.charger(), CR_OK);
  Referentiel& r = *f.r;
  ASSERT_EQ(ecrire(r, [](auto& m) { return m.modifierSeuil(D(2007, 1, 1), 2, 150.0, true); }), CR_OK);
  // A threshold row with a recorded row that cannot be replayed (position 7).
  ASSERT_EQ(ecrire(r, [](auto& m) { return m.modifierSeuil(D(2007, 6, 1), 3, 60.0, false); }), CR_OK);
  // The bad row is put straight into table 039 because modifierSeuil would refuse position 7
  // before recording anything.
  auto mauvaise = std::make_unique<ModificationSeuil>();
  mauvaise->positionSeuil = 7;
  mauvaise->dateEffet = D(2007, 6, 1);
  r.lireTable(39)->lignes().push_back(std::move(mauvaise));
  // Rows were pushed into the table's container directly, so its row count has to be brought back
  // in line with them.
  r.lireTable(39)->ajusterNombreLignes();
  // Renders every row of table 010 with its period and two of its thresholds, so a changed date,
  // value or number of rows makes the strings differ.
  auto seuils = [&] {
    std::string s;
    const Table* t = r.lireTable(10);
    for (std::uint32_t i = 0; i < t->lireNombreLignes(); ++i) {
      const Seuil* l = t->ligneDe<Seuil>(i);
      s += texte(l->dateDebut) + ".." + texte(l->dateFin) + " " + texte(Montant(l->seuilMetropole)) + " " +
           texte(Montant(l->seuilAntilles)) + ";";
    }
    return s;
  };
  const std::string avant = seuils();
  // Cancelling position 1 replays the rows of the other positions on rebuilt thresholds. Position
  // 2 goes through, then position 7 fails with CR_PARAMETRE.
  EXPECT_EQ(ecrire(r, [](auto& m) { return m.annulerModificationsSeuilExoTM(1); }), CR_PARAMETRE);
  EXPECT_EQ(seuils(), avant);
  // The three rows are the fixture's position 1, the recorded position 2 and the bad one. The row
  // that was to be cancelled must still be among them.
  EXPECT_EQ(r.lireTable(39)->lireNombreLignes(), 3u);
}

// A modifier or association code is matched whole: a longer code changes
// nothing, neither the tables nor the record.
TEST(ModificationRefusee, LongerCodeIsNotItsFirstCharacter) {
  test::ReferentielRequetes f;
  ASSERT_EQ(f.charger(), CR_OK);
  Referentiel& r = *f.r;
  const auto avant = lignesModifications(r);
  // These two tables hold the values themselves; their counts would grow if an override were
  // applied to the code's first character.
  const std::uint32_t valeurs = r.lireTable(IdTable::HistoriqueValeurModificateur)->lireNombreLignes();
  const std::uint32_t coefficients = r.lireTable(IdTable::HistoriqueAssociationNonPrevue)->lireNombreLignes();
  // "SPF" begins with S, an existing modifier, so a comparison of the first character alone would
  // change S.
  EXPECT_EQ(ecrire(r, [](auto& m) { return m.modifierForfaitModificateur("SPF", D(2007, 1, 1), 15.0, true); }),
            CR_CLE_ABSENTE);
  EXPECT_EQ(ecrire(r, [](auto& m) { return m.modifierTauxModificateur("SP", D(2007, 1, 1), 1.5, true); }),
            CR_CLE_ABSENTE);
  // In the same way "21" begins with "2", an existing association code.
  EXPECT_EQ(
      ecrire(r, [](auto& m) { return m.modifierCoefficientAssociationNonPrevue("21", D(2007, 1, 1), 0.8, true); }),
      CR_CLE_ABSENTE);
  // Nor does a cancel of "FPS" take the recorded values of "F".
  ASSERT_EQ(r.lireTable(IdTable::ModificationModificateur)->lireNombreLignes(), 1u);
  // A cancel looks for recorded rows first, so an unknown code gives CR_NON_MODIFIE here where the
  // overrides above give CR_CLE_ABSENTE.
  EXPECT_EQ(ecrire(r, [](auto& m) { return m.annulerModificationsValeurModificateur("FPS"); }), CR_NON_MODIFIE);
  EXPECT_EQ(lignesModifications(r), avant);
  EXPECT_EQ(r.lireTable(IdTable::HistoriqueValeurModificateur)->lireNombreLignes(), valeurs);
  EXPECT_EQ(r.lireTable(IdTable::HistoriqueAssociationNonPrevue)->lireNombreLignes(), coefficients);
  // The one-character codes themselves are found.
  EXPECT_EQ(ecrire(r, [](auto& m) { return m.modifierForfaitModificateur("S", D(2007, 1, 1), 15.0, true); }), CR_OK);
  EXPECT_EQ(ecrire(r, [](auto& m) { return m.modifierCoefficientAssociationNonPrevue("2", D(2007, 1, 1), 0.8, true); }),
            CR_OK);
}

// ---- replays

// The rows of a phase are replayed in effect-date order whatever their
// recording order; a flat amount of 0.0 recorded a rate.
TEST(Rejeu, PhaseRowsInEffectDateOrderAndRatesAsRates) {
  // The March price stands before the January one. Replayed in file order, January would come
  // before the newest period and be refused with CR_DATE_EFFET. The coefficient of February falls
  // between the two and must be carried into the March period.
  test::ReferentielRequetes f(modifications({{"035", "AAFA001 1 0 2007-03-01 150.00"},
                                             {"035", "AAFA001 1 0 2007-01-01 145.00"},
                                             {"037", "AAFA001 1 0 3 2007-02-01 1.7"},
                                             {"040", "P 2006-01-01 0 1.8"},
                                             {"040", "S 2006-01-01 5.00 1.7"}}));
  ASSERT_EQ(f.charger(), CR_OK);
  // clang-format off
  test::verifier(f.r.get(), {
    {"Janvier", test::requete<Montant>([](auto& l, auto& v) { return l.rechercherPrixUnitaire("AAFA001", "1", "0", D(2007, 2, 1), v); }), CR_OK, "145.00"},
    {"Mars", test::requete<Montant>([](auto& l, auto& v) { return l.rechercherPrixUnitaire("AAFA001", "1", "0", D(2007, 3, 1), v); }), CR_OK, "150.00"},
    {"MajorationGardee", test::requete<Coefficient>([](auto& l, auto& v) { return l.rechercherMajorationDOM("AAFA001", "1", "0", 3, D(2007, 3, 1), v); }), CR_OK, "1.700"},
    {"PrixAvantMajoration", test::requete<Montant>([](auto& l, auto& v) { return l.rechercherPrixUnitaire("AAFA001", "1", "0", D(2007, 1, 31), v); }), CR_OK, "145.00"},
    {"TauxP", test::requete<Coefficient>([](auto& l, auto& v) { return l.rechercherTauxModificateur("P", D(2006, 1, 1), v); }), CR_OK, "1.800"},
    {"ForfaitP", test::requete<Montant>([](auto& l, auto& v) { return l.rechercherForfaitModificateur("P", D(2006, 1, 1), v); }), CR_OK, "0.00"},
    {"ForfaitS", test::requete<Montant>([](auto& l, auto& v) { return l.rechercherForfaitModificateur("S", D(2006, 1, 1), v); }), CR_OK, "5.00"},
    {"TauxS", test::requete<Coefficient>([](auto& l, auto& v) { return l.rechercherTauxModificateur("S", D(2006, 1, 1), v); }), CR_OK, "1.000"},
  });
  // clang-format on
}

// One modifications file whose replay fails: at start-up the load fails with
// the replay's status; for an act, the load succeeds and the act's queries
// answer the status, leaving it loadable and the other acts untouched.
struct CasRejeu {
  const char* nom;
  // The key is the table number and the value is one row as written in the file; modifications
  // turns them into a complete source.
  std::multimap<std::string, std::string> lignes;
  std::vector<std::string> mutations;  // of the referential file
  // For a failing start-up replay the expected status goes here and acte stays at 0, which the
  // test does not read.
  Statut chargement;
  Statut acte;  // AAFA001's queries (when the load succeeds)
};

void PrintTo(const CasRejeu& c, std::ostream* os) { *os << c.nom; }

class Rejeu : public ::testing::TestWithParam<CasRejeu> {};

TEST_P(Rejeu, FailsAloneWithItsStatus) {
  const CasRejeu& c = GetParam();
  test::ReferentielRequetes f(modifications(c.lignes), c.mutations);
  EXPECT_EQ(f.charger(), c.chargement);
  // A failed load leaves no act to query, so the checks below apply to the cases whose load
  // succeeds.
  if (c.chargement != CR_OK) return;
  LectureDonnees l(f.r.get());
  Texte libelle;
  // The second attempt must give the same status as the first: a failed replay that left the act
  // marked as loaded would answer CR_OK the second time.
  for (int essai = 0; essai < 2; ++essai) {
    EXPECT_EQ(l.rechercherLibelleCourt("AAFA001", libelle), c.acte);
    // A failure leaves the act as not loaded, so that the next query starts its reading again from
    // the beginning.
    EXPECT_EQ(f.index("AAFA001")->etatActe, c.acte == CR_OK ? EtatActe::Charge : EtatActe::NonCharge);
  }
  // The rows given in these cases concern AAFA001 or no act at all, so AAFA002 must still be
  // readable after the failure.
  EXPECT_EQ(l.rechercherLibelleCourt("AAFA002", libelle), CR_OK);
}

// The "Ordre" cases give two rows that would each fail with a different status, and the status
// returned shows which was replayed first: 040 fails with CR_CLE_ABSENTE and 039 with
// CR_PARAMETRE, so CR_CLE_ABSENTE proves that 040 runs before 039. A replay also reports a missing
// activity or phase as CR_PARAMETRE, where a direct override gives CR_CLE_ABSENTE.
INSTANTIATE_TEST_SUITE_P(
    Tables, Rejeu,
    ::testing::Values(CasRejeu{"Aucune", {}, {}, CR_OK, CR_OK},
                      // Start-up: 038, 040, 041, 039, 043 in this order.
                      CasRejeu{"AssociationAbsente038", {{"038", "9 2006-01-01 0.8"}}, {}, CR_CLE_ABSENTE, 0},
                      CasRejeu{"AssociationDateAvant038", {{"038", "1 2004-12-31 0.8"}}, {}, CR_DATE_EFFET, 0},
                      CasRejeu{"AssociationNegative038", {{"038", "1 2006-01-01 -0.8"}}, {}, CR_PARAMETRE, 0},
                      CasRejeu{"ModificateurAbsent040", {{"040", "Z 2006-01-01 20.00 1.0"}}, {}, CR_CLE_ABSENTE, 0},
                      CasRejeu{"TauxNegatif040", {{"040", "P 2006-01-01 0 -1.5"}}, {}, CR_PARAMETRE, 0},
                      CasRejeu{"NonConventionnesDateAvant041", {{"041", "2004-12-31 5.00 1.0"}}, {}, CR_DATE_EFFET, 0},
                      CasRejeu{"TauxNegatif041", {{"041", "2006-01-01 0 -0.5"}}, {}, CR_PARAMETRE, 0},
                      CasRejeu{"SeuilPosition039", {{"039", "5 2006-01-01 100"}}, {}, CR_PARAMETRE, 0},
                      CasRejeu{"SeuilDateAvant039", {{"039", "1 2004-12-31 100"}}, {}, CR_DATE_EFFET, 0},
                      CasRejeu{"CodeSansListe043", {{"043", "2006-01-01 ABC \"x\""}}, {"vide=032"}, CR_PARAMETRE, 0},
                      CasRejeu{"Ordre040Avant039",
                               {{"039", "5 2006-01-01 100"}, {"040", "Z 2006-01-01 20.00 1.0"}},
                               {},
                               CR_CLE_ABSENTE,
                               0},
                      CasRejeu{"Ordre041Avant043",
                               {{"043", "2006-01-01 ABC \"x\""}, {"041", "2004-12-31 5.00 1.0"}},
                               {"vide=032"},
                               CR_DATE_EFFET,
                               0},
                      // Act read: 042, then 035 to 037.
                      CasRejeu{"ActiviteAbsente042", {{"042", "AAFA001 9 2006-01-01 ATM"}}, {}, CR_OK, CR_PARAMETRE},
                      CasRejeu{"DateAvant042", {{"042", "AAFA001 1 2005-01-01 ATM"}}, {}, CR_OK, CR_DATE_EFFET},
                      CasRejeu{"PhaseAbsente035", {{"035", "AAFA001 1 9 2006-03-01 140.00"}}, {}, CR_OK, CR_PARAMETRE},
                      CasRejeu{"DateAvant035", {{"035", "AAFA001 1 0 2005-12-31 140.00"}}, {}, CR_OK, CR_DATE_EFFET},
                      CasRejeu{"ActiviteAbsente036", {{"036", "AAFA001 9 0 2006-03-01 1.00"}}, {}, CR_OK, CR_PARAMETRE},
                      CasRejeu{
                          "MajorationNegative037", {{"037", "AAFA001 1 0 2 2006-03-01 -1.5"}}, {}, CR_OK, CR_PARAMETRE},
                      CasRejeu{"Position037", {{"037", "AAFA001 1 0 5 2006-03-01 1.5"}}, {}, CR_OK, CR_PARAMETRE},
                      CasRejeu{"Ordre042Avant035",
                               {{"035", "AAFA001 1 9 2006-03-01 140.00"}, {"042", "AAFA001 1 2005-01-01 ATM"}},
                               {},
                               CR_OK,
                               CR_DATE_EFFET}),
    [](const auto& info) { return std::string(info.param.nom); });

}  // namespace
}  // namespace tarifref
