// The entry frame of the nineteen services, each run with a main step of the
// test's own: the refusals in their order, the outputs cleared, freed or
// handed over by the service's variant, the input published, and every script
// root given back.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <korva/test_support.h>
#include <mscript.h>

#include <cstring>
#include <set>
#include <string>

#include "billsvc.h"
#include "cadre.h"
#include "etat.h"
#include "installation.h"
#include "zone_parametres.h"

namespace nkl {
namespace {

// Runs during static initialisation, before any test. RTLD_NODELETE keeps the three libraries
// mapped whatever dlclose follows, so their static data outlives each NKL_TermLIB; RTLD_GLOBAL
// opens their symbols to later lookups.
const bool kTremoGarde = [] {
  for (const char* nom : {"libtremoin.so", "libtremocl.so", "libqevapi.so"})
    korva::test::load_library(nom, RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE);
  return true;
}();

// The caller's side of one call: its output variables and an input zone.
struct Appelant {
  // Its address is the stale pointer in the caller's variables. It is no heap block, so a service
  // that freed an old output instead of just clearing it would make an invalid free.
  uint8_t poison = 0xEE;  // what the caller's output variables held before
  void* bloc = &poison;
  uint32_t taille = 77;
  int16_t nb = 2;
  unsigned char* blocs[2] = {&poison, &poison};
  uint32_t tailles[2] = {5, 6};
  // One well-formed group: number 0x0064 (100), 3 bytes of content, then a field of length 2
  // holding "AB". The size 6 is repeated in taillesEntree and in the check made by Etape.
  korva::test::Bytes entree = korva::test::hex("00 64 03 02 41 42");
  // Points into this object's own buffer, as bloc and blocs do; a copied Appelant would still
  // refer to the original.
  void* zones[1] = {entree.data()};
  uint32_t taillesEntree[1] = {6};

  // Fills only the arguments that the service's input and output forms use and leaves the others
  // at their defaults. The pointers lead into this object, which must outlive the call.
  ArgumentsService arguments(const DefService& d) {
    ArgumentsService a;
    if (d.sortie == Forme::Mono) {
      a.pZDataOut = &bloc;
      a.pszTailleDataOut = &taille;
    } else if (d.sortie == Forme::Multi) {
      a.psNbZDataOut = &nb;
      a.TZDataOut = blocs;
      a.TTailleZoneOut = tailles;
    }
    if (d.entree == Forme::Mono) {
      a.pZDataIn = entree.data();
      a.szTailleDataIn = static_cast<int32_t>(entree.size());
    } else if (d.entree == Forme::Multi) {
      a.sNbZDataIn = 1;
      a.TZDataIn = zones;
      a.TTailleZoneIn = taillesEntree;
    }
    return a;
  }
  bool sorties_intactes() const {
    return bloc == &poison && taille == 77 && nb == 2 && blocs[0] == &poison && tailles[1] == 6;
  }
  // A service without output has nothing to clear and counts as cleared.
  bool sorties_vides(const DefService& d) const {
    if (d.sortie == Forme::Mono) return bloc == nullptr && taille == 0;
    if (d.sortie == Forme::Multi) return nb == 0 && blocs[0] == nullptr && blocs[1] == nullptr && tailles[0] == 0;
    return true;
  }
};

// A main step that allocates a 16-byte output and answers `statut`.
struct Etape {
  // Stays the first member: the variant test sets it by aggregate initialisation, Etape{statut}.
  uint16_t statut = 0;
  int appels = 0;
  bool entreeVue = false, publiee = false;
  // The returned step captures this object, so the Etape must live until the call ends; the tests
  // then read what it recorded.
  EtapePrincipale fonction() {
    return [this](AppelService& c) -> uint16_t {
      ++appels;
      // The count is tested first, so no zone is read unless exactly one was passed.
      entreeVue = c.entree.sNbZData == 1 && c.entree.TTailleZone[0] == 6 && c.entree.TZData[0][0] == 0x00 &&
                  c.entree.TZData[0][1] == 0x64;
      publiee = c.zoneEntree != kAucuneZone && c.racineEntree != nullptr;
      // The output is allocated whatever `statut` says, so that on a failure the frame has a real
      // block to free or hand over. Without an output table the step allocates nothing.
      if (c.sortie.TZData) {
        if (uint16_t r = usMEMAllouerZoneSortie(16, c.sortie)) return r;
        std::memset(c.sortie.TZData[0], 'X', 16);
      }
      return statut;
    };
  }
};

class Cadre : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(NKL_InitLIB(), 0); }
  void TearDown() override {
    // The flag is global state: left set, it would make the reader services answer 0xFF00 in the
    // next test.
    etat().bSerieEnCours = false;
    NKL_TermLIB();
  }
  // Built before SetUp and destroyed after TearDown, so the installation is there for both the
  // start and the stop of the library.
  nkltest::Installation inst;
};

