#pragma once
// What the invoice services' tests share: zones written as groups of fields,
// matrices of small blocks, rule tables with some tables' rows replaced, and
// the library started on the test installation.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <korva/test_support.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <commod.h>
#include <mscript.h>

#include "billsvc.h"
#include "installation.h"
#include "zdata.h"

namespace nkltest {

using korva::test::Bytes;

// The reader manager's and the portable reader's libraries stay mapped for
// the process: the library loads them by name at start-up.
inline const bool kBibliothequesGardees = [] {
  for (const char* nom : {"libtremoin.so", "libtremocl.so", "libqevapi.so"})
    korva::test::load_library(nom, RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE);
  return true;
}();

struct Groupe {
  uint16_t id;
  std::vector<std::string> champs;
};

inline Bytes zone(const std::vector<Groupe>& groupes) {
  Bytes z;
  for (const Groupe& g : groupes) {
    const Bytes b = korva::test::zone_group(g.id, g.champs);
    z.insert(z.end(), b.begin(), b.end());
  }
  return z;
}

// The groups of a zone (fields as text); an empty list for a malformed zone.
inline std::vector<Groupe> groupes(const uint8_t* d, size_t n) {
  std::vector<Groupe> l;
  auto longueur = [&](size_t& o, size_t fin, size_t& lg) {
    if (o >= fin) return false;
    const uint8_t b = d[o++];
    if (b <= 0x80) {
      lg = b;
      return true;
    }
    const unsigned k = b - 0x80u;
    if (k > 4 || fin - o < k) return false;
    lg = 0;
    for (unsigned i = 0; i < k; ++i) lg = (lg << 8) | d[o++];
    return true;
  };
  size_t o = 0;
  while (o < n) {
    if (n - o < 3) return {};
    Groupe g{static_cast<uint16_t>((d[o] << 8) | d[o + 1]), {}};
    o += 2;
    size_t lg = 0;
    if (!longueur(o, n, lg) || n - o < lg) return {};
    const size_t fin = o + lg;
    while (o < fin) {
      size_t c = 0;
      if (!longueur(o, fin, c) || fin - o < c) return {};
      g.champs.emplace_back(reinterpret_cast<const char*>(d + o), c);
      o += c;
    }
    l.push_back(g);
  }
  return l;
}
inline std::vector<Groupe> groupes(const Bytes& b) { return groupes(b.data(), b.size()); }

inline bool operator==(const Groupe& a, const Groupe& b) { return a.id == b.id && a.champs == b.champs; }
inline std::ostream& operator<<(std::ostream& os, const Groupe& g) {
  os << g.id << "{";
  for (size_t i = 0; i < g.champs.size(); ++i) os << (i ? "|" : "") << g.champs[i];
  return os << "}";
}

// A zone cut into blocks of `n` bytes (the last one shorter), as a matrix.
class Matrice {
 public:
  Matrice(const Bytes& octets, size_t n) {
    for (size_t o = 0; o < octets.size(); o += n)
      blocs_.emplace_back(octets.begin() + static_cast<long>(o),
                          octets.begin() + static_cast<long>(std::min(octets.size(), o + n)));
    for (Bytes& b : blocs_) {
      adresses_.push_back(b.data());
      tailles_.push_back(static_cast<uint32_t>(b.size()));
    }
  }
  nkl::T_MatriceZData matrice() { return {static_cast<int16_t>(blocs_.size()), adresses_.data(), tailles_.data()}; }
  Bytes octets() const {
    Bytes b;
    for (const Bytes& x : blocs_) b.insert(b.end(), x.begin(), x.end());
    return b;
  }

 private:
  std::vector<Bytes> blocs_;
  std::vector<unsigned char*> adresses_;
  std::vector<uint32_t> tailles_;
};

// The fixture source of the rule tables with the rows of some tables
// replaced (each value: the rows, one a line).
inline std::string avec_lignes(const std::string& source, const std::map<int, std::string>& lignes) {
  std::istringstream in(source);
  std::string ligne, sortie;
  bool remplacee = false;
  while (std::getline(in, ligne)) {
    if (ligne.rfind("table ", 0) == 0) {
      const int numero = std::stoi(ligne.substr(6));
      sortie += ligne + "\n";
      const auto it = lignes.find(numero);
      remplacee = it != lignes.end();
      if (remplacee) sortie += it->second + "\n";
      continue;
    }
    if (!remplacee) sortie += ligne + "\n";
  }
  return sortie;
}

// Every one of the common module's 100 zone slots is free (each taken is
// given back).
inline int zones_libres() {
  std::vector<uint16_t> prises;
  uint16_t z = 0;
  while (prises.size() < 200 && MC_usCreerZoneMemoire(1, 1, &z) == 0) prises.push_back(z);
  for (uint16_t p : prises) {
    uint8_t* b = nullptr;
    MC_pucLireBuffer(p, nullptr, &b);
    MC_usLibererZoneMemoire(p);
    MC_Liberer(b);
  }
  return static_cast<int>(prises.size());
}
// Script roots a started library holds between calls: its compiled scripts.
constexpr uint32_t kRacinesAuRepos = 24;

// A test with the library started on the installation (the rule tables made
// from the fixture source, changed by `lignes` when given).
class AvecBibliotheque : public testing::Test {
 protected:
  void demarrer(const std::map<int, std::string>& lignes = {}) {
    if (!lignes.empty()) {
      ASSERT_TRUE(inst_.fabriquer("tablebin.nkl", avec_lignes(inst_.source("tablebin.nkl"), lignes)));
    }
    ASSERT_EQ(NKL_InitLIB(), 0);
    demarree_ = true;
  }
  void TearDown() override {
    if (demarree_) {
      // Every zone and script root a service took was given back.
      EXPECT_EQ(zones_libres(), 100);
      EXPECT_EQ(SIM_MS_NombreRacines(), kRacinesAuRepos);
      EXPECT_EQ(NKL_TermLIB(), 0);
    }
  }
  Installation inst_;
  bool demarree_ = false;
};

}  // namespace nkltest
