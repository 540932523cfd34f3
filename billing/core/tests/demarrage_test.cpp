// Start-up and shutdown on the generated fixtures: twice in one process, a
// table of broken inputs each followed by a clean start, the settings, and a
// call of a loaded script.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <commod.h>
#include <korva/test_support.h>
#include <mscript.h>

#include <cstring>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "billsvc.h"
#include "catalogue.h"
#include "etat.h"
#include "installation.h"
#include "script_bridge.h"

namespace nkl {
namespace {

using nkltest::Installation;

// Compiled scripts held by a started library: the two common ones and 22.
constexpr uint32_t kScriptsCharges = 24;

// The library loads and unloads the reader manager's libraries at each
// start and stop; the tests keep them mapped for the process, as the stand-in
// keeps its state for the life of its mapping.
const bool kTremoGarde = [] {
  for (const char* nom : {"libtremoin.so", "libtremocl.so"})
    korva::test::load_library(nom, RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE);
  return true;
}();

void demarrage_propre() {
  ASSERT_EQ(NKL_InitLIB(), 0);
  EXPECT_EQ(etat().usEtatInitialisation, 0);
  EXPECT_EQ(SIM_MS_NombreRacines(), kScriptsCharges);
  ASSERT_EQ(NKL_TermLIB(), 0);
  EXPECT_EQ(etat().usEtatInitialisation, 0xF600);
  EXPECT_EQ(etat().usEtatTREMO, 0x8FFF);
  EXPECT_EQ(SIM_MS_EnvironnementActif(), 0);
}

TEST(StartUp, StartsAndStopsTwiceInOneProcess) {
  Installation inst;
  EXPECT_EQ(NKL_TermLIB(), 0xF600);  // before any start
  for (int tour = 0; tour < 2; ++tour) {
    ASSERT_EQ(NKL_InitLIB(), 0) << tour;
    EXPECT_EQ(etat().usEtatInitialisation, 0);
    EXPECT_EQ(etat().usEtatTREMO, 0);  // the reader-manager stand-in is on the loader's path
    EXPECT_FALSE(etat().pdtConfig.empty());
    EXPECT_STREQ(etat().versions.champ(VersionsPdT::kNkl), "0401");
    EXPECT_STREQ(etat().versions.champ(VersionsPdT::kLibelle), "Tables de test K");
    EXPECT_STREQ(etat().versions.champ(VersionsPdT::kInformation), "0402");  // from Vox_LireVersion
    ASSERT_EQ(etat().pdtConfig.size(), 1u);
    EXPECT_STREQ(etat().pdtConfig[0].nom.data(), "ZRM");
    EXPECT_EQ(etat().pdtConfig[0].lad, 1);
    EXPECT_EQ(NKL_InitLIB(), 0xF670);
    EXPECT_EQ(SIM_MS_NombreRacines(), kScriptsCharges);
    ASSERT_EQ(NKL_TermLIB(), 0) << tour;
    EXPECT_EQ(usGTNombreLignes(100), 0);
    EXPECT_EQ(SIM_MS_EnvironnementActif(), 0);
  }
}

TEST(StartUp, BrokenInputsGiveTheirCodesAndTheNextStartWorks) {
  Installation inst;
  const std::string nkl = inst.source("tablebin.nkl");
  const std::string scripts = inst.source("scripts.nkl");
  const std::string cle = inst.valeur("commun", "clepublique");
  struct Cas {
    const char* nom;
    std::function<void()> casser;
    std::function<void()> reparer;
    uint16_t statut;
  } cas[] = {
      {"tablebin.nkl absent", [&] { std::filesystem::remove(inst.tables() / "tablebin.nkl"); },
       [&] { inst.restaurer("tablebin.nkl"); }, 0xF612},
      {"tablebin.nkl corrompu",
       [&] {
         std::string b = nkltest::read_text(inst.tables() / "tablebin.nkl");
         b[200] ^= 0x20;
         nkltest::write_text(inst.tables() / "tablebin.nkl", b);
       },
       [&] { inst.restaurer("tablebin.nkl"); }, 0xF632},
      {"104 tables", [&] { inst.fabriquer("tablebin.nkl", nkl.substr(0, nkl.find("table 970")) + "table 0\n"); },
       [&] { inst.restaurer("tablebin.nkl"); }, 0xF652},
      {"scripts.nkl absent", [&] { std::filesystem::remove(inst.tables() / "scripts.nkl"); },
       [&] { inst.restaurer("scripts.nkl"); }, 0xF613},
      {"signature de scripts.nkl",
       [&] {
         std::string b = nkltest::read_text(inst.tables() / "scripts.nkl");
         b[200] ^= 0x01;
         nkltest::write_text(inst.tables() / "scripts.nkl", b);
       },
       [&] { inst.restaurer("scripts.nkl"); }, 0xF633},
      {"script qui leve une exception",
       [&] {
         inst.fabriquer("scripts.nkl", nkltest::remplacer(scripts, "str:\"var DATE_CV_charge = 1;\"",
                                                          "str:\"throw new Error('refus');\""));
       },
       [&] { inst.restaurer("scripts.nkl"); }, 0xFFFF},
      {"script absent du conteneur",
       [&] { inst.fabriquer("scripts.nkl", nkltest::remplacer(scripts, "table CHIF_CF\n", "table AUTRE\n")); },
       [&] { inst.restaurer("scripts.nkl"); }, 0xF805},
      {"taille du runtime illisible",
       [&] { inst.fabriquer("scripts.nkl", nkltest::remplacer(scripts, "reserved1 00050", "reserved1 005O0")); },
       [&] { inst.restaurer("scripts.nkl"); }, 0xF6F3},
      {"taille du runtime trop grande", [&] { inst.fixer("nkl", "tailleruntime", "99999"); },
       [&] { inst.retirer("nkl", "tailleruntime"); }, 0xF6F3},
      {"[nkl] repertoiretable absent", [&] { inst.retirer("nkl", "repertoiretable"); },
       [&] { inst.fixer("nkl", "repertoiretable", inst.tables().string()); }, 0xF680},
      {"[commun] repertoiretable absent", [&] { inst.retirer("commun", "repertoiretable"); },
       [&] { inst.fixer("commun", "repertoiretable", inst.tables().string()); }, 0xF680},
      {"cle de verification absente", [&] { inst.fixer("commun", "clepublique", "cle-absente.pem"); },
       [&] { inst.fixer("commun", "clepublique", cle); }, 0xF690},
      {"[commun] repertoiretravail absent", [&] { inst.retirer("commun", "repertoiretravail"); },
       [&] { inst.fixer("commun", "repertoiretravail", inst.travail().string()); }, 0xF6F1},
  };
  for (auto& c : cas) {
    c.casser();
    EXPECT_EQ(NKL_InitLIB(), c.statut) << c.nom;
    NKL_TermLIB();
    EXPECT_EQ(etat().usEtatInitialisation, 0xF600) << c.nom;
    EXPECT_EQ(SIM_MS_NombreRacines(), 0u) << c.nom;
    c.reparer();
    demarrage_propre();
  }
}

TEST(StartUp, WithoutTheReaderManagerTheLibraryStartsAndRetriesIt) {
  Installation inst;
  etat().nomBibInformation = "libnkl-absente.so";
  // The portable-reader probe of the installed base needs the manager's
  // libraries too: the start-up reports 1, the library is usable.
  EXPECT_EQ(NKL_InitLIB(), 1);
  etat().nomBibInformation = "libtremoin.so";
  EXPECT_EQ(etat().usEtatInitialisation, 0);
  EXPECT_EQ(etat().usEtatTREMO, 0x8FFF);
  EXPECT_TRUE(etat().pdtConfig.empty());
  // The next start keeps the tables and the scripts and tries the manager again.
  ASSERT_EQ(NKL_InitLIB(), 0);
  EXPECT_EQ(etat().usEtatTREMO, 0);
  EXPECT_EQ(SIM_MS_NombreRacines(), kScriptsCharges);
  EXPECT_STREQ(etat().versions.champ(VersionsPdT::kLibelle), "Tables de test K");
  // With the manager loaded, emptying an empty resource list reports 1.
  EXPECT_EQ(usGTSupprTabConfigPdt(), 0);
  EXPECT_EQ(NKL_TermLIB(), 1);
  demarrage_propre();
}

// Test controls of the reader-manager stand-in, found in the global scope
// where the stand-in is loaded.
template <typename F>
F sim(const char* nom) {
  auto f = reinterpret_cast<F>(dlsym(RTLD_DEFAULT, nom));
  if (!f) throw std::runtime_error(nom);
  return f;
}

struct TremoSim {
  using Version = TremoVersion;
  void (*reset)() = sim<void (*)()>("SIM_TremoReset");
  int (*ajouter)(const char*, uint8_t) = sim<int (*)(const char*, uint8_t)>("SIM_TremoAddResource");
  void (*versions)(const char*, const Version*,
                   uint16_t) = sim<void (*)(const char*, const Version*, uint16_t)>("SIM_TremoSetVersions");
  void (*injecter)(const char*, uint16_t, uint32_t,
                   uint32_t) = sim<void (*)(const char*, uint16_t, uint32_t, uint32_t)>("SIM_TremoInjectStatus");
  ~TremoSim() { reset(); }
};

bool tremo_lie() {
  const FonctionsTremo& t = etat().tremo;
  return t.bibInformation && t.bibClient && t.OuvrirSession && t.FermerSession && t.DebutExclusivite &&
         t.FinExclusivite && t.EcritContexte && t.LitContexte && t.Echange && t.LireVersion &&
         t.DonneNombreRessources && t.DonneTableRessources && t.Vox_LireVersion;
}

bool tremo_vide() {
  const FonctionsTremo& t = etat().tremo;
  return !t.bibInformation && !t.bibClient && !t.OuvrirSession && !t.FermerSession && !t.DebutExclusivite &&
         !t.FinExclusivite && !t.EcritContexte && !t.LitContexte && !t.Echange && !t.LireVersion &&
         !t.DonneNombreRessources && !t.DonneTableRessources && !t.Vox_LireVersion;
}

TEST(StartUp, TheReaderManagerIsBoundAndItsResourcesAndVersionsRead) {
  Installation inst;
  TremoSim tremo;
  tremo.ajouter("LEC1", 0);
  tremo.ajouter("RESSOURCE", 0);  // 9 characters: does not fit the list, left out
  tremo.ajouter("CPS2", 1);
  const TremoSim::Version v[] = {{100, {'0', '5', '1', '0'}}, {101, {'0', '5', '1', '1'}}, {102, {'0', '5', '1', '2'}},
                                 {0, {'0', '3', ' ', ' '}},   {7, {'0', '0', '0', '7'}},   {8, {'0', '0', '0', '8'}},
                                 {9, {'0', '0', '0', '9'}}};
  tremo.versions("0420  manager", v, 7);
  ASSERT_EQ(NKL_InitLIB(), 0);
  EXPECT_EQ(etat().usEtatTREMO, 0);
  EXPECT_TRUE(tremo_lie());

  // Rows in the manager's order: name, LAD (byte 18), PAD (19), channel
  // type (21), channel index (20).
  struct Ligne {
    const char* nom;
    uint8_t lad, pad, type, indice;
  } attendu[] = {{"ZRM", 1, 0, 1, 0}, {"LEC1", 0, 0, 1, 1}, {"CPS2", 1, 0, 1, 3}};
  ASSERT_EQ(etat().pdtConfig.size(), std::size(attendu));
  for (size_t i = 0; i < std::size(attendu); ++i) {
    const PosteConfigPdt& p = etat().pdtConfig[i];
    EXPECT_STREQ(p.nom.data(), attendu[i].nom);
    EXPECT_EQ(p.lad, attendu[i].lad) << attendu[i].nom;
    EXPECT_EQ(p.pad, attendu[i].pad) << attendu[i].nom;
    EXPECT_EQ(p.typeCanal, attendu[i].type) << attendu[i].nom;
    EXPECT_EQ(p.indiceCanal, attendu[i].indice) << attendu[i].nom;
  }

  const VersionsPdT& r = etat().versions;
  EXPECT_STREQ(r.champ(VersionsPdT::kTremo), "0420");
  EXPECT_STREQ(r.champ(VersionsPdT::kServeur), "0510");
  EXPECT_STREQ(r.champ(VersionsPdT::kClient), "0511");
  EXPECT_STREQ(r.champ(VersionsPdT::kInformation), "0402");  // Vox_LireVersion replaces 102's text
  EXPECT_STREQ(r.champ(VersionsPdT::kProtocole0), "03");     // trailing blanks dropped
  ASSERT_EQ(r.octets[VersionsPdT::kNbProtocoles], 4);        // protocol 0 and three others; the fifth dropped
  const uint16_t types[] = {0, 7, 8, 9};
  for (size_t i = 0; i < 4; ++i) {
    const char* e = r.champ(VersionsPdT::kProtocoles + 8 * i);
    uint16_t type = 0;
    std::memcpy(&type, e, 2);
    EXPECT_EQ(type, types[i]);
  }
  EXPECT_STREQ(r.champ(VersionsPdT::kProtocoles + 8 * 3 + 2), "0009");

  ASSERT_EQ(NKL_TermLIB(), 0);
  EXPECT_TRUE(tremo_vide());
  EXPECT_TRUE(etat().pdtConfig.empty());
}

// A manager that cannot be brought up leaves the reader state set, nothing
// loaded and no resource, while the library starts; the next start retries.
TEST(StartUp, AReaderManagerThatFailsLeavesTheLibraryUsable) {
  Installation inst;
  struct Cas {
    const char* nom;
    const char* information;
    const char* client;
    uint16_t injecte;  // status answered by LireVersion
    uint16_t etatTremo;
    uint16_t resultat;   // a library the portable-reader probe cannot load gives 1
    int ressources = 0;  // resources added to the manager's one
  } cas[] = {
      {"information library absent", "libnkl-absente.so", "libtremocl.so", 0, 0x8FFF, 1},
      {"client library absent", "libtremoin.so", "libnkl-absente.so", 0, 0x8FFF, 1},
      {"client functions missing", "libtremoin.so", "libscript.so", 0, 0x8FFF, 0},
      {"versions refused (manager fault)", "libtremoin.so", "libtremocl.so", 0x0001, 0x8FFF, 0},
      {"versions refused (configuration fault)", "libtremoin.so", "libtremocl.so", 0x8005, 0x8005, 0},
      // 2521 rows of 26 bytes do not fit the 16-bit byte count of the table.
      {"too many resources", "libtremoin.so", "libtremocl.so", 0, 0xFFFF, 0, 2520},
  };
  for (const auto& c : cas) {
    TremoSim tremo;
    etat().nomBibInformation = c.information;
    etat().nomBibClient = c.client;
    if (c.injecte) tremo.injecter("LireVersion", c.injecte, 0, 1);
    for (int i = 0; i < c.ressources; ++i) tremo.ajouter(("R" + std::to_string(i)).c_str(), 0);
    EXPECT_EQ(NKL_InitLIB(), c.resultat) << c.nom;
    EXPECT_EQ(etat().usEtatInitialisation, 0) << c.nom;
    EXPECT_EQ(etat().usEtatTREMO, c.etatTremo) << c.nom;
    EXPECT_TRUE(tremo_vide()) << c.nom;
    EXPECT_TRUE(etat().pdtConfig.empty()) << c.nom;
    etat().nomBibInformation = "libtremoin.so";
    etat().nomBibClient = "libtremocl.so";
    tremo.reset();
    ASSERT_EQ(NKL_InitLIB(), 0) << c.nom;
    EXPECT_EQ(etat().usEtatTREMO, 0) << c.nom;
    EXPECT_EQ(etat().pdtConfig.size(), 1u) << c.nom;
    EXPECT_EQ(NKL_TermLIB(), 0) << c.nom;
  }
}

TEST(StartUp, ExclusivitySettingsTakeTheirLeadingDigits) {
  Installation inst;
  struct Cas {
    const char* tempo;
    uint16_t attendu;
  } cas[] = {{"2", 2}, {"2 ", 2}, {"12x", 12}, {"abc", 0}, {"70000", 0}};
  for (const auto& c : cas) {
    inst.fixer("nkl", "tempoexclusivite", c.tempo);
    ASSERT_EQ(NKL_InitLIB(), 0) << c.tempo;
    EXPECT_EQ(etat().usTempoExclusivite, c.attendu) << c.tempo;
    EXPECT_EQ(etat().usRepeteExclusivite, 1);
    ASSERT_EQ(NKL_TermLIB(), 0);
  }
}

TEST(StartUp, ALoadedScriptRunsWithTextAndIntegerArguments) {
  Installation inst;
  ASSERT_EQ(NKL_InitLIB(), 0);
  unsigned char entree[] = {0x00, 0x64, 0x07, 0x02, '4', '2', 0x03, 'x', 'y', 'z'};
  uint16_t zoneEntree = 0;
  void* racineEntree = nullptr;
  ASSERT_EQ(usScriptInitialiserZoneMemoire(entree, sizeof entree, true, "ZoneEntree", zoneEntree, racineEntree), 0);
  EnvironnementJS& e = environnement_js();
  void* racineSortie = nullptr;
  ASSERT_EQ(MS_usCreerZoneMemoire(e.contexte, e.global, "ZoneSortie", 1, &racineSortie), 0);

  const ArgumentJS args[] = {ArgumentJS::Texte("Z\xE9ro"), ArgumentJS::Entier(-4)};
  int32_t sorties[2] = {};
  bool execute = false;
  ASSERT_EQ(usJSAppelerAvecSorties("OUTILS_Resume", args, sorties, execute), 0);
  EXPECT_TRUE(execute);
  EXPECT_EQ(sorties[0], 0);
  EXPECT_EQ(sorties[1], 3);
  uint16_t zoneSortie = 0;
  ASSERT_EQ(MS_usLireNumeroZoneMemoire(e.contexte, racineSortie, &zoneSortie), 0);
  uint8_t* b = nullptr;
  uint32_t lg = 0;
  ASSERT_EQ(MC_pucLireBuffer(zoneSortie, &lg, &b), 0);
  const std::vector<unsigned char> attendu = {0x00, 0x96, 0x08, 0x07, 'Z', 0xE9, 'r', 'o', 'x', 'y', 'z'};
  EXPECT_EQ(std::vector<unsigned char>(b, b + lg), attendu);
  vJSRetirerRacine(racineEntree);
  vJSRetirerRacine(racineSortie);
  EXPECT_EQ(SIM_MS_NombreRacines(), kScriptsCharges);  // only the compiled scripts remain
  MC_usLibererZoneMemoire(zoneSortie);
  MC_Liberer(b);
  MC_usLibererZoneMemoire(zoneEntree);

  // A script result other than 0 is the status; the portable-reader check and
  // the output size come from the loaded tools.
  const ArgumentJS code[] = {ArgumentJS::Entier(0xE310)};
  int32_t rien[1];
  EXPECT_EQ(usJSAppelerAvecSorties("OUTILS_Echec", code, rien, execute), 0xE310);
  uint16_t nombre = 0;
  uint32_t total = 0;
  EXPECT_EQ(usTLAControleFacturesPdT("ABCD", 7, 2, nombre, total), 0);
  EXPECT_EQ(nombre, 4);
  EXPECT_EQ(total, 72u);
  uint32_t taille = 0;
  EXPECT_EQ(usScriptCalculerTailleSortie(24, 50, taille), 0);
  EXPECT_EQ(taille, 200u);
  EXPECT_EQ(NKL_TermLIB(), 0);
}

}  // namespace
}  // namespace nkl
