// The frame shared by the operations: status mapping, status record, memory
// and exclusivity failures, context check and write-back; the reader and card
// command layers against scripted reader answers; reader, card and manager
// failures inside an operation.
#include <algorithm>

#include "card_support.h"

using namespace cardtest;

namespace {

// The version block sits in the library's data: its comment, its version
// and its product name, as the workstation description names it.
TEST(StatusMapping, VersionBlockInTheLibraryData) {
  // dladdr finds the image that holds the function's address, so the text search runs on the
  // library the test is really bound to and no path has to be configured.
  Dl_info info{};
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&ZRM(ZRM_OuvertureSession)), &info), 0);
  const std::string image = korva::test::read_text(info.dli_fname);
  // std::string::find does not stop at zero bytes, so a text that lies after binary data in the
  // image is still found.
  for (const char* text : {"##[Comments    Services de la carte professionnelle ZRM ", "##[ProductVersion  05.03",
                           "##[ProductName CARDSVC"})
    EXPECT_NE(image.find(text), std::string::npos) << text;
}

// Words are matched as whole values, not bit by bit: 0x0002 alone gives 14, but 0x0003 falls
// through to the general 16. The top bit gives 128 for 0x8000, 0x8001, 0x8014 and 0xFFFF, with
// 0x8020 as the exception, which gives 16 like 0x0020.
TEST(StatusMapping, ReaderManagerWords) {
  const std::pair<uint16_t, uint16_t> table[] = {
      {0x0000, 0},  {0x1000, 3},   {0x0800, 4},   {0x2000, 2},   {0x0004, 13},  {0x0040, 6},
      {0x0080, 6},  {0x0200, 6},   {0x0100, 5},   {0x0400, 5},   {0x0002, 14},  {0x0010, 16},
      {0x4000, 16}, {0x0020, 16},  {0x8020, 16},  {0x0008, 16},  {0x0001, 16},  {0x7FFF, 16},
      {0x0003, 16}, {0x8001, 128}, {0x8014, 128}, {0xFFFF, 128}, {0x8000, 128},
  };
  for (auto [word, code] : table) EXPECT_EQ(ZRM(CMD_GestionStatus)(word), code) << std::hex << word;
}

// Only the two low bits of the presence byte count: 7 acts as 3 and answers 3. With 3 the rest of
// the state survives (0x3F37 stays 0x3F37); with 0, 1 or 2 the state becomes just that value, so
// what was known of the codes is lost once the card is gone or unpowered.
TEST(StatusMapping, MajEtatKeepsCodeBitsOnlyWhilePoweredAndPresent) {
  const struct {
    uint16_t before;
    uint8_t presence;
    uint16_t after, answer;
  } table[] = {{0x3F37, 3, 0x3F37, 3}, {0x3F37, 1, 0x0001, 1}, {0x3F37, 0, 0x0000, 0},
               {0x0000, 3, 0x0003, 3}, {0x3F37, 7, 0x3F37, 3}, {0x3F37, 2, 0x0002, 2}};
  for (const auto& t : table) {
    uint16_t e = t.before;
    EXPECT_EQ(ZRM(MajEtat)(&e, t.presence), t.answer);
    EXPECT_EQ(e, t.after);
  }
}

class Frame : public CardTest {};

TEST_F(Frame, NullRecordWritesNothingAndNullOutputFillsTheRecord) {
  uint16_t s = ready();
  char rec[39];
  // The fill value and the 0x5555 below are markers: if they are still there after the call,
  // neither the output nor the state was written.
  std::memset(rec, 'z', sizeof rec);
  etat = 0x5555;
  EXPECT_EQ(ZRM(ZRM_InformationsCarte)(s, rec, nullptr, &etat), 15);
  EXPECT_EQ(etat, 0x5555);
  EXPECT_EQ(rec[0], 'z');
  // Every field starts at 1, so the zeros expected below must have been written by the refused
  // call and cannot be left over.
  st = StatusService{1, 1, 1, 1, 1, 1, 1, 1};
  EXPECT_EQ(ZRM(ZRM_InformationsCarte)(s, nullptr, &st, &etat), 15);
  EXPECT_EQ(st.usVersionAPIs, 0x0503);
  EXPECT_EQ(st.usVersionAPI, 1);
  EXPECT_EQ(st.usNumeroAPI, 7);
  EXPECT_EQ(st.usStatusInterne, 10);
  EXPECT_EQ(st.usStatusGestionnaire + st.usStatusAPI + st.usStatusLecteur + st.usStatusCarte, 0);
  uint16_t fu16 = 0;
  EXPECT_EQ(ZRM(ZRM_OuvertureSession)("ZRM", "X", nullptr, &fu16, nullptr), 15);
  EXPECT_EQ(ZRM(ZRM_InformationPoste)(0, nullptr, nullptr, nullptr), 15);
}

// Every allocation of an operation failing in turn: 14 (or the command
// layer's 14), nothing left allocated, the reader released.
TEST_F(Frame, EachAllocationFailureAnswers14AndReleasesTheReader) {
  uint16_t s = ready();
  // A first run that succeeds measures how many allocations the operation makes. The loop then
  // fails number 1, 2 and so on up to that count, so it follows by itself when the operation
  // allocates more or less.
  uint32_t before = SIM_PlatAllocCount();
  char rec[172];
  ASSERT_EQ(ZRM(ZRM_InformationsPorteur)(s, rec, &st, &etat), 0);
  const uint32_t allocations = SIM_PlatAllocCount() - before;
  ASSERT_GT(allocations, 10u);
  for (uint32_t n = 1; n <= allocations; ++n) {
    SIM_PlatFailAlloc(n);
    uint16_t r = ZRM(ZRM_InformationsPorteur)(s, rec, &st, &etat);
    // The injection is switched off before anything else runs; otherwise the control call below
    // could fail for the injected reason and say nothing about the state left behind.
    SIM_PlatFailAlloc(0);
    EXPECT_TRUE(r == 14) << "allocation " << n << " gave " << r;
    // The next operation finds the reader free and the contexts sound.
    EXPECT_EQ(ZRM(ZRM_InformationsPorteur)(s, rec, &st, &etat), 0) << "after allocation " << n;
  }
}

