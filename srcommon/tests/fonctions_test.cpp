// The operation base: typed and list extraction with the sticky status,
// the checks that come with them, and output building.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "OutilsServices.h"
#include "manip/Fonctions.h"

namespace tarifref {
namespace {

using test::Bytes;
using test::fils;
using test::GroupeZone;

// One group of fields read by a Fonctions over a grammar of that group.
class Saisie {
 public:
  // Builds both sides from the same group number, 100: the grammar tree that says how the fields
  // are typed, and the bytes that hold their values. The Fonctions then gets plain pointers to the
  // two, so values must be given in the order of champs.
  Saisie(const std::vector<test::DefChamp>& champs, const std::vector<std::string>& valeurs) {
    const Groupe* g = grammaire_.groupe(100, champs);
    std::vector<test::Fils> f;
    f.push_back(fils(g, 1, 1));
    racine_ = test::superGroupe("SERVICE", std::move(f));
    octets_ = test::zoneDe({GroupeZone{100, valeurs}});
    zone_ = std::make_unique<Zone>(octets_.data(), octets_.size());
    fonctions_ = std::make_unique<Fonctions>(zone_.get(), racine_.get());
  }
  Fonctions& f() { return *fonctions_; }

 private:
  test::GrammaireTest grammaire_;
  std::unique_ptr<SuperGroupe> racine_;
  // zone_ is built on a pointer into this buffer, so it must not be changed once the constructor
  // has run.
  Bytes octets_;
  std::unique_ptr<Zone> zone_;
  // Declared last and so destroyed first, while the zone and the grammar it points to still exist.
  std::unique_ptr<Fonctions> fonctions_;
};

std::vector<std::string> textes(const ListeCodes& l) {
  std::vector<std::string> r;
  for (std::uint16_t i = 0; i < l.lireNombreElements(); ++i) r.emplace_back(l[i].lireValeur());
  return r;
}

struct CasListe {
  const char* nom;
  bool dents;  // sixteen teeth, otherwise four modifiers
  std::vector<std::string> champs;
  Statut cr;
  std::vector<std::string> liste;
};

void PrintTo(const CasListe& c, std::ostream* os) { *os << c.nom; }

class Liste : public ::testing::TestWithParam<CasListe> {};

TEST_P(Liste, SetFieldsFirstWithoutHoleOrDuplicate) {
  const CasListe& c = GetParam();
  std::vector<std::string> valeurs = c.champs;
  // Fills the missing fields with empty texts, so a case lists just its leading values and the
  // group still has its 16 or 4 fields.
  valeurs.resize(c.dents ? 16 : 4);
  Saisie s(std::vector<test::DefChamp>(valeurs.size(), test::DefChamp{'A', 'C', 0, 2}), valeurs);
  Statut cr = CR_OK;
  auto liste = c.dents ? s.f().extraireDents(cr) : s.f().extraireModificateurs(cr);
  EXPECT_EQ(cr, c.cr);
  // A list comes back even when its contents are refused. A null pointer is what a status already
  // set before the call gives.
  ASSERT_NE(liste, nullptr);
  if (cr == CR_OK) {
    EXPECT_EQ(textes(*liste), c.liste);
  }
}

// The numbers 11 to 26 are sixteen different values, enough to fill the list without a duplicate.
std::vector<std::string> seizeDents() {
  std::vector<std::string> d;
  for (int i = 11; i <= 26; ++i) d.push_back(std::to_string(i));
  return d;
}

// A hole is an empty field with a filled one after it; empty fields at the end are simply unused.
// Modifiers report a hole with a status of their own, while teeth use one status for a hole and
// for a duplicate.
INSTANTIATE_TEST_SUITE_P(
    Cas, Liste,
    ::testing::Values(CasListe{"OneModifier", false, {"A"}, CR_OK, {"A"}}, CasListe{"NoModifier", false, {}, CR_OK, {}},
                      CasListe{"ModifierHole", false, {"A", "", "B"}, CR_TROU_MODIFICATEURS, {}},
                      CasListe{"FourModifiers", false, {"A", "B", "C", "D"}, CR_OK, {"A", "B", "C", "D"}},
                      CasListe{"DuplicateTooth", true, {"11", "11"}, CR_LISTE_DENTS, {}},
                      CasListe{"ToothHole", true, {"11", "", "12"}, CR_LISTE_DENTS, {}},
                      CasListe{"SixteenTeeth", true, seizeDents(), CR_OK, seizeDents()}),
    [](const auto& i) { return std::string(i.param.nom); });

TEST(Fonctions, CombinedModifierFieldGivesOneCodePerCharacter) {
  Saisie s({{'A', 'C', 0, 4}}, {"ABC"});
  Statut cr = CR_OK;
  const auto liste = s.f().extraireModificateursOC(cr);
  ASSERT_EQ(cr, CR_OK);
  EXPECT_EQ(textes(*liste), (std::vector<std::string>{"A", "B", "C"}));
}

// Each call takes the next fields in order. An empty phase reads as "0", the number joins two
// fields, "12345" and "678", and an empty birth date gives a null pointer with a status.
TEST(Fonctions, PhaseNumberAndBirthDate) {
  Saisie s({{'A', 'C', 0, 1}, {'A', 'C', 1, 5}, {'A', 'C', 1, 5}, {'I', 'D', 0, 8}}, {"", "12345", "678", ""});
  Statut cr = CR_OK;
  EXPECT_STREQ(s.f().extrairePhase(cr)->lireValeur(), "0");
  EXPECT_STREQ(s.f().extraireNumeroPS(cr)->lireValeur(), "12345678");
  EXPECT_EQ(s.f().extraireDateNaissance(cr), nullptr);
  EXPECT_EQ(cr, 0x9004);
}

TEST(Fonctions, ServiceNumberRepeatedInAGroup) {
  Saisie s({{'N', 'N', 1, 3}, {'N', 'N', 1, 3}}, {"2", "3"});
  Statut cr = CR_OK;
  // Compares the next field with the expected number 2. The first call meets "2" and passes, the
  // second meets "3" and sets the status.
  s.f().verifierNumeroPrestation(cr, Nombre(2), 5);
  EXPECT_EQ(cr, CR_OK);
  s.f().verifierNumeroPrestation(cr, Nombre(2), 5);
  EXPECT_EQ(cr, 0xE005);
}

// Once the status is set nothing reads, allocates or appends.
TEST(Fonctions, StatusIsSticky) {
  Saisie s({{'A', 'C', 1, 3}}, {"A"});
  Statut cr = 0x1234;
  EXPECT_EQ(s.f().extraireCode(cr), nullptr);
  EXPECT_EQ(s.f().extraireModificateurs(cr), nullptr);
  EXPECT_EQ(s.f().allouerZoneOut(cr, 10), nullptr);
  // Starts at a value other than 0 to show that the identifier is reset even though the call does
  // nothing else.
  std::uint16_t id = 7;
  s.f().positionnerGroupeSuivant(cr, id);
  EXPECT_EQ(id, 0);
  EXPECT_EQ(cr, 0x1234);
  cr = CR_OK;
  // The field is still there once the status is cleared: the calls made under the error have not
  // consumed it.
  EXPECT_STREQ(s.f().extraireCode(cr)->lireValeur(), "A");
  // Passes because the group's single field has now been read.
  s.f().verifierFinDonnees(cr);
  EXPECT_EQ(cr, CR_OK);
}

// A grammar that gives a service no input, or types a field otherwise than
// the operation reads it, is a fault of the data: a status, no crash.
TEST(Fonctions, ExtractionTheGrammarDoesNotAllow) {
  std::unique_ptr<SuperGroupe> vide = test::superGroupe("VIDE", {});
  // Has neither a zone nor a field in its grammar, so the first extraction must stop at the
  // missing input.
  Fonctions sansEntree(nullptr, vide.get());
  Statut cr = CR_OK;
  EXPECT_EQ(sansEntree.extraireMontant(cr), nullptr);
  EXPECT_EQ(cr, CR_ZONE_ENTREE);

  Saisie s({{'N', 'M', 1, 9}, {'E', 'T', 0, 9}}, {"100", "ABC"});
  cr = CR_OK;
  // The first field is declared {'N', 'M'}, which does not suit a date, so the type is refused and
  // the text "100" is not converted.
  EXPECT_EQ(s.f().extraireDate(cr), nullptr);
  EXPECT_EQ(cr, CR_PARAMETRE);
  Saisie t({{'E', 'T', 0, 9}}, {"ABC"});
  cr = CR_OK;
  // The type check is not a strict match: a field declared {'E', 'T'} can be read as a code.
  EXPECT_STREQ(t.f().extraireCode(cr)->lireValeur(), "ABC");
}

TEST(Fonctions, OutputBuiltToItsExactSize) {
  // Building output needs neither an input zone nor a grammar.
  Fonctions f(nullptr, nullptr);
  Statut cr = CR_OK;
  // The list gives the text lengths of the three fields added below. Each field also takes a
  // length byte, 6 + 4 + 1 = 11, and the group adds 2 bytes of number and 1 of size, 14 in all.
  const std::size_t taille = Zone::calculerTailleGroupe({5, 3, 0});
  auto zone = f.allouerZoneOut(cr, taille);
  f.ajouterGroupe(cr, zone.get(), 3431);
  f.ajouterChamp(cr, zone.get(), Montant(140.0));
  f.ajouterTaux(cr, zone.get(), Coefficient(0.7));
  f.ajouterChampVide(cr, zone.get());
  ASSERT_EQ(cr, CR_OK);
  EXPECT_EQ(zone->lireTailleDonnees(), taille);
  // 0D 67 is group 3431 and 0B the 11 bytes that follow. The amount 140.0 is written in cents as
  // "14000", the rate 0.7 in hundredths as "070", and the empty field is a lone zero length.
  EXPECT_EQ(Bytes(zone->lireBuffer(), zone->lireBuffer() + taille),
            test::hex("0D 67 0B 05 31 34 30 30 30 03 30 37 30 00"));
}

}  // namespace
}  // namespace tarifref
