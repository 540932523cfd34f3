// The console in a terminal against the simulated reader: screens, menus,
// scenarios, the test of services and the logs saved when quitting.
#include "console_harness.h"

namespace {

using cptest::Console;
using cptest::Options;

const std::string kProfiles = KORVA_PROFILES;
const std::string kFixtures = KORVA_FIXTURES;

TEST(Console, StartsOnTheCardPicture) {
  Console c({"card " + kProfiles + "/zrm-rev1.card\n"});
  ASSERT_TRUE(c.WaitFor("IDENTIFICATION DU PORTEUR"));
  std::cout << c.Screen();
}

}  // namespace