TEST_F(Frame, FailedReleaseInTheCommandLayersAnswers16) {
  uint16_t s = ready();
  uint16_t cpt = 0, g = 0, l = 0, sw = 0, len = 0;
  uint8_t c[1076];
  // The command layer is called directly here, without the operation that would load the contexts,
  // so the test fetches the card counter itself from byte 20 of the resource context.
  ASSERT_EQ(SIM_TremoGetContext(2, s, c), 0);
  cpt = c[20];
  etat = 3;
  // Armed just before the call so that the first release inside the command layer is the one that
  // fails.
  SIM_PlatFailFree(1);
  EXPECT_EQ(ZRM(APDU_ZRM_Select)(s, 1, 0x3F00, &len, &etat, &cpt, &g, &l, &sw), 16);
  SIM_PlatFailFree(0);
}

TEST_F(Frame, FailedEndOfExclusivityReplacesTheResult) {
  // The status of the closing call goes through the same mapping as any manager word: 0x0200 gives
  // 6 and 0x1000 gives 3. The internal step belongs to each operation, so the same failing call is
  // reported as 60 by one and 110 by the other.
  uint16_t s = ready();
  SIM_TremoInjectStatus("FinExclusivite", 0x0200, 0, 1);
  EXPECT_EQ(ZRM(ZRM_PresCodePorteur)(s, "1234", &st, &etat), 6);
  EXPECT_EQ(st.usStatusInterne, 60);
  EXPECT_EQ(st.usStatusGestionnaire, 0x0200);
  char rec[39];
  SIM_TremoInjectStatus("FinExclusivite", 0x1000, 0, 1);
  EXPECT_EQ(ZRM(ZRM_InformationsCarte)(s, rec, &st, &etat), 3);
  EXPECT_EQ(st.usStatusInterne, 110);
}

TEST_F(Frame, ContextCheck) {
  uint16_t s = ready();
  uint8_t res[1076], ses[1076];
  ASSERT_EQ(SIM_TremoGetContext(2, s, res), 0);
  ASSERT_EQ(SIM_TremoGetContext(1, s, ses), 0);
  // Each case edits copies of the resource context (kind 2) and the session context (kind 1). The
  // bytes used are 18 for the state, 20 for the counter, 22 for the ATR length, 76 in the issuer,
  // and 81 and 82 for the type, high byte first.
  struct Case {
    const char* what;
    void (*change)(uint8_t* res, uint8_t* ses);
    uint16_t mode, result;
  };
  // Mode 1 adds the issuer and type checks to those of mode 0: type 3 gives 9 in mode 1 and passes
  // in mode 0. Signature, counter, state and ATR length are already checked in mode 0.
  const Case cases[] = {
      {"as stored", [](uint8_t*, uint8_t*) {}, 1, 0},
      {"counters differ", [](uint8_t* r, uint8_t*) { r[20] ^= 1; }, 0, 1},
      {"session knew more", [](uint8_t* r, uint8_t*) { r[18] &= ~4; }, 0, 0},
      {"session state above", [](uint8_t*, uint8_t* s) { s[18] |= 4; }, 0, 1},
      {"foreign signature", [](uint8_t* r, uint8_t*) { r[3] = 'X'; }, 0, 1},
      {"ATR length beyond its area", [](uint8_t* r, uint8_t*) { r[22] = 51; }, 0, 1},
      {"no card, powered bit set",
       [](uint8_t* r, uint8_t* s) {
         // State 2 has the powered bit without the presence bit, and the missing card wins: 8, not
         // 7. The session state is set to 0 so that it cannot exceed the resource's and bring the
         // answer 1 first.
         r[18] = 2;
         s[18] = 0;
       },
       0, 8},
      {"not powered",
       [](uint8_t* r, uint8_t* s) {
         // State 1 is a card present but not powered. The session state is 0 for the same reason
         // as in the case above.
         r[18] = 1;
         s[18] = 0;
       },
       0, 7},
      {"type 3", [](uint8_t* r, uint8_t*) { r[82] = 3; }, 1, 9},
      {"type 3 in mode 0", [](uint8_t* r, uint8_t*) { r[82] = 3; }, 0, 0},
      {"type 16",
       [](uint8_t* r, uint8_t*) {
         r[81] = 0;
         r[82] = 16;
       },
       1, 9},
      {"foreign issuer before type",
       [](uint8_t* r, uint8_t*) {
         // Both issuer and type are wrong here, and the answer 12 instead of 9 fixes the order of
         // the two checks.
         r[76] = 0x99;
         r[82] = 3;
       },
       1, 12},
  };
  // Each round starts from fresh copies and stores both contexts again, so an edit from one case
  // never reaches the next.
  for (const Case& c : cases) {
    uint8_t r[1076], se[1076], buf[1076];
    std::copy(res, res + 1076, r);
    std::copy(ses, ses + 1076, se);
    c.change(r, se);
    SIM_TremoPutContext(2, s, r);
    SIM_TremoPutContext(1, s, se);
    uint16_t status = 0, e = 0;
    EXPECT_EQ(ZRM(GestionContexte)(s, buf, c.mode, &status, &e), c.result) << c.what;
  }
  // A missing resource context answers 1, although the general mapping turns 0x0020 and 0x8020
  // into 16. The check must therefore treat these two words itself, before the mapping.
  SIM_TremoDropContext(2, s);
  uint16_t status = 0, e = 0;
  uint8_t buf[1076];
  EXPECT_EQ(ZRM(GestionContexte)(s, buf, 0, &status, &e), 1);
  EXPECT_EQ(status, 0x0020);
  SIM_TremoSetNoContextStatus(0x8020);
  EXPECT_EQ(ZRM(GestionContexte)(s, buf, 0, &status, &e), 1);
  char rec[39];
  EXPECT_EQ(ZRM(ZRM_InformationsCarte)(s, rec, &st, &etat), 1);
}

