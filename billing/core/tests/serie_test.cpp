// A billing reader exchange over the serial route: the reader-manager stand-in
// sends the reader's messages through the serial protocol plug-in (loaded by
// name, as the manager's server does) to the serial reader simulator on a
// pseudo-terminal, where the simulated reader with its billing side answers.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "base_installee.h"
#include "billsvc.h"
#include "chiffrement.h"
#include "installation.h"
#include "simulateur.h"

namespace nkl {
namespace {

const bool kGarde = [] {
  korva::test::load_library("libqevapi.so", RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE);
  return true;
}();

TEST(RouteSerie, ReaderExchangesOverTheSerialLink) {
  nkltest::Installation inst;
  nkltest::Simulateur sim;
  ASSERT_TRUE(sim.pret());
  const auto router = sim.f<int (*)(const char*, uint8_t, const char*)>("SIM_TremoRouteSerie");
  const auto messages = sim.f<uint32_t (*)(const char*)>("SIM_TremoRouteSerieMessages");
  ASSERT_TRUE(router && messages);
  // The plug-in of the tests reads its "io_comm.ini" in the current directory.
  const auto ancien = std::filesystem::current_path();
  std::filesystem::current_path(inst.racine());
  sim.Reset();
  sim.lecteur("CPS1", "LEC1", 1, 0);
  ASSERT_EQ(router("LEC1", 1, inst.racine().c_str()), 0);
  EXPECT_EQ(router("LEC1", 1, inst.racine().c_str()), 2);
  ASSERT_EQ(NKL_InitLIB(), 0);

  // The reader's configuration and state (functions 13 and 43), converted
  // and recorded as the reader's components.
  std::string triples;
  ASSERT_EQ(usSPDonneArticleConfiguration("LEC1", true, triples), 0);
  EXPECT_EQ(triples.substr(0, 10), std::string("\x28\x08SIM00001", 10));
  EXPECT_EQ(messages("LEC1"), 2u);

  // A ciphering over the same line: one last part, the bytes back ciphered.
  std::string f(3 * 128, '.');
  f[0] = '2';
  f[35] = 'A';
  f.replace(10, 5, "ABCDE");
  std::vector<uint8_t> facture(f.begin(), f.end());
  std::array<uint8_t, 4> valeur{};
  uint8_t chiffree = 1;
  ASSERT_EQ(usCHIFFacture("LEC1", '3', facture, 1, 0, valeur, chiffree), 0);
  EXPECT_EQ(messages("LEC1"), 3u);
  EXPECT_EQ(facture[10], 'A' ^ 0x5A);

  EXPECT_EQ(NKL_TermLIB(), 0);
  sim.Reset();
  std::filesystem::current_path(ancien);
}

}  // namespace
}  // namespace nkl
