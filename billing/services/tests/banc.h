#pragma once
// The bench of the reader services' tests: the library started on the
// services' fixtures, the simulated reader on "CPS1" (card slot) and "LEC1"
// (reader slot) of PAD 1, what the caller holds, and the zone format written
// out by hand for golden outputs.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <korva/test_support.h>
#include <mscript.h>

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "billsvc.h"
#include "etat.h"
#include "installation.h"
#include "simulateur.h"

namespace nkltest {

using korva::test::Bytes;
using korva::test::hex;
using korva::test::zone_group;

inline Bytes texte(const std::string& s) { return Bytes(s.begin(), s.end()); }
using korva::test::operator+;
inline Bytes repete(uint8_t o, size_t n) { return Bytes(n, o); }

// The card-context segment a request carries when the manager holds none.
inline Bytes segment_defaut() { return hex("00 AF 30 00") + repete(0, 39); }
// The card-context segment of the simulated reader's answers.
inline Bytes segment_lecteur() {
  return hex("01 0001 0E 3B0C000025010080810000020000") + repete(0, 18) + hex("1234567890 0002");
}
inline Bytes blancs(size_t n) { return repete(' ', n); }

// What a caller of a mono-output service holds.
struct SortieMono {
  void* bloc = reinterpret_cast<void*>(0x1);  // poison: the service stores over it
  uint32_t taille = 77;
  Bytes octets() const {
    return bloc ? Bytes(static_cast<uint8_t*>(bloc), static_cast<uint8_t*>(bloc) + taille) : Bytes{};
  }
  ~SortieMono() {
    if (bloc != reinterpret_cast<void*>(0x1)) NKL_LibererZoneMem(bloc);
  }
};

class Banc : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sim.pret());
    sim.Reset();
    sim.lecteur("CPS1", "LEC1", 1, 0);
    preparer();
    ASSERT_EQ(NKL_InitLIB(), 0);
    sim.LogClear();
    for (const char* f : {"OuvrirSession", "FermerSession", "DebutExclusivite", "FinExclusivite", "Echange"})
      appelsInitiaux[f] = sim.CallCount(f);
    racines = SIM_MS_NombreRacines();
  }
  void TearDown() override {
    // Every script root taken by a service is given back.
    EXPECT_EQ(SIM_MS_NombreRacines(), racines);
    nkl::etat().bSerieEnCours = false;
    NKL_TermLIB();
  }
  // Resources or profiles added before the start-up reads the resource list.
  virtual void preparer() {}

  Bytes requete(uint32_t i) const { return sim.requete(i); }
  // Calls of a manager function since the start-up.
  uint32_t appels(const char* f) { return sim.CallCount(f) - appelsInitiaux[f]; }
  // The patient card in the reader's slot ("" takes it out).
  int patient(const char* nom) const {
    return sim.f<int (*)(const char*, const char*)>("SIM_TremoBillingPatient")("LEC1", nom);
  }
  uint32_t echanges() const { return sim.LogCount(); }

  Installation inst;
  Simulateur sim;
  uint32_t racines = 0;
  std::map<std::string, uint32_t> appelsInitiaux;
};

inline const bool kBibliothequesGardees = [] {
  for (const char* nom : {"libtremoin.so", "libtremocl.so", "libqevapi.so"})
    korva::test::load_library(nom, RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE);
  return true;
}();

}  // namespace nkltest