TEST_F(Frame, WriteBackWritesTheResourceFirst) {
  uint16_t s = ready();
  uint8_t c[1076], before1[1076], after1[1076];
  ASSERT_EQ(SIM_TremoGetContext(2, s, c), 0);
  ASSERT_EQ(SIM_TremoGetContext(1, s, before1), 0);
  uint16_t status = 0, result = 0;
  // With no call skipped, the failure hits the first write. The session context must then be byte
  // for byte what it was, which shows both that the resource is written first and that its failure
  // stops the sequence.
  SIM_TremoInjectStatus("EcritContexte", 0x0400, 0, 1);
  EXPECT_EQ(ZRM(MajContextes)(s, c, &status, 0x0503, 77, 0x3F33, 5, 6, &result), 5);
  EXPECT_EQ(status, 0x0400);
  ASSERT_EQ(SIM_TremoGetContext(1, s, after1), 0);
  EXPECT_EQ(std::memcmp(before1, after1, 1076), 0) << "session context written after a failed resource write";
  // Result 8: the session context gets no ATR and the session counter.
  result = 8;
  EXPECT_EQ(ZRM(MajContextes)(s, c, &status, 0x0503, 77, 0, 5, 6, &result), 8);
  uint8_t r[1076];
  SIM_TremoGetContext(2, s, r);
  SIM_TremoGetContext(1, s, after1);
  // Of the two counters passed, 6 goes to the resource and 5 to the session. Contexts that differ
  // in this way are what GestionContexte answers with 1, so this session has to be refused at its
  // next check.
  EXPECT_EQ(r[20], 6);
  EXPECT_EQ(r[22], 14);
  EXPECT_EQ(after1[20], 5);
  EXPECT_EQ(after1[22], 0);
  EXPECT_EQ(r[14], 77);
}

// ---- reader commands against scripted answers ----

class Commands : public CardTest {
 public:
  // The base set-up has to come first, since the session is opened on what it prepares. If the
  // session cannot be opened, the fatal assertion keeps the test body from running.
  void SetUp() override {
    CardTest::SetUp();
    uint8_t fu = 0;
    ASSERT_EQ(OuvrirSession("RAW", "ZRM", &s, &fu), 0);
  }
  // Scripted replies are laid out as reader status, card state, low byte of the card counter, then
  // the card's data. Replies queued one after another are used in that order.
  void answer(Bytes b) { SIM_TremoInjectAnswer(0, b.data(), static_cast<uint32_t>(b.size())); }
  uint16_t s = 0, cpt = 0, g = 0, l = 0, sw = 0;
};

TEST_F(Commands, ReaderCommandTable) {
  struct Case {
    const char* what;
    Bytes reply;
    // A plain function pointer, so the lambdas below cannot capture; they reach the session, state
    // and counter through the fixture passed to them.
    uint16_t (*run)(Commands&);
    uint16_t result, etat_after;
  };
  auto presence = [](Commands& t) { return ZRM(CMD_TestPresenceCarte)(t.s, 1, &t.etat, &t.cpt, &t.g, &t.l); };
  auto removal = [](Commands& t) { return ZRM(CMD_RetraitCarte)(t.s, 1, 0, &t.etat, &t.cpt, &t.g, &t.l); };
  auto clock = [](Commands& t) { return ZRM(CMD_ConfigFreqCarte)(t.s, 1, 2, &t.etat, &t.cpt, &t.g, &t.l); };
  auto reset = [](Commands& t) { return ZRM(CMD_ResetPeriph)(t.s, &t.g, &t.l); };
  auto selftest = [](Commands& t) {
    // The 27 bytes of a full self-test reply less the status byte.
    uint8_t out[26];
    return ZRM(CMD_AutotestLecteur)(t.s, out, &t.g, &t.l);
  };
  auto power = [](Commands& t) {
    uint16_t len = 20;
    uint8_t a[20];
    return ZRM(CMD_TensionCarte)(t.s, 1, &t.etat, &t.cpt, &len, a, &t.g, &t.l);
  };
  Bytes self27(27, 0), self27bad(27, 0);
  // A non-zero status is only a refusal when it stands alone: {5} gives 12, while the same 5 at
  // the head of 27 bytes contradicts the length and gives 6.
  self27bad[0] = 5;
  // Status and length are judged together. For a presence test {5} is a refusal, 12, but {5, 3, 9}
  // is malformed, 6. A reply that is too short is not used at all: the removal answered {0, 0}
  // leaves the state at 0x3F37 although its second byte says no card. Removal status 18 counts as
  // success and the card stays in the state.
  const Case cases[] = {
      {"presence: powered", {0, 3, 9}, presence, 0, 0x3F37},
      {"presence: not powered", {0, 1, 9}, presence, 7, 1},
      {"presence: no card", {0, 0, 9}, presence, 8, 0},
      {"presence: refusal", {5}, presence, 12, 0x3F37},
      {"presence: long refusal", {5, 3, 9}, presence, 6, 0x3F37},
      {"presence: short", {0, 3}, presence, 6, 0x3F37},
      {"removal: done", {0, 0, 9}, removal, 0, 0},
      {"removal: pending", {18, 3, 9}, removal, 0, 0x3F37},
      {"removal: refusal", {4}, removal, 12, 0x3F37},
      {"removal: short", {0, 0}, removal, 6, 0x3F37},
      {"clock: done", {0, 3, 9}, clock, 0, 0x3F37},
      {"clock: 20", {20, 3, 9}, clock, 12, 0x3F37},
      {"clock: status 2 short", {2, 3}, clock, 12, 0x3F37},
      {"reset: done", {0}, reset, 0, 0x3F37},
      {"reset: refused", {7}, reset, 12, 0x3F37},
      {"self-test: done", self27, selftest, 0, 0x3F37},
      {"self-test: 27 bytes not 0", self27bad, selftest, 6, 0x3F37},
      {"self-test: 1 byte not 0", {5}, selftest, 12, 0x3F37},
      {"self-test: 1 byte 0", {0}, selftest, 6, 0x3F37},
      {"power: ATR", {0, 3, 9, 0x3B, 0x00}, power, 0, 0x3F37},
      {"power: 3 bytes", {0, 3, 9}, power, 0, 0x3F37},
      {"power: no card", {0, 0, 9}, power, 8, 0},
      {"power: 17", {17, 1, 9}, power, 7, 1},
      {"power: 16", {16, 1, 9}, power, 9, 1},
      {"power: 2 bytes", {0, 3}, power, 6, 0x3F37},
      {"power: refusal", {9}, power, 12, 0x3F37},
  };
  for (const Case& c : cases) {
    // Set again for each row, because rows with a card absent or unpowered cut the state down.
    etat = 0x3F37;
    answer(c.reply);
    EXPECT_EQ(c.run(*this), c.result) << c.what;
    EXPECT_EQ(etat, c.etat_after) << c.what;
    EXPECT_EQ(l, c.reply[0]) << c.what;
  }
  // An ATR longer than the caller's capacity: the manager's size error.
  uint16_t len = 2;
  uint8_t a[2];
  // Three ATR bytes against room for two: the exchange is refused as a whole, and the ATR is not
  // cut to fit.
  answer({0, 3, 9, 1, 2, 3});
  EXPECT_EQ(ZRM(CMD_TensionCarte)(s, 1, &etat, &cpt, &len, a, &g, &l), 16);
  EXPECT_EQ(g, 0x0010);
}

