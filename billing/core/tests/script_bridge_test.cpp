// Script bridge against the script module on SpiderMonkey: a function called
// by name with text and integer arguments, its numbered outputs, a published
// zone read and a zone created by the script; every root given back.
#include <gtest/gtest.h>

#include <jsapi.h>
#include <js/CompilationAndEvaluation.h>
#include <js/SourceText.h>

#include <commod.h>
#include <mscript.h>

#include <cstring>
#include <string>
#include <vector>

#include "script_bridge.h"
#include "zone_parametres.h"

namespace nkl {
namespace {

constexpr const char* kScriptTest = R"(
function testCalcul(texte, n) {
  var z = ZoneEntree.lireChamp(100, 1, 2);
  ParametresSortie[0] = texte.length + n;
  ParametresSortie[1] = z === null ? -1 : z.length;
  ParametresSortie[2] = NKL_ERREUR;
  if (ZoneSortie.creer(64) != 0) return 1;
  ZoneSortie.ajouterGroupe(150);
  ZoneSortie.ajouterChamp(texte + z);
  ZoneSortie.ajouterChamp(nklChamp(ZoneEntree, 100, 1, 1));
  return 0;
}
function testStatut(n) { ParametresSortie[0] = 5; return n; }
function testLance() { throw new Error("echec voulu"); }
function NKL_ToolsCalculerTailleSortie(f, n) { ParametresSortie[0] = n >= 60000 ? -n : f * 1000 + n; return 0; }
function testTextes(t) { ParametresSortie[0] = t + "\u00e9"; ParametresSortie[1] = 12; return 0; }
function testEntre(t) { return "<" + t + "\u00ff>"; }
function testRien() { }
function testObjet() { return {}; }
function testChiffres() { return "17"; }
function testMot() { return "dix-sept"; }
function testVrai() { return true; }
)";

// The bridge calls take no context argument, so the fixture fills the environment that
// environnement_js() returns by reference, and each test starts with a fresh one.
class ScriptBridge : public ::testing::Test {
 protected:
  void SetUp() override {
    EnvironnementJS& e = environnement_js();
    ASSERT_EQ(MS_usInitialiserEnvironnement(5 * 102400, &e.runtime, &e.contexte, &e.global), 0);
    ASSERT_EQ(MS_usChargerScriptCommun(e.contexte, e.global, "CONSTANTES", &e.constantes), 0);
    ASSERT_EQ(MS_usChargerScriptCommun(e.contexte, e.global, "ROUTINES", &e.routines), 0);
    // Test functions evaluated straight into the environment's global.
    auto* cx = static_cast<JSContext*>(e.contexte);
    JS::CompileOptions options(cx);
    options.setFileAndLine("test", 1);
    JS::SourceText<mozilla::Utf8Unit> source;
    // Borrowed leaves ownership of the text with the caller, which holds because kScriptTest is a
    // static literal that outlives the evaluation.
    ASSERT_TRUE(source.init(cx, kScriptTest, std::strlen(kScriptTest), JS::SourceOwnership::Borrowed));
    JS::RootedValue rv(cx);
    ASSERT_TRUE(JS::Evaluate(cx, options, source, &rv));
  }
  // Order matters: both scripts are destroyed before the roots are counted, and the count is taken
  // while the environment still exists. A test that publishes zones must remove their roots
  // itself, or the count is not zero. The final reset drops the stale pointers before the next
  // SetUp.
  void TearDown() override {
    EnvironnementJS& e = environnement_js();
    MS_usDetruireScript(e.contexte, e.constantes);
    MS_usDetruireScript(e.contexte, e.routines);
    EXPECT_EQ(SIM_MS_NombreRacines(), 0u);  // every root given back
    EXPECT_EQ(MS_usLibererEnvironnement(e.runtime, e.contexte, e.global), 0);
    e = EnvironnementJS{};
  }
};

TEST_F(ScriptBridge, CallReadsOutputsAndTheZoneTheScriptCreated) {
  // Input zone: group 100 with fields "42" and "xyz".
  unsigned char entree[] = {0x00, 0x64, 0x07, 0x02, '4', '2', 0x03, 'x', 'y', 'z'};
  uint16_t zoneEntree = 0;
  void* racineEntree = nullptr;
  // The zone holds a two-byte group number, 0x0064 = 100, then a length byte, 7 = (1 + 2) + (1 +
  // 3), covering both fields with their own length bytes.
  ASSERT_EQ(usScriptInitialiserZoneMemoire(entree, sizeof entree, true, "ZoneEntree", zoneEntree, racineEntree), 0);
  void* racineSortie = nullptr;
  EnvironnementJS& e = environnement_js();
  ASSERT_EQ(MS_usCreerZoneMemoire(e.contexte, e.global, "ZoneSortie", 1, &racineSortie), 0);

  const std::string texte = "F\xE9";  // one byte per character, Latin-1
  const ArgumentJS args[] = {ArgumentJS::Texte(texte), ArgumentJS::Entier(40)};
  // The -7 presets match no expected output, so the checks below cannot pass on values left
  // untouched.
  int32_t sorties[3] = {-7, -7, -7};
  bool execute = false;
  ASSERT_EQ(usJSAppelerAvecSorties("testCalcul", args, sorties, execute), 0);
  EXPECT_TRUE(execute);
  // "F\xE9" reaches the script as two characters, so 2 + 40 = 42; an \xE9 widened to two
  // characters would give 43.
  EXPECT_EQ(sorties[0], 42);
  EXPECT_EQ(sorties[1], 3);
  EXPECT_EQ(sorties[2], 65535);

  uint16_t zoneSortie = 0xFFFF;
  // The zone number is read only after the call, because the script's creer(64) is what creates
  // the zone behind this root.
  ASSERT_EQ(MS_usLireNumeroZoneMemoire(e.contexte, racineSortie, &zoneSortie), 0);
  uint8_t* buffer = nullptr;
  uint32_t lg = 0;
  ASSERT_EQ(MC_pucLireBuffer(zoneSortie, &lg, &buffer), 0);
  // Group 150 is 0x0096 and its length 9 = (1 + 5) + (1 + 2): the text joined to field 2, then
  // field 1 fetched through nklChamp.
  const std::vector<unsigned char> attendu = {0x00, 0x96, 0x09, 0x05, 'F', 0xE9, 'x', 'y', 'z', 0x02, '4', '2'};
  EXPECT_EQ(std::vector<unsigned char>(buffer, buffer + lg), attendu);

  // Both roots go before TearDown counts them. The buffer that was read is released separately
  // from its zone.
  vJSRetirerRacine(racineEntree);
  vJSRetirerRacine(racineSortie);
  EXPECT_EQ(racineEntree, nullptr);
  MC_usLibererZoneMemoire(zoneSortie);
  MC_Liberer(buffer);
  MC_usLibererZoneMemoire(zoneEntree);
}

TEST_F(ScriptBridge, StatusesOfFunctionsThatFailOrAreMissing) {
  struct Cas {
    const char* fonction;
    uint16_t statut;
    bool execute;
  } cas[] = {{"testStatut", 0x1234, true},  // a non-zero result is the status
             {"testLance", 0xFFFF, false},  // a throw is an error, cleared
             {"pasDeTelleFonction", kScriptNonExecute, false}};
  for (const auto& c : cas) {
    const ArgumentJS args[] = {ArgumentJS::Entier(0x1234)};
    // testStatut sets output 0 to 5 before returning 0x1234, yet 0 is expected: the call
    // overwrites the 99, and a non-zero status keeps the 5 from being fetched.
    int32_t sortie[1] = {99};
    bool execute = true;
    EXPECT_EQ(usJSAppelerAvecSorties(c.fonction, args, sortie, execute), c.statut) << c.fonction;
    EXPECT_EQ(execute, c.execute) << c.fonction;
    EXPECT_EQ(sortie[0], 0) << c.fonction;  // preset, not read after a failure
  }
  // The engine is usable after the throw.
  uint32_t taille = 1;
  // The script returns 24 * 1000 + 300 = 24300; from n = 60000 up it returns -n instead, so 60001
  // gives a negative size.
  EXPECT_EQ(usScriptCalculerTailleSortie(24, 300, taille), 0);
  EXPECT_EQ(taille, 24300u);
  // A negative size is no size, which the output's allocation refuses.
  EXPECT_EQ(usScriptCalculerTailleSortie(24, 60001, taille), 0);
  EXPECT_EQ(taille, 0u);
  unsigned char* blocs[1] = {nullptr};
  uint32_t tailles[1] = {0};
  T_MatriceZData sortie{1, blocs, tailles};
  EXPECT_EQ(usMEMCalculeEtAlloueZoneSortie(24, 60001, sortie), 0xFFFF);
  EXPECT_EQ(blocs[0], nullptr);
}

TEST_F(ScriptBridge, TextResultsAndOutputsKeepLatin1Bytes) {
  const std::string texte = "F\xE9";
  const ArgumentJS args[] = {ArgumentJS::Texte(texte)};
  std::string sorties[2] = {"x", "x"};
  bool execute = false;
  ASSERT_EQ(usJSAppelerAvecSortiesTexte("testTextes", args, sorties, execute), 0);
  EXPECT_TRUE(execute);
  EXPECT_EQ(sorties[0], "F\xE9\xE9");
  EXPECT_EQ(sorties[1], "12");  // a number output read as text
  // An output the script did not set is an error.
  std::string trois[3];
  // Three outputs are requested but testTextes sets only two, so the whole call fails.
  EXPECT_EQ(usJSAppelerAvecSortiesTexte("testTextes", args, trois, execute), 0xFFFF);

  std::string resultat;
  ASSERT_EQ(usJSAppelerTexte("testEntre", args, resultat), 0);
  // U+00FF is the last code that fits in one Latin-1 byte, so this covers the upper end of the
  // range.
  EXPECT_EQ(resultat, "<F\xE9\xFF>");
  EXPECT_EQ(usJSAppelerTexte("testRien", {}, resultat), 0xFFFF);
  EXPECT_EQ(usJSAppelerTexte("pasDeTelleFonction", {}, resultat), kScriptNonExecute);
}

// Results go through JavaScript's number conversion: "17" gives 17 and true gives 1, while
// undefined, an object and "dix-sept" give NaN and are refused with 0xFFFF. The value is compared
// only on success, so the zeros in the failing rows are never checked.
TEST_F(ScriptBridge, NumericResultsMustBeNumbers) {
  struct Cas {
    const char* fonction;
    uint16_t statut;
    int32_t valeur;
  } cas[] = {{"testChiffres", 0, 17},
             {"testVrai", 0, 1},
             {"testRien", 0xFFFF, 0},
             {"testObjet", 0xFFFF, 0},
             {"testMot", 0xFFFF, 0}};
  for (const auto& c : cas) {
    int32_t v = 0;
    EXPECT_EQ(usJSAppeler(c.fonction, {}, v), c.statut) << c.fonction;
    if (c.statut == 0) {
      EXPECT_EQ(v, c.valeur) << c.fonction;
    }
  }
}

}  // namespace
}  // namespace nkl