// Stands outside the Cadre fixture, whose SetUp would start the library.
TEST(CadreHorsService, NotStartedRefusesAndFreesNothing) {
  for (const DefService& d : services()) {
    Appelant a;
    Etape e;
    EXPECT_EQ(usExecuterService(d.service, a.arguments(d), e.fonction()), 0xF600) << d.nom;
    EXPECT_EQ(e.appels, 0) << d.nom;
    // The caller's variables are cleared, never freed (they were not the
    // library's), where the service clears them at all.
    if (d.razEtape2)
      EXPECT_TRUE(a.sorties_vides(d)) << d.nom;
    else
      EXPECT_TRUE(a.sorties_intactes()) << d.nom;
  }
}

TEST_F(Cadre, ParameterRefusalsInTheServicesOrder) {
  for (const DefService& d : services()) {
    struct Cas {
      const char* nom;
      void (*casser)(ArgumentsService&);
      bool applicable;
      uint16_t statut;
    } cas[] = {
        {"taille de sortie nulle", [](ArgumentsService& a) { a.pszTailleDataOut = nullptr; }, d.sortie == Forme::Mono,
         0xF800},
        {"compte de sortie nul", [](ArgumentsService& a) { *a.psNbZDataOut = 0; }, d.sortie == Forme::Multi, 0xF800},
        {"tableau de sortie absent", [](ArgumentsService& a) { a.TTailleZoneOut = nullptr; }, d.sortie == Forme::Multi,
         0xF800},
        {"deux zones d'entree", [](ArgumentsService& a) { a.sNbZDataIn = 2; }, d.entree == Forme::Multi, 0xF802},
        {"aucune zone d'entree", [](ArgumentsService& a) { a.sNbZDataIn = 0; }, d.entree == Forme::Multi, 0xF802},
        {"entree de taille nulle", [](ArgumentsService& a) { a.szTailleDataIn = 0; }, d.entree == Forme::Mono, 0xF803},
        {"entree de taille negative", [](ArgumentsService& a) { a.szTailleDataIn = static_cast<int32_t>(0x80000000u); },
         d.entree == Forme::Mono, 0xF803},
    };
    for (const auto& c : cas) {
      // Must come before casser: the case that zeroes the output count writes through
      // psNbZDataOut, which arguments() sets for Multi outputs only.
      if (!c.applicable) continue;
      Appelant ap;
      Etape e;
      ArgumentsService a = ap.arguments(d);
      c.casser(a);
      EXPECT_EQ(usExecuterService(d.service, a, e.fonction()), c.statut) << d.nom << ": " << c.nom;
      EXPECT_EQ(e.appels, 0) << d.nom << ": " << c.nom;
      // Also holds when the size pointer is the missing one: the block pointer is still cleared.
      if (d.sortie == Forme::Mono && a.pZDataOut) {
        EXPECT_EQ(ap.bloc, nullptr) << d.nom << ": " << c.nom;
      }
    }
  }
  // The input is checked before the outputs by the portable-reader loading,
  // which then clears its outputs; the others check the outputs first.
  for (Service s : {Service::ChargerFacturesPdT, Service::DechargerFacturesPdT}) {
    const DefService& d = definition(s);
    Appelant ap;
    Etape e;
    ArgumentsService a = ap.arguments(d);
    // Both faults are present at once, so the status tells which check ran first: 0xF802 for the
    // input, 0xF800 for the output count.
    a.sNbZDataIn = 2;
    *a.psNbZDataOut = 0;
    EXPECT_EQ(usExecuterService(s, a, e.fonction()), s == Service::ChargerFacturesPdT ? 0xF802 : 0xF800) << d.nom;
  }
}