TEST_F(Commands, CardCommandSizesCounterAndDirection) {
  // The last byte, Le 0, asks for 256 bytes. The largest valid reply is thus 3 header bytes, 256
  // of data and 2 of status word, 261 in all, of which the caller gets 258.
  const uint8_t read256[] = {0xA0, 0xB0, 0, 0, 0};
  uint8_t ans[300];
  uint16_t len = sizeof ans;
  Bytes big = {0, 3, 7};
  big.resize(3 + 258, 0x11);
  answer(big);
  cpt = 7;
  EXPECT_EQ(ZRM(CMD_InstructionCarte)(s, 1, 1, read256, &len, ans, &etat, &cpt, &g, &l), 0);
  EXPECT_EQ(len, 258);
  big.push_back(0);  // one byte beyond 261
  answer(big);
  // The length is capacity on entry and bytes received on return, so it must be restored before
  // each call. Here the 300 bytes would be enough; the refusal comes from the limit derived from
  // the command.
  len = sizeof ans;
  EXPECT_EQ(ZRM(CMD_InstructionCarte)(s, 1, 1, read256, &len, ans, &etat, &cpt, &g, &l), 16);
  // Status 22: another card; state and counter still taken.
  answer({22, 3, 8});
  etat = 0x3F37;
  len = sizeof ans;
  EXPECT_EQ(ZRM(CMD_InstructionCarte)(s, 1, 1, read256, &len, ans, &etat, &cpt, &g, &l), 1);
  EXPECT_EQ(cpt, 8);
  EXPECT_EQ(etat, 0x3F37);
  // Known card states have codes of their own even when nothing follows the header. An unknown
  // status such as 40 is a refusal, 12, when alone and malformed, 6, when it has the length of a
  // normal reply; status 3 in two bytes is also 6.
  const struct {
    Bytes reply;
    uint16_t result;
  } statuses[] = {{{17, 1, 8}, 7},  {{16, 3, 8}, 9}, {{3, 0, 8}, 8}, {{19, 1, 8}, 7},
                  {{23, 3, 8}, 12}, {{3, 3}, 6},     {{40}, 12},     {{40, 1, 1}, 6}};
  for (const auto& c : statuses) {
    answer(c.reply);
    len = sizeof ans;
    EXPECT_EQ(ZRM(CMD_InstructionCarte)(s, 1, 1, read256, &len, ans, &etat, &cpt, &g, &l), c.result);
  }
  // The log is cleared first to show that direction 2 is rejected before anything is sent to the
  // reader.
  SIM_TremoLogClear();
  len = sizeof ans;
  EXPECT_EQ(ZRM(CMD_InstructionCarte)(s, 1, 2, read256, &len, ans, &etat, &cpt, &g, &l), 16);
  EXPECT_EQ(SIM_TremoLogCount(), 0u);
  // The message carries unit, direction, the counter's low byte and the data.
  const uint8_t upd[] = {0xA0, 0xD6, 0, 0, 2, 0xAB, 0xCD};
  // A counter wider than one byte shows the truncation: of 0x1234 only 0x34 travels. The refused
  // command left no trace in the log, so this message is entry 0.
  cpt = 0x1234;
  answer({0, 3, 0x34, 0x90, 0});
  len = sizeof ans;
  EXPECT_EQ(ZRM(CMD_InstructionCarte)(s, 5, 0, upd, &len, ans, &etat, &cpt, &g, &l), 0);
  EXPECT_EQ(log_entry(0), (Bytes{0, 5, 0, 0x34, 0xA0, 0xD6, 0, 0, 2, 0xAB, 0xCD}));
}

