#pragma once
// The bench of the lot, transmission-file, portable-reader transfer and
// session-variant tests: the library started on tests/fixtures/lots, the
// simulated reader of platform/readersim/profiles/lots.lec on "CPS1" (card
// slot) and "LEC1" (reader slot) of PAD 1, zones written out by hand, and
// what a caller of a multi-output service holds.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <korva/test_support.h>
#include <mscript.h>
#include <openssl/evp.h>

#include <cstdint>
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
inline Bytes blancs(size_t n) { return repete(' ', n); }

// A zone read back: its groups in order, each with its fields. Empty when the
// zone is malformed.
struct GroupeLu {
  uint16_t id = 0;
  std::vector<Bytes> champs;
};
inline bool lire_longueur(const Bytes& z, size_t& i, size_t fin, size_t& lg) {
  if (i >= fin) return false;
  const uint8_t b = z[i++];
  if (b <= 0x80) {
    lg = b;
    return true;
  }
  const size_t k = b - 0x80u;
  if (k > 4 || k > fin - i) return false;
  lg = 0;
  for (size_t j = 0; j < k; ++j) lg = lg << 8 | z[i++];
  return true;
}
inline std::vector<GroupeLu> lire_zone(const Bytes& z) {
  std::vector<GroupeLu> groupes;
  size_t i = 0, lg = 0;
  while (i < z.size()) {
    if (z.size() - i < 2) return {};
    GroupeLu g;
    g.id = static_cast<uint16_t>(z[i] << 8 | z[i + 1]);
    i += 2;
    if (!lire_longueur(z, i, z.size(), lg) || lg > z.size() - i) return {};
    const size_t fin = i + lg;
    while (i < fin) {
      size_t lc = 0;
      if (!lire_longueur(z, i, fin, lc) || lc > fin - i) return {};
      g.champs.emplace_back(z.begin() + static_cast<long>(i), z.begin() + static_cast<long>(i + lc));
      i += lc;
    }
    groupes.push_back(std::move(g));
  }
  return groupes;
}

// An invoice of `n` records: a record of kind 1 (whose bytes 10 to 17 the
// fixtures' key ciphers), then records of kind 2.
inline Bytes facture(size_t n, char marque) {
  Bytes f;
  for (size_t i = 0; i < n; ++i) {
    Bytes r = texte(std::string(1, i == 0 ? '1' : '2') + "FACTURE " + marque + " ENREGISTREMENT " + std::to_string(i));
    r.resize(128, ' ');
    f = f + r;
  }
  return f;
}

// The card-context segment a request carries when the manager holds none,
// and the one of the simulated reader's answers.
inline Bytes segment_defaut() { return hex("00 AF 30 00") + repete(0, 39); }
inline Bytes segment_lecteur() {
  return hex("01 0001 0E 3B0C000025010080810000020000") + repete(0, 18) + hex("1234567890 0002");
}

// What a caller of a multi-output service holds: slots poisoned so that a
// service that frees or reads what it did not give shows.
struct SortieMulti {
  static constexpr int kPlaces = 4;
  int16_t nb = kPlaces;
  unsigned char* blocs[kPlaces];
  uint32_t tailles[kPlaces];
  SortieMulti() {
    for (int i = 0; i < kPlaces; ++i) {
      blocs[i] = reinterpret_cast<unsigned char*>(0x1);
      tailles[i] = 77;
    }
  }
  Bytes octets() const {
    Bytes b;
    for (int i = 0; i < nb; ++i) b = b + Bytes(blocs[i], blocs[i] + tailles[i]);
    return b;
  }
  ~SortieMulti() {
    for (int i = 0; i < nb; ++i) NKL_LibererZoneMem(blocs[i]);
  }
};

// One input zone, as a caller passes it.
struct Entree {
  Bytes zone;
  void* tz[1];
  uint32_t tt[1];
  explicit Entree(Bytes z) : zone(std::move(z)) {
    tz[0] = zone.data();
    tt[0] = static_cast<uint32_t>(zone.size());
  }
};

class BancLots : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sim.pret());
    sim.Reset();
    sim.lecteur("CPS1", "LEC1", 1, 0);
    // The stand-in's own resource "ZRM" stands on the same reader.
    sim.SetChannel("ZRM", 1, 1, 0);
    sim.BillingShare("ZRM", "LEC1");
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
    NKL_TermLIB();
  }
  virtual void preparer() {}

 public:  // the tables of cases drive the bench
  Bytes requete(uint32_t i) const { return sim.requete(i); }
  uint32_t echanges() const { return sim.LogCount(); }
  // Calls of a manager function since the start-up.
  uint32_t appels(const char* f) { return sim.CallCount(f) - appelsInitiaux[f]; }
  // True when no session of `application` is open on the card slot and its
  // exclusivity can be had: what a series left behind shows there.
  bool lecteurLibre(const char* application) const { return sim.libre(application, "CPS1"); }
  // The next `fois` requests of a reader function answer an error report.
  void erreurLecteur(uint8_t fonction, uint8_t code, uint32_t sauter = 0, uint32_t fois = 1) {
    sim.BillingError("LEC1", fonction, 1, code, sauter, fois);
  }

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