TEST_F(Cadre, LotSeriesRefusesReaderServicesOnly) {
  // A service missing from this set is expected to run its step once and answer 0, so a new reader
  // service must be added here.
  const std::set<Service> refuses = {
      Service::SecuriserFacture,  Service::LireCartePS,        Service::DechargerFacturesPdT,
      Service::DechargerFSETLA,   Service::LireDroitsBrenel,   Service::ChargerAppli,
      Service::ChargerDonneesTLA, Service::ChargerFacturesPdT, Service::DechargerBeneficiaires,
      Service::EffacerTLA,        Service::IdentifierTLA,      Service::LireDateLecteur,
      Service::MajDateLecteur};
  etat().bSerieEnCours = true;
  for (const DefService& d : services()) {
    Appelant ap;
    Etape e;
    const uint16_t r = usExecuterService(d.service, ap.arguments(d), e.fonction());
    const bool refuse = refuses.count(d.service) != 0;
    EXPECT_EQ(r, refuse ? 0xFF00 : 0) << d.nom;
    EXPECT_EQ(e.appels, refuse ? 0 : 1) << d.nom;
    // Only a call that ran leaves a library block here; after a refusal the variable may still
    // hold the poison address, which must not be freed.
    if (!refuse && d.sortie == Forme::Mono) NKL_LibererZoneMem(ap.bloc);
    if (!refuse && d.sortie == Forme::Multi) NKL_LibererZoneMem(ap.blocs[0]);
  }
}

TEST_F(Cadre, OutputsAfterTheMainStepFollowTheVariant) {
  // Roots may already be held after start-up, so each call is compared with this count and not
  // with zero.
  const uint32_t racines = SIM_MS_NombreRacines();
  for (const DefService& d : services()) {
    for (uint16_t statut : {uint16_t{0}, uint16_t{0xF0FF}, uint16_t{0xE310}, uint16_t{0xC123}}) {
      Appelant ap;
      Etape e{statut};
      EXPECT_EQ(usExecuterService(d.service, ap.arguments(d), e.fonction()), statut) << d.nom;
      EXPECT_TRUE(d.entree == Forme::Aucune || e.entreeVue) << d.nom;
      EXPECT_EQ(e.publiee, d.publication != Publication::Aucune) << d.nom;
      // With GarderAvertissements, 0xE310 and 0xC123 keep the 16 bytes while 0xF0FF loses them;
      // with Garder all four statuses keep them. Under any other variant only 0 does.
      const bool garde = statut == 0 || d.surEchec == SurEchec::Garder ||
                         (d.surEchec == SurEchec::GarderAvertissements && statut != 0xF0FF);
      if (d.sortie == Forme::Mono) {
        EXPECT_EQ(ap.bloc != nullptr, garde) << d.nom << " " << statut;
        EXPECT_EQ(ap.taille, garde ? 16u : 0u) << d.nom << " " << statut;
        NKL_LibererZoneMem(ap.bloc);
      } else if (d.sortie == Forme::Multi) {
        // The caller offered two places and the step filled one, so the count comes back as 1 and
        // the second pointer is cleared even when the output is kept.
        EXPECT_EQ(ap.nb, garde ? 1 : 0) << d.nom << " " << statut;
        EXPECT_EQ(ap.blocs[0] != nullptr, garde) << d.nom << " " << statut;
        EXPECT_EQ(ap.blocs[1], nullptr) << d.nom;
        NKL_LibererZoneMem(ap.blocs[0]);
      }
      // Every zone and root taken for the call is given back.
      EXPECT_EQ(SIM_MS_NombreRacines(), racines) << d.nom;
    }
  }
}

TEST_F(Cadre, BuildingWorksOnACopyOfItsInput) {
  Appelant ap;
  Etape e;
  const korva::test::Bytes avant = ap.entree;
  EXPECT_EQ(usExecuterService(Service::FormaterFactures, ap.arguments(definition(Service::FormaterFactures)),
                              [&](AppelService& c) -> uint16_t {
                                EXPECT_NE(c.copieEntree, nullptr);
                                EXPECT_EQ(c.entree.TZData[0], c.copieEntree);
                                // Byte 2 is the group's length, 3: a write reaching the caller's
                                // buffer would show in the comparison with `avant`.
                                c.copieEntree[2] = 0x55;  // the copy may be changed
                                return 0xF802;
                              }),
            0xF802);
  EXPECT_EQ(ap.entree, avant);
  // The step allocated nothing, so the null shows that the frame cleared the poison pointer
  // itself.
  EXPECT_EQ(ap.bloc, nullptr);
}

}  // namespace
}  // namespace nkl