TEST_F(Commands, CardCommandStatusWords) {
  // One card command against one card answer (its data, then SW1 SW2): the
  // code, the status word kept (0 when the answer had the wrong length) and
  // the command's length output (response length, bytes copied).
  enum Cmd { Select, Dir, Authen, RsaPiece, Lock, Update, Delete, Verify, Get0, Get2, GetX2, Read4, Status5, Random };
  struct Case {
    Cmd cmd;
    Bytes answer;
    uint16_t code, sw, len;
  };
  // Builds a card answer with the status word high byte first: data(2, 0x42, 0x9F05) gives 42 42
  // 9F 05.
  auto data = [](size_t n, uint8_t v, uint16_t word) {
    Bytes b(n, v);
    b.push_back(static_cast<uint8_t>(word >> 8));
    b.push_back(static_cast<uint8_t>(word));
    return b;
  };
  // Which status words mean success depends on the command: 90 00 is refused after SELECT but
  // accepted after Dir, and 98 04 is 11 in general but 255 for a code presentation. A second byte
  // of 0 after 9F stands for 256 bytes, as the first RsaPiece row shows.
  const Case cases[] = {
      {Select, {0x9F, 0x14}, 0, 0x9F14, 0x14},
      {Select, {0x90, 0x00}, 12, 0x9000, 0},
      {Select, {0x9F, 0x14, 0x00}, 16, 0, 0},  // beyond the 5 bytes a SELECT's answer may take
      {Dir, {0x90, 0x00}, 0, 0x9000, 0},
      {Dir, {0x9F, 0x08}, 0, 0x9F08, 8},
      {Dir, {0x98, 0x04}, 11, 0x9804, 0},
      {Authen, {0x9F, 0x80}, 0, 0x9F80, 0x80},
      {Authen, {0x98, 0x04}, 11, 0x9804, 0},
      {Authen, {0x90, 0x00}, 12, 0x9000, 0},
      {RsaPiece, {0x9F, 0x00}, 0, 0x9F00, 256},
      {RsaPiece, {0x90, 0x00}, 0, 0x9000, 0},
      {RsaPiece, {0x6A, 0x80}, 12, 0x6A80, 0},
      {Lock, {0x6E, 0x00}, 11, 0x6E00, 0},
      {Lock, {0x90, 0x00}, 0, 0x9000, 0},
      {Update, {0x98, 0x04}, 11, 0x9804, 0},
      {Update, {0x90, 0x00}, 0, 0x9000, 0},
      {Delete, {0x6A, 0x82}, 12, 0x6A82, 0},
      {Verify, {0x90, 0x00}, 0, 0x9000, 0},
      {Verify, {0x98, 0x04}, 255, 0x9804, 0},
      {Verify, {0x98, 0x40}, 10, 0x9840, 0},
      {Verify, {0x98, 0x08}, 17, 0x9808, 0},
      {Verify, {0x6B, 0x00}, 12, 0x6B00, 0},
      {Get0, data(256, 0x42, 0x9000), 0, 0x9000, 256},  // Le 0 asks 256
      {Get2, data(3, 0x42, 0x9000), 16, 0, 0},          // more data than asked: beyond the answer capacity
      {Get2, data(2, 0x42, 0x9F05), 12, 0x9F05, 0},
      {GetX2, data(2, 0x42, 0x9F05), 0, 0x9F05, 2},
      {Read4, data(2, 0x42, 0x9000), 6, 0x9000, 0},  // fewer bytes than asked
      {Read4, {0x98, 0x04}, 11, 0x9804, 0},
      {Status5, data(22, 0x33, 0x9000), 0, 0x9000, 5},  // the capacity bounds the copy
      {Status5, data(22, 0x33, 0x6D00), 12, 0x6D00, 0},
      {Random, data(8, 0x55, 0x9000), 0, 0x9000, 0},
      {Random, data(8, 0x55, 0x6D00), 12, 0x6D00, 0},
      {Random, data(7, 0x55, 0x9000), 6, 0, 0},
  };
  const uint8_t code[4] = {'1', '2', '3', '4'};
  uint8_t buf[300] = {};
  uint16_t last = 0, pending = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "command " << c.cmd << ", answer " << c.answer.size() << " bytes");
    Bytes reply{0, 3, 0};
    reply.insert(reply.end(), c.answer.begin(), c.answer.end());
    answer(reply);
    // Bit 2 is clear in 0x3F33, so an accepted code has to set it; a start value of 0x3F37 would
    // let the check pass with nothing done.
    etat = 0x3F33;
    uint16_t len = 0, r = 0;
    switch (c.cmd) {
      case Select:
        r = ZRM(APDU_ZRM_Select)(s, 1, 0x3F00, &len, &etat, &cpt, &g, &l, &sw);
        break;
      case Dir:
        r = ZRM(APDU_ZRM_Dir)(s, 1, &len, &etat, &cpt, &g, &l, &sw);
        break;
      case Authen:
        r = ZRM(APDU_ZRM_Authen_Ext)(s, 1, buf, 8, &len, &etat, &cpt, &g, &l, &sw);
        break;
      case RsaPiece:
        r = ZRM(APDU_ZRM_Calcul_RSAx)(s, 1, buf, 64, 0x16, &len, &last, &etat, &cpt, &g, &l, &sw);
        // The flag marks the last piece: 90 00 ends the calculation, while 9F announces a response
        // still to fetch and leaves the flag at 0.
        EXPECT_EQ(last, c.code == 0 && c.sw == 0x9000 ? 1 : 0);
        break;
      case Lock:
        r = ZRM(APDU_ZRM_Lock)(s, 1, 0, &etat, &cpt, &g, &l, &sw);
        break;
      case Update:
        r = ZRM(APDU_ZRM_UpdateBinary)(s, 1, 0, 2, buf, &etat, &cpt, &g, &l, &sw);
        break;
      case Delete:
        r = ZRM(APDU_ZRM_DeleteFile)(s, 1, 2, buf, &etat, &cpt, &g, &l, &sw);
        break;
      case Verify:
        r = ZRM(APDU_ZRM_VerifyCHV)(s, 1, 1, code, &etat, &cpt, &g, &l, &sw);
        EXPECT_EQ(etat & 4, c.code == 0 ? 4 : 0);  // code presented: set, or cleared
        break;
      case Get0:
      case Get2:
        // On entry the length is the number of bytes wanted. It goes out as Le, where 0 asks for
        // 256, and the same variable then receives the number copied.
        len = c.cmd == Get0 ? 0 : 2;
        r = ZRM(APDU_ZRM_GetResponse)(s, 1, &len, buf, &etat, &cpt, &g, &l, &sw);
        EXPECT_EQ(log_entry(SIM_TremoLogCount() - 1).back(), c.cmd == Get0 ? 0 : 2);  // Le sent
        break;
      case GetX2:
        len = 2;
        r = ZRM(APDU_ZRM_GetResponseX)(s, 1, &len, buf, &pending, &etat, &cpt, &g, &l, &sw);
        // The second byte of 9F 05 is handed back as the number of bytes still waiting; plain
        // GetResponse refuses that same answer with 12.
        EXPECT_EQ(pending, 5);
        break;
      case Read4:
        r = ZRM(APDU_ZRM_ReadBinary)(s, 1, 0, 4, buf, &etat, &cpt, &g, &l, &sw);
        break;
      case Status5:
        len = 5;
        r = ZRM(APDU_ZRM_Status)(s, 1, &len, buf, &etat, &cpt, &g, &l, &sw);
        break;
      case Random:
        r = ZRM(APDU_ZRM_Ask_Random)(s, 1, buf, &etat, &cpt, &g, &l, &sw);
        break;
    }
    EXPECT_EQ(r, c.code);
    EXPECT_EQ(sw, c.sw);
    EXPECT_EQ(len, c.len);
    // Code 16 without a status word means the reply was rejected for its size before the card's
    // answer could be read.
    if (c.code == 16 && c.sw == 0) {
      EXPECT_EQ(g, 0x0010);  // the manager's size error
    }
  }
}

