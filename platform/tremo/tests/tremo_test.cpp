// The reader-manager stand-in as its other users see it: resource tables,
// sessions, exclusivities, contexts, and card profiles it refuses.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platsvc.h"
#include "tremo.h"

namespace {

// Every test starts from a reset platform and a reader manager holding only "ZRM" with an empty
// slot, so no session, context or injected status carries over from one test to the next.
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
  // The size goes in as bytes and comes back as a number of rows: 26 bytes hold one row where two
  // are needed, while the full 52 succeed and return 2.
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
  // Rows of this table take 102 bytes. The second row's name is read 80 bytes into it, at byte
  // 182, whereas the first row's was read at its very start.
  EXPECT_STREQ(reinterpret_cast<char*>(big + 102 + 80), "LECT2");
}

TEST_F(Tremo, SessionsExclusivitiesAndContexts) {
  uint16_t a = 0, b = 0, h1 = 0, h2 = 0, h3 = 0;
  uint8_t fu = 0;
  ASSERT_EQ(OuvrirSession("A", "ZRM", &a, &fu), 0);
  // The same application name on the same resource is refused, while another name opens its own
  // session on it below.
  EXPECT_EQ(OuvrirSession("A", "ZRM", &b, &fu), 0x0800);
  EXPECT_EQ(OuvrirSession("B", "NONE", &b, &fu), 0x2000);
  ASSERT_EQ(OuvrirSession("B", "ZRM", &b, &fu), 0);
  // An exclusivity is requested with a text made of the session number and ":3", for example "1:3"
  // for session 1.
  const std::string na = std::to_string(a) + ":3", nb = std::to_string(b) + ":3";
  ASSERT_EQ(DebutExclusivite(na.c_str(), nullptr, nullptr, &h1), 0);
  EXPECT_EQ(DebutExclusivite(nb.c_str(), nullptr, nullptr, &h2), 0x0004);
  ASSERT_EQ(DebutExclusivite(na.c_str(), nullptr, nullptr, &h3), 0);  // the holder nests
  uint16_t held = 0;
  // A session that still holds an exclusivity cannot be closed. The call reports one of the open
  // handles, and the test accepts either since both are still held.
  EXPECT_EQ(FermerSession(a, &held), 0x0004);
  EXPECT_TRUE(held == h1 || held == h3);
  EXPECT_EQ(FinExclusivite(h1), 0);
  // Ending h1 is not enough: the nested h3 still keeps the other session out until it is ended
  // too.
  EXPECT_EQ(DebutExclusivite(nb.c_str(), nullptr, nullptr, &h2), 0x0004);
  EXPECT_EQ(FinExclusivite(h3), 0);
  EXPECT_EQ(DebutExclusivite(nb.c_str(), nullptr, nullptr, &h2), 0);
  EXPECT_EQ(FinExclusivite(h2), 0);
  EXPECT_EQ(FinExclusivite(h2), 0x1000);

  // Kind 1 per session, kind 2 shared by the sessions of the reader.
  uint8_t c[1076], r[1076];
  // The length is passed by address and set again before each call, so no call depends on what the
  // previous one left in it.
  uint16_t len = sizeof r;
  EXPECT_EQ(LitContexte(1, a, r, &len), 0x0020);
  std::memset(c, 0x11, sizeof c);
  len = sizeof c;
  ASSERT_EQ(EcritContexte(2, a, c, &len), 0);
  len = sizeof r;
  ASSERT_EQ(LitContexte(2, b, r, &len), 0);
  // The last of the 1076 bytes shows that the whole context, written through session a, reached
  // session b.
  EXPECT_EQ(r[1075], 0x11);
  len = sizeof r;
  // The kind 2 context just written does not show up as kind 1.
  EXPECT_EQ(LitContexte(1, b, r, &len), 0x0020);
  SIM_TremoSetNoContextStatus(0x8020);
  len = sizeof r;
  EXPECT_EQ(LitContexte(1, b, r, &len), 0x8020);
  len = sizeof r;
  // The replaced status covers only a context that is absent; an unknown session keeps its own
  // answer.
  EXPECT_EQ(LitContexte(1, 999, r, &len), 0x1000);
  // Closing works now because h1 and h3 have both been ended.
  EXPECT_EQ(FermerSession(a, &held), 0);
}

TEST_F(Tremo, BusyUntilAGivenTime) {
  uint16_t a = 0, h = 0;
  uint8_t fu = 0;
  ASSERT_EQ(OuvrirSession("A", "ZRM", &a, &fu), 0);
  const std::string na = std::to_string(a) + ":3";
  SIM_TremoBusy("ZRM", CAS_GETMILLISSECONDES() + 300);
  EXPECT_EQ(DebutExclusivite(na.c_str(), nullptr, nullptr, &h), 0x0004);
  // Sleeps for the full busy period, so the clock has reached the limit when the second request is
  // made.
  CAS_SLEEP(300);
  EXPECT_EQ(DebutExclusivite(na.c_str(), nullptr, nullptr, &h), 0);
}

