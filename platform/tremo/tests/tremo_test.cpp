// The reader-manager stand-in as its other users see it: resource tables,
// sessions, exclusivities, contexts, and card profiles it refuses.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platsvc.h"
#include "tremo.h"

namespace {

class Tremo : public ::testing::Test {
 protected:
  void SetUp() override {
    SIM_PlatReset();
    SIM_TremoReset();
  }
};

TEST_F(Tremo, ResourceTables) {
  SIM_TremoAddResource("LECT2", 7);
  uint16_t n = 0;
  ASSERT_EQ(DonneNombreRessources(&n), 0);
  ASSERT_EQ(n, 2);
  uint8_t rows[2 * 26];
  uint16_t size = 26;
  EXPECT_EQ(DonneTableRessources(rows, &size), 0x0002);  // room for one row only
  size = sizeof rows;
  ASSERT_EQ(DonneTableRessources(rows, &size), 0);
  EXPECT_EQ(size, 2);
  EXPECT_STREQ(reinterpret_cast<char*>(rows + 26), "LECT2");
  EXPECT_EQ(rows[26 + 18], 7);
  uint8_t big[2 * 102];
  size = sizeof big;
  ASSERT_EQ(LitTableResources(big, &size), 0);
  EXPECT_STREQ(reinterpret_cast<char*>(big), "ZRM");
  EXPECT_STREQ(reinterpret_cast<char*>(big + 102 + 80), "LECT2");
}

TEST_F(Tremo, SessionsExclusivitiesAndContexts) {
  uint16_t a = 0, b = 0, h1 = 0, h2 = 0, h3 = 0;
  uint8_t fu = 0;
  ASSERT_EQ(OuvrirSession("A", "ZRM", &a, &fu), 0);
  EXPECT_EQ(OuvrirSession("A", "ZRM", &b, &fu), 0x0800);
  EXPECT_EQ(OuvrirSession("B", "NONE", &b, &fu), 0x2000);
  ASSERT_EQ(OuvrirSession("B", "ZRM", &b, &fu), 0);
  const std::string na = std::to_string(a) + ":3", nb = std::to_string(b) + ":3";
  ASSERT_EQ(DebutExclusivite(na.c_str(), nullptr, nullptr, &h1), 0);
  EXPECT_EQ(DebutExclusivite(nb.c_str(), nullptr, nullptr, &h2), 0x0004);
  ASSERT_EQ(DebutExclusivite(na.c_str(), nullptr, nullptr, &h3), 0);  // the holder nests
  uint16_t held = 0;
  EXPECT_EQ(FermerSession(a, &held), 0x0004);
  EXPECT_TRUE(held == h1 || held == h3);
  EXPECT_EQ(FinExclusivite(h1), 0);
  EXPECT_EQ(DebutExclusivite(nb.c_str(), nullptr, nullptr, &h2), 0x0004);
  EXPECT_EQ(FinExclusivite(h3), 0);
  EXPECT_EQ(DebutExclusivite(nb.c_str(), nullptr, nullptr, &h2), 0);
  EXPECT_EQ(FinExclusivite(h2), 0);
  EXPECT_EQ(FinExclusivite(h2), 0x1000);

  // Kind 1 per session, kind 2 shared by the sessions of the reader.
  uint8_t c[1076], r[1076];
  uint16_t len = sizeof r;
  EXPECT_EQ(LitContexte(1, a, r, &len), 0x0020);
  std::memset(c, 0x11, sizeof c);
  len = sizeof c;
  ASSERT_EQ(EcritContexte(2, a, c, &len), 0);
  len = sizeof r;
  ASSERT_EQ(LitContexte(2, b, r, &len), 0);
  EXPECT_EQ(r[1075], 0x11);
  len = sizeof r;
  EXPECT_EQ(LitContexte(1, b, r, &len), 0x0020);
  SIM_TremoSetNoContextStatus(0x8020);
  len = sizeof r;
  EXPECT_EQ(LitContexte(1, b, r, &len), 0x8020);
  len = sizeof r;
  EXPECT_EQ(LitContexte(1, 999, r, &len), 0x1000);
  EXPECT_EQ(FermerSession(a, &held), 0);
}

TEST_F(Tremo, BusyUntilAGivenTime) {
  uint16_t a = 0, h = 0;
  uint8_t fu = 0;
  ASSERT_EQ(OuvrirSession("A", "ZRM", &a, &fu), 0);
  const std::string na = std::to_string(a) + ":3";
  SIM_TremoBusy("ZRM", CAS_GETMILLISSECONDES() + 300);
  EXPECT_EQ(DebutExclusivite(na.c_str(), nullptr, nullptr, &h), 0x0004);
  CAS_SLEEP(300);
  EXPECT_EQ(DebutExclusivite(na.c_str(), nullptr, nullptr, &h), 0);
}

TEST_F(Tremo, MalformedProfilesAreRefused) {
  const char* bad[] = {
      "atr 3B\nef 3F00/2F00 : 01\n",                 // the master file must come first
      "df 3F00\n",                                   // no ATR
      "atr 3B\ndf 3F00\nef 3F00/2F00 : 0\n",         // odd number of hex digits
      "atr 3B\ndf 3F00\nef 3F00/2F00 : [79 01\n",    // unclosed element
      "atr 3B\ndf 3F00\nef 3F00/7F10/0001 : 01\n",  // no such folder
      "atr 3B\ndf 3F00\ncode 12\n",                  // code of 4 characters
      "atr 3B\ndf 3F00\nfrobnicate\n",               // unknown keyword
      "atr 3B\ndf 3F00\nef 3F00/2F0 : 01\n",         // identifier of 4 digits
      "include no-such-file.card\n",
  };
  for (const char* text : bad) EXPECT_EQ(SIM_TremoInsertCardText("ZRM", text, 0), 2) << text;
  EXPECT_EQ(SIM_TremoInsertCardText("ZRM", "atr 3B\ndf 3F00\nef 3F00/2F00 : [79 \"A\" [4F 01]]\n", 0), 0);
}

}  // namespace