TEST_F(Commands, ReadFileInPiecesOf255) {
  SIM_TremoLogClear();
  // 600 bytes need three reads, 255 + 255 + 90, each with its own status word. All replies are
  // queued beforehand because one call consumes them.
  for (int i = 0; i < 3; ++i) {
    Bytes b{0, 3, 0};
    b.resize(3 + (i < 2 ? 255 : 90), 0x5A);
    b.push_back(0x90);
    b.push_back(0x00);
    answer(b);
  }
  uint8_t buf[600];
  EXPECT_EQ(ZRM(APDU_ZRM_ReadFile)(s, 1, 0, 600, buf, &etat, &cpt, &g, &l, &sw), 0);
  ASSERT_EQ(SIM_TremoLogCount(), 3u);
  const uint16_t offs[] = {0, 255, 510};
  const uint8_t lens[] = {255, 255, 90};
  for (uint32_t i = 0; i < 3; ++i) {
    Bytes m = log_entry(i);
    // Four bytes of unit, direction and counter header precede the card command, so 6 and 7 are P1
    // and P2, the offset high byte first, and 8 is the length. Offset 510 travels as 01 FE.
    EXPECT_EQ(m[6] << 8 | m[7], offs[i]);
    EXPECT_EQ(m[8], lens[i]);
  }
  // A length of 0 is refused and not taken as an empty success.
  EXPECT_EQ(ZRM(APDU_ZRM_ReadFile)(s, 1, 0, 0, buf, &etat, &cpt, &g, &l, &sw), 16);
}

// ---- failures inside an operation ----

struct Failure {
  const char* what;
  const char* function;  // injected manager status, or nullptr
  uint16_t status;
  Bytes reply;  // else a scripted reader answer to the first card command
  uint16_t result;
  // Needed where one function is called several times. The session context is read first and the
  // resource context second, so skipping one LitContexte reaches the resource (answer 1), while
  // skipping none hits the session (answer 16).
  uint32_t skip = 0;  // calls let through before the injection
};

class OperationFailures : public CardTest, public ::testing::WithParamInterface<Failure> {};