TEST_F(Tremo, MalformedProfilesAreRefused) {
  const char* bad[] = {
      "atr 3B\nef 3F00/2F00 : 01\n",                // the master file must come first
      "df 3F00\n",                                  // no ATR
      "atr 3B\ndf 3F00\nef 3F00/2F00 : 0\n",        // odd number of hex digits
      "atr 3B\ndf 3F00\nef 3F00/2F00 : [79 01\n",   // unclosed element
      "atr 3B\ndf 3F00\nef 3F00/7F10/0001 : 01\n",  // no such folder
      "atr 3B\ndf 3F00\ncode 12\n",                 // code of 4 characters
      "atr 3B\ndf 3F00\nfrobnicate\n",              // unknown keyword
      "atr 3B\ndf 3F00\nef 3F00/2F0 : 01\n",        // identifier of 4 digits
      "include no-such-file.card\n",
  };
  for (const char* text : bad) EXPECT_EQ(SIM_TremoInsertCardText("ZRM", text, 0), 2) << text;
  // A well-formed profile, with text and a nested element, is accepted at the end, which shows
  // that the refusals above come from the defects and not from the resource or the call.
  EXPECT_EQ(SIM_TremoInsertCardText("ZRM", "atr 3B\ndf 3F00\nef 3F00/2F00 : [79 \"A\" [4F 01]]\n", 0), 0);
}

// A card command through the stand-in: the reader's answer (status,
// presence, counter, then the card's answer).
std::vector<uint8_t> exchange(uint16_t session, std::vector<uint8_t> msg) {
  // 600 bytes leave room for the longest answer used here: 3 leading bytes, 256 data bytes and 2
  // status bytes, 261 in all.
  std::vector<uint8_t> answer(600);
  uint32_t msg_len = static_cast<uint32_t>(msg.size()), len = static_cast<uint32_t>(answer.size());
  EXPECT_EQ(Echange(session, 1, msg.data(), &msg_len, answer.data(), &len), 0);
  answer.resize(len);
  return answer;
}

TEST_F(Tremo, CardAnswersFromAStreamAndRecordsItsOwn) {
  ASSERT_EQ(SIM_TremoInsertCardText("ZRM", "atr 3B\ndf 3F00\n", 0), 0);
  uint16_t s = 0;
  uint8_t fu = 0;
  ASSERT_EQ(OuvrirSession("A", "ZRM", &s, &fu), 0);
  const std::vector<uint8_t> on = exchange(s, {0x00, 0x01, 0x14, 0x00});
  ASSERT_GE(on.size(), 3u);
  // The counter from this first answer is reused in each later message. This exchange adds nothing
  // to the card's record, which holds only the two answers that follow.
  const uint8_t ctr = on[2];
  const std::vector<uint8_t> select{0x00, 0x01, 0x00, ctr, 0xA0, 0xA4, 0x00, 0x00, 0x02, 0x3F, 0x00};
  const std::vector<uint8_t> get20{0x00, 0x01, 0x01, ctr, 0xA0, 0xC0, 0x00, 0x00, 0x14};
  // Drops the three leading bytes. A shorter answer is returned as it is, so that it fails the
  // comparison instead of being read past its end.
  auto card = [](std::vector<uint8_t> a) { return a.size() >= 3 ? std::vector<uint8_t>(a.begin() + 3, a.end()) : a; };

  // The card's own answers, recorded in the stream's format.
  const std::vector<uint8_t> sel = card(exchange(s, select)), got = card(exchange(s, get20));
  ASSERT_EQ(sel, (std::vector<uint8_t>{0x9F, 0x14}));
  // 9F 14 announces 20 bytes (hex 14), and the two status bytes bring the answer to 22.
  ASSERT_EQ(got.size(), 22u);
  // A call with no buffer and a capacity of 0 only returns the length, which sizes the vector for
  // the second call.
  std::vector<uint8_t> given(SIM_TremoCardAnswersGiven("ZRM", nullptr, 0));
  SIM_TremoCardAnswersGiven("ZRM", given.data(), static_cast<uint32_t>(given.size()));
  // The first record has length 0 and just the status 9F 14; the second has length 14, then 20
  // data bytes and their status.
  std::vector<uint8_t> want{0x00, 0x9F, 0x14, 0x14};
  want.insert(want.end(), got.begin(), got.end());
  EXPECT_EQ(given, want);

  // Answered again from the record, then records of 255 and 256 data bytes,
  // one cut short: 6F 00 from there on, whatever the command.
  std::vector<uint8_t> stream = given;
  // FF 00 gives 255 + 0 data bytes; the FF 01 further down gives 255 + 1 = 256.
  stream.insert(stream.end(), {0xFF, 0x00});
  stream.insert(stream.end(), 255, 0x5A);
  stream.insert(stream.end(), {0x90, 0x00, 0xFF, 0x01});
  stream.insert(stream.end(), 256, 0xA5);
  // 61 10 ends the 256-byte record. The last one promises 3 data bytes and a status, but only
  // three bytes follow its length.
  stream.insert(stream.end(), {0x61, 0x10, 0x03, 0x01, 0x02, 0x90});
  ASSERT_EQ(SIM_TremoCardAnswerStream("ZRM", stream.data(), static_cast<uint32_t>(stream.size())), 0);
  // The commands are sent in the opposite order to the recording, so matching answers show that
  // the stream ignores what is asked.
  EXPECT_EQ(card(exchange(s, get20)), sel);
  EXPECT_EQ(card(exchange(s, select)), got);
  std::vector<uint8_t> a255(255, 0x5A), a256(256, 0xA5);
  a255.insert(a255.end(), {0x90, 0x00});
  a256.insert(a256.end(), {0x61, 0x10});
  EXPECT_EQ(card(exchange(s, select)), a255);
  EXPECT_EQ(card(exchange(s, select)), a256);
  EXPECT_EQ(card(exchange(s, get20)), (std::vector<uint8_t>{0x6F, 0x00}));
  EXPECT_EQ(card(exchange(s, select)), (std::vector<uint8_t>{0x6F, 0x00}));
  EXPECT_EQ(SIM_TremoCardAnswerStream("NONE", stream.data(), 1), 1);
}

}  // namespace
