#pragma once
// The library started with the simulated reader of the billing tests behind
// the reader-manager stand-in: "CPS1" (the professional card's slot) and
// "LEC1" (the reader's) on PAD 1, and the expected bytes of what the reader
// sees and sends back.
#include <openssl/evp.h>

#include <string>

#include "b2.h"
#include "banc_factures.h"
#include "factures.h"
#include "simulateur.h"

namespace nkltest {

inline Bytes octets(const std::string& s) { return Bytes(s.begin(), s.end()); }
inline std::string texte(const Bytes& b) { return std::string(b.begin(), b.end()); }
using korva::test::operator+;

// Card-context segment of a request while the manager holds no context, and
// the one the simulated reader sends back (its profile).
inline const Bytes kContexteDefaut = korva::test::hex("00 AF 30 00") + Bytes(39, 0);
inline const Bytes kCode1234 = octets("1234        ");

// The physician's invoice records as the building fills them in mode '0'
// (masked and unmasked again: the marker stays).
inline std::vector<std::string> b2_medecin(char marqueSecurisation = 'N') {
  return {
      enregistrement('2', 'A',
                     {{1, "000004217"},
                      {10, "240115"},
                      {16, "AB1234567"},
                      {25, "01"},
                      {27, "1"},
                      {36, "10"},
                      {67, "V24.01"},
                      {73, "DUPONT JEAN"},
                      {98, "F000000"}}),
      enregistrement('2', 'B', {{1, "1850578006084"}, {14, "MARTIN PAUL"}, {36, "850517"}}),
      enregistrement('4', 'A', {{1, "240115C    000100002500"}, {100, "000004217"}, {118, "01"}}),
      enregistrement('4', 'B', {{36, "01"}, {40, "K   001000240115"}, {56, "DEP 000350240115"}, {120, "01"}}),
      enregistrement('4', 'A', {{1, "240116V    000100003000"}, {100, "000004217"}, {118, "02"}}),
      enregistrement('4', 'B', {{36, "01"}, {40, "K   000500240116"}, {120, "02"}}),
      enregistrement('4', 'M', {{1, "MN"}}),
      enregistrement('5', 'A', {{1, "00000735002"}, {38, std::string(1, marqueSecurisation) + "000"}, {94, "1"}}),
  };
}

class AvecLecteur : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sim.pret());
    sim.Reset();
    sim.lecteur("CPS1", "LEC1", 1, 0);
  }
  void demarrer(const std::map<int, std::string>& lignes = {}) {
    if (!lignes.empty()) {
      ASSERT_TRUE(inst.fabriquer("tablebin.nkl", avec_lignes(inst.source("tablebin.nkl"), lignes)));
    }
    ASSERT_EQ(NKL_InitLIB(), 0);
    demarree = true;
    sim.LogClear();
  }
  void TearDown() override {
    if (demarree) {
      EXPECT_EQ(zones_libres(), 100);
      EXPECT_EQ(SIM_MS_NombreRacines(), kRacinesAuRepos);
      EXPECT_EQ(NKL_TermLIB(), 0);
    }
  }
  // The requests of the log whose third byte names a reader function.
  std::vector<Bytes> requetes(uint8_t fonction) const {
    std::vector<Bytes> l;
    for (uint32_t i = 0; i < sim.LogCount(); ++i) {
      const Bytes r = sim.requete(i);
      if (r.size() > 2 && r[0] == 3 && r[2] == fonction) l.push_back(r);
    }
    return l;
  }
  Installation inst;
  Simulateur sim;
  bool demarree = false;
};

}  // namespace nkltest