TEST_P(OperationFailures, InformationsCarte) {
  const Failure& f = GetParam();
  uint16_t s = ready();
  // Armed only after the session is ready, so that the failure strikes the operation under test
  // and not its preparation.
  if (f.function) {
    SIM_TremoInjectStatus(f.function, f.status, f.skip, 1000);
  } else {
    SIM_TremoInjectAnswer(0, f.reply.data(), static_cast<uint32_t>(f.reply.size()));
  }
  char rec[39];
  EXPECT_EQ(ZRM(ZRM_InformationsCarte)(s, rec, &st, &etat), f.result) << f.what;
  // The comparison goes through std::string because two char pointers would be compared by
  // address.
  if (f.function && std::string(f.function) == "Echange") {
    EXPECT_EQ(st.usStatusGestionnaire, f.status);
  }
  // Rows with an injected status have an empty reply, so the first test also guards the access to
  // its first byte. Results of 16 are left out: there the reply was refused for its size and no
  // reader status came back.
  if (!f.function && f.result != 16) {
    EXPECT_EQ(st.usStatusLecteur, f.reply[0]) << f.what;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, OperationFailures,
    ::testing::Values(
        Failure{"abort by the reader", "Echange", 0x0040, {}, 6},
        Failure{"abort by the station", "Echange", 0x0080, {}, 6}, Failure{"transmission", "Echange", 0x0200, {}, 6},
        Failure{"time exceeded", "Echange", 0x0100, {}, 5}, Failure{"no answer", "Echange", 0x0400, {}, 5},
        Failure{"size", "Echange", 0x0010, {}, 16}, Failure{"configuration", "Echange", 0x8001, {}, 128},
        Failure{"dimensioning", "Echange", 0x0002, {}, 14}, Failure{"busy reader", "DebutExclusivite", 0x0004, {}, 13},
        Failure{"unknown session", "DebutExclusivite", 0x1000, {}, 3},
        Failure{"resource not configured", "DebutExclusivite", 0x2000, {}, 2},
        Failure{"no resource context", "LitContexte", 0x8020, {}, 1, 1},
        Failure{"no session context", "LitContexte", 0x0020, {}, 16},
        Failure{"context read fault", "LitContexte", 0x0008, {}, 16},
        Failure{"context write fault", "EcritContexte", 0x0400, {}, 5}, Failure{"reader refusal", nullptr, 0, {9}, 12},
        Failure{"reader answer too short", nullptr, 0, {0, 3}, 6},
        Failure{"card not powered (17)", nullptr, 0, {17, 1, 1}, 7},
        Failure{"card mute (16)", nullptr, 0, {16, 3, 1}, 9}, Failure{"another card (22)", nullptr, 0, {22, 3, 2}, 1},
        Failure{"card gone (3)", nullptr, 0, {3, 0, 1}, 8},
        Failure{"card present, unpowered (19)", nullptr, 0, {19, 1, 1}, 7},
        Failure{"powered card refused (23)", nullptr, 0, {23, 3, 1}, 12},
        Failure{"SELECT answered 90 00", nullptr, 0, {0, 3, 1, 0x90, 0x00}, 12},
        Failure{"SELECT answered 6A 82", nullptr, 0, {0, 3, 1, 0x6A, 0x82}, 12},
        Failure{"SELECT answer of 3 bytes", nullptr, 0, {0, 3, 1, 0x9F, 0x14, 0}, 16}));

TEST_F(CardTest, CardWithAShortSelectionAnswerOrFileIsRefusedCleanly) {
  // The identification file announces 40 bytes but the card gives 12.
  insert_text(
      "include zrm-rev1.card\nef 3F00/2F00 answer=00002800"
      "2F0004000000000001 : [79 [4F 1234567890 FF 0002]]\n");
  // The file holds 8 value bytes under tag 4F, which makes 10, inside tag 79, which makes 12,
  // against the 00 28 (40) in its selection answer.
  uint16_t s = open();
  EXPECT_EQ(intro(s), 9);
  // A code-state answer of 2 bytes: the missing bytes count as 0.
  insert_text("include zrm-rev1.card\nef 3F00/0000 answer=0000\n");
  EXPECT_EQ(intro(s), 10);
  EXPECT_EQ(etat & 0xFFF0, 0);
}

// ---- pass-through, random, dump, workstation ----

TEST_F(CardTest, PassThroughCommands) {
  uint16_t s = ready();
  const uint8_t random[] = {0xA0, 0x84, 0x00, 0x00, 0x08};
  uint8_t ans[258];
  // Length of the command on entry, of the answer on return: 5 bytes go out, and 8 random bytes
  // plus the status word come back as 10.
  uint16_t len = 5;
  ASSERT_EQ(ZRM(ZRM_InstructionCarte)(s, 1, random, &len, ans, &st, &etat), 0);
  EXPECT_EQ(len, 10);
  EXPECT_EQ(st.usStatusCarte, 0x9000);
  EXPECT_EQ(st.usStatusInterne, 60);
  EXPECT_EQ(st.usNumeroAPI, 133);
  const uint8_t select[] = {0xA0, 0xA4, 0x00, 0x00, 0x02, 0x3F, 0x00};
  len = 7;
  ASSERT_EQ(ZRM(ZRM_InstructionCarte)(s, 0, select, &len, ans, &st, &etat), 0);
  EXPECT_EQ(st.usStatusCarte, 0x9F14);
  // The rules for the length: the direction must be 0 or 1, a command has at least its 5 header
  // bytes, and an outgoing one must be exactly 5 plus its own data length. This SELECT carries 2,
  // so only 7 fits and both 6 and 8 are refused.
  const struct { uint16_t dir, len; } bad[] = {{2, 5}, {0, 6}, {0, 8}, {1, 4}};
  for (const auto& b : bad) {
    len = b.len;
    EXPECT_EQ(ZRM(ZRM_InstructionCarte)(s, b.dir, select, &len, ans, &st, &etat), 15);
  }
  // One byte of answer: success, no status word.
  uint8_t c[1076];
  SIM_TremoGetContext(2, s, c);
  // The counter is copied from the stored context so that the scripted reply leaves it unchanged.
  const uint8_t one[] = {0, 3, c[20], 0x6F};
  SIM_TremoInjectAnswer(0, one, sizeof one);
  len = 5;
  EXPECT_EQ(ZRM(ZRM_InstructionCarte)(s, 1, random, &len, ans, &st, &etat), 0);
  EXPECT_EQ(len, 1);
  EXPECT_EQ(st.usStatusCarte, 0);
}

TEST_F(CardTest, CardRandom) {
  uint16_t s = ready();
  uint8_t buf[40000];
  // The card gives 8 bytes a time, so 20 bytes take three commands, the last used only in part.
  ASSERT_EQ(ZRM(ZRM_Genere_Alea_ZRM)(s, 20, buf, &st, &etat), 0);
  EXPECT_EQ(card_commands().size(), 3u);
  EXPECT_EQ(st.usVersionAPI, 0x0414);
  SIM_TremoLogClear();
  EXPECT_EQ(ZRM(ZRM_Genere_Alea_ZRM)(s, 0, buf, &st, &etat), 0);
  EXPECT_EQ(card_commands().size(), 0u);
  // Counts of 32768 and more are counts, not negative numbers.
  SIM_TremoLogClear();
  std::memset(buf, 0, sizeof buf);
  // 32769 is 4096 times 8 plus 1, hence 4097 commands. Read as a signed 16-bit number it would be
  // -32767 and the loop would end at once.
  EXPECT_EQ(ZRM(ZRM_Genere_Alea_ZRM)(s, 32769, buf, &st, &etat), 0);
  EXPECT_EQ(card_commands().size(), 4097u);
  EXPECT_EQ(ZRM(ZRM_Genere_Alea_ZRM)(s, 8, nullptr, &st, &etat), 15);
}

TEST_F(CardTest, DumpOfTheReaderManager) {
  uint16_t s = ready();
  uint8_t buf[8192];
  uint16_t len = sizeof buf;
  ASSERT_EQ(ZRM(ZRM_DumpTRM)(s, 2, &len, buf, &st), 0);
  EXPECT_GT(len, 1024);  // several pages
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 13), "RESSOURCE ZRM");
  // Too small for the several pages of the dump: the call fails and sets the length to 0, so a
  // caller never takes a partial dump for a whole one.
  len = 600;
  EXPECT_EQ(ZRM(ZRM_DumpTRM)(s, 1, &len, buf, &st), 15);
  EXPECT_EQ(st.usStatusInterne, 40);
  EXPECT_EQ(len, 0);
  // The failed call left 0 here. Without a new capacity the next refusal could come from the size
  // and not from the unknown kind 3.
  len = sizeof buf;
  EXPECT_EQ(ZRM(ZRM_DumpTRM)(s, 3, &len, buf, &st), 15);
  EXPECT_EQ(ZRM(ZRM_DumpTRM)(0, 1, &len, buf, &st), 3);
}

