// The consultations of VKD_ConsulterDonnee on the rules' referential
// (services_regles.txt): each service's output groups and field widths for
// the fixture's acts and tables, the reference date against the act's life,
// and the statuses of the Parts' edge cases.
#include <gtest/gtest.h>

#include "OutilsRegles.h"
#include "manip/FonctionsConsulter.h"

namespace tarifref {
namespace {

using test::Bytes;
using test::GroupeZone;
using test::zoneDe;

// Sets up the library for the tests that go through verifier. ConsulterDonnee is given no
// referential, so this object has to be in place before the call and last until the test ends.
class Consultation : public ::testing::Test {
 protected:
  // The member is built before SetUp runs and keeps its outcome in statut; a failure here stops
  // the test before any consultation.
  void SetUp() override { ASSERT_EQ(bibliotheque.statut, CR_OK); }
  test::BibliothequeRegles bibliotheque;
};

// One call and its expected answer. An empty entree is sent as a null pointer with size 0, and
// sortie counts only when cr is CR_OK.
struct Cas {
  const char* service;
  const char* date;
  std::vector<GroupeZone> entree;
  Statut cr;
  std::vector<GroupeZone> sortie;
};

// Runs the cases one after the other through the public entry. The checks are not fatal, so one
// wrong answer neither hides the following cases nor skips the release of its output.
void verifier(const std::vector<Cas>& cas) {
  for (const Cas& c : cas) {
    SCOPED_TRACE(std::string(c.service) + " " + c.date);
    // The named buffer keeps the input bytes alive for the whole call, which receives a bare
    // pointer to them.
    const Bytes z = zoneDe(c.entree);
    void* out = nullptr;
    std::uint32_t taille = 0;
    const Statut cr = interapp::ConsulterDonnee(c.service, c.date, z.empty() ? nullptr : z.data(),
                                                static_cast<std::uint32_t>(z.size()), &out, &taille);
    EXPECT_EQ(cr, c.cr);
    // The output is copied before it is released. After a failure the pointer is expected to be
    // null and the size 0, which gives an empty copy.
    const Bytes sortie(static_cast<const byte*>(out), static_cast<const byte*>(out) + taille);
    if (cr == CR_OK) {
      // The comparison is byte for byte, so the order of the groups, their number and the width of
      // each field all count.
      EXPECT_EQ(sortie, zoneDe(c.sortie));
    } else {
      // A failed consultation must hand back no zone at all, not an empty one.
      EXPECT_EQ(out, nullptr);
    }
    // Called for each case, failures included, where the pointer passed is expected to be null.
    interapp::LibererZoneMem(out);
  }
}

// The usual reference date. It falls after 2006-01-01, the day the fixture's user changes take
// effect, which is why several answers below carry a group 3130 with 200601010000.
const char* const J = "20060601";

GroupeZone acte(const char* a) { return {3100, {a}}; }
// The activity defaults to 1, the one most cases ask about.
GroupeZone activite(const char* a, const char* b = "1") { return {3103, {a, b}}; }
// The activity is fixed at 1 and only the phase varies; CCAM_37 below is asked with an empty
// phase.
GroupeZone phase(const char* a, const char* p = "0") { return {3101, {a, "1", p}}; }
GroupeZone code(const char* c) { return {3105, {c}}; }

// An unknown act is a normal answer for CCAM_1: status CR_OK and N, where CCAM_7 in the next test
// returns CR_CLE_ABSENTE. When an act has nothing to give, CCAM_10, CCAM_11 and CCAM_15 still
// write their group, with an empty field; lists such as CCAM_2 write one group per entry.
TEST_F(Consultation, ActsByTheirCode) {
  verifier({
      {"CCAM_1", J, {acte("HAAA001")}, CR_OK, {{3116, {"O"}}}},
      {"CCAM_1", J, {acte("XXXX999")}, CR_OK, {{3116, {"N"}}}},
      {"CCAM_2", J, {acte("HAAA001")}, CR_OK, {{3118, {"1", "Acte technique"}}, {3118, {"4", "Anesthesie"}}}},
      {"CCAM_5", J, {acte("HAAA001")}, CR_OK, {{3110, {"HAAA001"}}}},
      {"CCAM_7", J, {acte("HAAA001")}, CR_OK, {{3112, {"Acte principal"}}}},
      {"CCAM_8", J, {acte("HAAA001")}, CR_OK, {{3112, {"Acte principal de test"}}}},
      {"CCAM_9", J, {acte("HAAA001")}, CR_OK, {{3118, {"A", "Acte isole"}}}},
      {"CCAM_9_1", J, {acte("HPPP015")}, CR_OK, {{3110, {"PROC01"}}}},
      {"CCAM_10", J, {acte("HAAA001")}, CR_OK, {{3112, {""}}}},
      {"CCAM_11", J, {acte("HAAA001")}, CR_OK, {{3112, {""}}}},
      {"CCAM_14", J, {acte("HAAA001")}, CR_OK, {{3110, {"HDDD004"}}}},
      {"CCAM_15", J, {acte("HAAA001")}, CR_OK, {{3110, {""}}}},
      {"CCAM_16a", J, {acte("HAAA001")}, CR_OK, {{3119, {"1", "Chapitre 1\nNotes du chapitre"}}}},
      {"CCAM_22", J, {acte("HKKK011")}, CR_OK, {{3118, {"3", "Non rembourse"}}}},
      {"CCAM_24", J, {acte("HLLL012")}, CR_OK, {{3116, {"O"}}}},
      {"CCAM_25", J, {acte("HJJJ010")}, CR_OK, {{3118, {"0", "Pas d exoneration"}}, {3118, {"8", "Prevention"}}}},
      {"CCAM_30_1",
       J,
       {acte("HAAA001")},
       CR_OK,
       {{3118, {"AS", "Assurance maladie"}},
        {3118, {"MA", "Maternite"}},
        {3118, {"AT", "Accident du travail"}},
        {3118, {"PM", "Prevention maladie"}}}},
      {"CCAM_41", J, {acte("HAAA001")}, CR_OK, {{3118, {"O", "Frais de deplacement"}}}},
  });
}

// A date outside the act's life gives CR_AUCUN_HISTORIQUE, which stays distinct from the
// CR_CLE_ABSENTE of an unknown act. Dates are written as year, month and day followed by 0000, and
// an act without an end date gives an empty field.
TEST_F(Consultation, ReferenceDateWithinTheActsLife) {
  // HMMM013 lives from 2005-01-01 to 2006-12-31, both days included; the
  // creation and end dates answer whatever the date.
  verifier({
      {"CCAM_7", "20050101", {acte("HMMM013")}, CR_OK, {{3112, {"Acte ferme fin 2006"}}}},
      {"CCAM_7", "20061231", {acte("HMMM013")}, CR_OK, {{3112, {"Acte ferme fin 2006"}}}},
      {"CCAM_7", "20041231", {acte("HMMM013")}, CR_AUCUN_HISTORIQUE, {}},
      {"CCAM_7", "20070101", {acte("HMMM013")}, CR_AUCUN_HISTORIQUE, {}},
      {"CCAM_18", "20070101", {acte("HMMM013")}, CR_OK, {{3113, {"200501010000"}}}},
      {"CCAM_19", "20070101", {acte("HMMM013")}, CR_OK, {{3113, {"200612310000"}}}},
      {"CCAM_19", J, {acte("HAAA001")}, CR_OK, {{3113, {""}}}},
      {"CCAM_7", J, {acte("XXXX999")}, CR_CLE_ABSENTE, {}},
  });
}

// CCAM_42 shows how the date picks the value: on 2005-06-01 HCCC003 is grouped under ADA with no
// change date, while on 2006-06-01 it is under ADC and the group 3130 follows. CCAM_47a takes the
// fund ahead of the act: 971 gives 1200, 974 gives 1500, and 975 is refused with 0xD006, although
// TB07_1 below answers for that same fund.
TEST_F(Consultation, ActivitiesAndPhases) {
  verifier({
      {"CCAM_3", J, {activite("HAAA001")}, CR_OK, {}},  // no extension code: no group
      {"CCAM_4a", J, {activite("HAAA001")}, CR_OK, {{3111, {"1"}}}},
      {"CCAM_6", J, {activite("HBBB002")}, CR_OK, {{3118, {"A", "Modificateur A"}}}},
      {"CCAM_12", J, {activite("HAAA001")}, CR_OK, {{3118, {"C1", "Categorie 1"}}}},
      {"CCAM_13", J, {activite("HAAA001")}, CR_OK, {{3110, {"HBBB002"}}}},
      {"CCAM_20", J, {activite("HAAA001")}, CR_OK, {}},
      {"CCAM_32a", J, {activite("HAAA001")}, CR_OK, {{3110, {"01"}}}},
      {"CCAM_40a", J, {activite("HDDD004")}, CR_OK, {{3116, {"O"}}}},
      {"CCAM_40a", J, {activite("HAAA001")}, CR_OK, {{3116, {"N"}}}},
      // Set by the user from 2006: the date of the change follows.
      {"CCAM_42", J, {activite("HCCC003")}, CR_OK, {{3118, {"ADC", "Actes de chirurgie"}}, {3130, {"200601010000"}}}},
      {"CCAM_42", "20050601", {activite("HCCC003")}, CR_OK, {{3118, {"ADA", "Actes de diagnostic"}}}},
      {"CCAM_37", J, {phase("HBBB002", "")}, CR_OK, {{3117, {"9000"}}, {3130, {"200601010000"}}}},
      {"CCAM_39", J, {phase("HAAA001")}, CR_OK, {{3117, {"500"}}}},
      {"CCAM_43a", J, {phase("HDDD004")}, CR_OK, {{3116, {"O"}}, {3111, {"2"}}}},
      {"CCAM_43a", J, {phase("HAAA001")}, CR_OK, {{3116, {"N"}}}},
      {"CCAM_44", J, {phase("HDDD004")}, CR_OK, {{3110, {"11"}}, {3110, {"18"}}}},
      {"CCAM_45", J, {phase("HDDD004")}, CR_OK, {{3115, {"5", "0"}}}},
      {"CCAM_46", J, {phase("HDDD004")}, CR_OK, {{3115, {"60", "0"}}}},
      {"CCAM_47a", J, {{3104, {"971", "HAAA001", "1", "0"}}}, CR_OK, {{3114, {"1200"}}}},
      {"CCAM_47a", J, {{3104, {"974", "HAAA001", "1", "0"}}}, CR_OK, {{3114, {"1500"}}}},
      {"CCAM_47a", J, {{3104, {"975", "HAAA001", "1", "0"}}}, 0xD006, {}},
  });
}

// Coefficients in group 3114 are padded: 0.5 becomes 500 with three decimals, then 0500. The
// amounts of TB12_1 have at least three digits, so zero is written 000 in 2006, before the 2000
// found in 2007. Services that list a whole table take no input group. An unknown code gives
// CR_CLE_ABSENTE in TB02_1, whereas TB15_1 answers B with an empty field.
TEST_F(Consultation, Tables) {
  verifier({
      {"TB02_1", J, {code("2")}, CR_OK, {{3114, {"0500"}}}},  // 3 implied decimals, 4 digits at least
      {"TB02_1", J, {code("9")}, CR_CLE_ABSENTE, {}},
      {"TB02_2", J, {}, CR_OK, {{3118, {"1", "Association 1"}}, {3118, {"2", "Association 2"}}}},
      {"TB06_1", J, {code("N")}, CR_OK, {{3115, {"2", "0"}}}},
      {"TB06_2", J, {code("N")}, CR_OK, {{3115, {"16", "0"}}}},
      // Antilles (set by the user from 2006), metropole for any other fund.
      {"TB07_1", J, {code("971")}, CR_OK, {{3117, {"11000"}}, {3130, {"200601010000"}}}},
      {"TB07_1", J, {code("972")}, CR_OK, {{3117, {"11000"}}, {3130, {"200601010000"}}}},
      {"TB07_1", J, {code("973")}, CR_OK, {{3117, {"13000"}}}},
      {"TB07_1", J, {code("975")}, CR_OK, {{3117, {"10000"}}}},
      {"TB09_1", J, {{3106, {"A", "B"}}}, CR_OK, {{3116, {"O"}}}},
      {"TB09_1", J, {{3106, {"N", "A"}}}, CR_OK, {{3116, {"N"}}}},
      {"TB10_1", J, {code("N")}, CR_OK, {{3116, {"O"}}}},
      {"TB10_2", J, {code("N")}, CR_OK, {{3116, {"N"}}}},
      {"TB11_1", J, {code("F")}, CR_OK, {{3117, {"1000"}}}},
      {"TB11_2", J, {code("L")}, CR_OK, {{3114, {"0200"}}, {3130, {"200601010000"}}}},
      {"TB11_3",
       J,
       {},
       CR_OK,
       {{3118, {"A", "Modificateur A"}},
        {3118, {"B", "Modificateur B"}},
        {3118, {"F", "Modificateur F"}},
        {3118, {"G", "Modificateur G"}},
        {3118, {"L", "Modificateur L"}},
        {3118, {"M", "Modificateur M"}},
        {3118, {"N", "Modificateur N"}}}},
      {"TB12_1", J, {}, CR_OK, {{3117, {"000"}}}},
      {"TB12_1", "20070601", {}, CR_OK, {{3117, {"2000"}}}},
      {"TB12_2", J, {}, CR_OK, {{3114, {"0500"}}}},
      {"TB15_1", J, {code("A")}, CR_OK, {{3110, {"Y"}}}},
      {"TB15_1", J, {code("B")}, CR_OK, {{3110, {""}}}},
      {"TB15_2", J, {}, CR_OK, {{3111, {"4"}}}},
      {"TB19_1", "20070601", {}, CR_OK, {{3111, {"1"}}}},
      {"TB20_1", J, {}, CR_OK, {{3118, {"1", "Association 1"}}, {3118, {"2", "Association 2"}}}},
      {"TB21_1", J, {}, CR_OK, {{3119, {"1", "Echographie"}}}},
  });
}

// Here the date argument is the day being asked about, so J is not used. 2005-05-27 is asked
// twice: O for fund 971, N for fund 751, which shows that a fund's own holiday does not spread to
// the others.
TEST_F(Consultation, PublicHolidays) {
  verifier({
      {"TB08_1", "20060101", {code("751")}, CR_OK, {{3116, {"O"}}}},  // every year
      {"TB08_1", "20060102", {code("751")}, CR_OK, {{3116, {"N"}}}},
      {"TB08_1", "20050527", {code("971")}, CR_OK, {{3116, {"O"}}}},  // the fund's own
      {"TB08_1", "20050527", {code("751")}, CR_OK, {{3116, {"N"}}}},
  });
}

// The single group 3130 comes right after ZZZ, the user's code, and the three codes before it have
// none. As verifier compares bytes, a date placed after another code would fail.
TEST_F(Consultation, GroupingCodesWithTheDateAUserAddedThem) {
  verifier({
      {"TB13_1",
       J,
       {},
       CR_OK,
       {{3118, {"ADA", "Actes de diagnostic"}},
        {3118, {"ADC", "Actes de chirurgie"}},
        {3118, {"ATM", "Actes techniques medicaux"}},
        {3118, {"ZZZ", "Code utilisateur"}},
        {3130, {"200601010000"}}}},
  });
}

// Table 031 is not checked for loops: a menu whose parent is itself ends the
// walk of CCAM_16a with a status.
TEST(ConsultationMenus, ALoopOfMenusEndsTheWalk) {
  // The last field of menu 2 changes from 1 to 2, which makes the menu its own parent. The rest of
  // the fixture stays as it is.
  const std::string source = test::remplacer(refgen::lireSource(test::fixture("services_regles.txt")),
                                             "2 \"Chapitre 1\" 1", "2 \"Chapitre 1\" 2");
  test::ReferentielRegles f(true, source);
  ASSERT_EQ(f.statut, CR_OK);
  // This test does by hand what the public entry is spared from showing: the grammar is
  // initialised from the reading first, then it yields the service's group and number, which the
  // consultation object needs.
  Interface grammaire;
  ASSERT_EQ(grammaire.initialiser(f.lecture.get()), CR_OK);
  const SuperGroupe* racine = nullptr;
  Interface::Identifiant numero = 0;
  ASSERT_EQ(grammaire.lireSuperGroupeConsulter("CCAM_16a", racine, numero), CR_OK);
  // Kept in a variable because the Zone below is built from its pointer and size; a temporary
  // would be gone before executer runs.
  const Bytes entree = zoneDe({acte("HAAA001")});
  Zone zin(entree.data(), entree.size());
  FonctionsConsulter fonctions(test::JOUR, &zin, racine, f.lecture.get());
  std::unique_ptr<Zone> zout;
  // The call has to come back at all for this check to be reached: with menu 2 leading to itself,
  // a walk that stopped only at a menu without a parent would never end.
  EXPECT_EQ(fonctions.executer(numero, zout), CR_PARAMETRE);
}

}  // namespace
}  // namespace tarifref