TEST_F(CardTest, WorkstationDescription) {
  uint8_t rec[8192];
  uint16_t len = 624;
  ASSERT_EQ(ZRM(ZRM_InformationPoste)(0, &len, rec, &st), 0);
  // Component lines sit in slots of 32 bytes from offset 98. The buffer is captured by reference,
  // so the same helper reads each later record.
  auto line = [&](int i) { return std::string(reinterpret_cast<char*>(rec + 98 + 32 * i)); };
  EXPECT_EQ(std::string(reinterpret_cast<char*>(rec)), "Linux");
  // Number of lines, low byte first.
  EXPECT_EQ(rec[96] | rec[97] << 8, 6);
  EXPECT_EQ(line(0), "CARDSVC-05.03");
  EXPECT_EQ(line(1), "TRMCL-04.02");
  EXPECT_EQ(line(2), "TRMIN-04.01");
  EXPECT_EQ(line(3), "TREMO-04.02");
  EXPECT_EQ(line(4), "DNRIN-03.07");
  EXPECT_EQ(line(5), "Composant[64000000]-04.02");
  EXPECT_EQ(len, 624);
  // The text length is one less than the room after offset 614: 624 leaves 10 and gives 9, 616
  // leaves 2 and gives 1. At 615 no text would fit, and the call is refused.
  EXPECT_EQ(rec[612] | rec[613] << 8, 9);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(rec + 614), 9), "[TREMO]\nL");
  len = 616;
  ASSERT_EQ(ZRM(ZRM_InformationPoste)(0, &len, rec, &st), 0);
  EXPECT_EQ(rec[612] | rec[613] << 8, 1);
  len = 615;
  EXPECT_EQ(ZRM(ZRM_InformationPoste)(0, &len, rec, &st), 15);
  EXPECT_EQ(st.usStatusInterne, 20);

  // The platform's failures.
  const struct {
    uint16_t platform, step, result;
  } table[] = {{3, 50, 15}, {9, 51, 14},  {6, 52, 19},  {8, 53, 19},
               {7, 54, 20}, {10, 55, 19}, {11, 56, 20}, {4, 57, 16}};
  // Several platform failures share a result, and only the internal step tells them apart: 6, 8
  // and 10 all give 19, but at steps 52, 53 and 55.
  for (const auto& t : table) {
    SIM_PlatSetInfoResult(t.platform);
    len = 624;
    EXPECT_EQ(ZRM(ZRM_InformationPoste)(0, &len, rec, &st), t.result);
    EXPECT_EQ(st.usStatusInterne, t.step);
  }
  SIM_PlatSetInfoResult(0);

  // A line whose component is missing stays uncounted; unclaimed entries get
  // their own lines; over-long platform lines stay within 31 characters.
  const TremoVersion versions[] = {{100, {'0', '3', '0', '7'}}, {102, {'0', '4', '0', '1'}}};
  // Component numbers are printed in hexadecimal, low byte first: 100 is 0x64 and appears as
  // 64000000, 102 as 66000000.
  SIM_TremoSetVersions("", versions, 2);
  const char* lines[] = {"TRMCL", "THIS-LINE-IS-ALREADY-30-CHARS!"};
  SIM_PlatSetInfoLines(lines, 2);
  len = 624;
  ASSERT_EQ(ZRM(ZRM_InformationPoste)(0, &len, rec, &st), 0);
  EXPECT_EQ(rec[96] | rec[97] << 8, 3);
  EXPECT_EQ(line(1), "Composant[64000000]-03.07");
  EXPECT_EQ(line(2), "Composant[66000000]-04.01");
  // The reader manager unavailable: the platform's lines as they are.
  SIM_TremoInjectStatus("LireVersion", 0x4000, 0, 1);
  const char* other[] = {"ABC"};
  SIM_PlatSetInfoLines(other, 1);
  len = 624;
  ASSERT_EQ(ZRM(ZRM_InformationPoste)(0, &len, rec, &st), 0);
  // The count is 1 although slot 1 holds ABC, so a reader of the record must go by the count and
  // not by the text found in the slots.
  EXPECT_EQ(rec[96] | rec[97] << 8, 1);
  EXPECT_EQ(line(1), "ABC");
  const char* long_line[] = {"THIS-LINE-IS-ALREADY-30-CHARS!"};
  SIM_PlatSetInfoLines(long_line, 1);
  len = 624;
  ASSERT_EQ(ZRM(ZRM_InformationPoste)(0, &len, rec, &st), 0);
  // 30 characters and the hyphen make 31, which with the closing zero fills the 32-byte slot;
  // nothing of a version fits any more.
  EXPECT_EQ(line(1), "THIS-LINE-IS-ALREADY-30-CHARS!-");
}

}  // namespace
