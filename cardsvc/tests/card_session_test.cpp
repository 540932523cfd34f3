// Sessions, exclusivity between sessions, card insertion, removal and
// presence, end to end over the simulated reader.
#include <korva/export.h>

#include "card_support.h"

using namespace cardtest;

namespace {

// The state word of the wait that the library ends: its calls of
// CAS_UNLOCK come here first (the executable's definition comes before the
// platform's), then go on to the platform.
const StatusService* g_wait_record = nullptr;
uint16_t g_state_at_end = 0;

}  // namespace

KORVA_EXPORT void CAS_UNLOCK(void* rec) {
  if (g_wait_record) g_state_at_end = g_wait_record->usStatusInterne;
  static const auto platform = reinterpret_cast<void (*)(void*)>(dlsym(RTLD_NEXT, "CAS_UNLOCK"));
  platform(rec);
}

namespace {

class Sessions : public CardTest {};

TEST_F(Sessions, OpenWritesASessionContextAndRefusesASecondOpen) {
  uint16_t s = 0;
  uint8_t fu = 0;
  ASSERT_EQ(ZRM(ZRM_OuvertureSession)("ZRM", "VOR", &st, &s, &fu), 0);
  EXPECT_EQ(fu, 1);
  EXPECT_EQ(st.usVersionAPIs, 0x0503);
  EXPECT_EQ(st.usNumeroAPI, 1);
  uint8_t c[1076];
  ASSERT_EQ(SIM_TremoGetContext(1, s, c), 0);
  EXPECT_EQ(std::memcmp(c, "APIZRM\0", 7), 0);
  EXPECT_EQ(c[10] | c[11] << 8, 1076);
  EXPECT_EQ(c[12] | c[13] << 8, 0x0503);
  EXPECT_EQ(c[14] | c[15] << 8, 1);
  EXPECT_EQ(c[16] | c[17] << 8, 1);
  uint16_t s2 = 0;
  EXPECT_EQ(ZRM(ZRM_OuvertureSession)("ZRM", "VOR", &st, &s2, &fu), 4);
  EXPECT_EQ(st.usStatusGestionnaire, 0x0800);
  EXPECT_EQ(ZRM(ZRM_OuvertureSession)("NOPE", "VOR", &st, &s2, &fu), 2);
  EXPECT_EQ(ZRM(ZRM_OuvertureSession)("ZRM", "VOR", &st, nullptr, &fu), 15);
  SIM_TremoInjectStatus("OuvrirSession", 0x4000, 0, 1);
  EXPECT_EQ(ZRM(ZRM_OuvertureSession)("ZRM", "X", &st, &s2, &fu), 15);
  EXPECT_EQ(ZRM(ZRM_FermetureSession)(s, &st), 0);
  EXPECT_EQ(ZRM(ZRM_FermetureSession)(s, &st), 3);
  EXPECT_EQ(ZRM(ZRM_FermetureSession)(0, &st), 3);
}

// An open whose session context cannot be written fails and leaves no
// session open: the same application opens again at once.
TEST_F(Sessions, FailedOpenLeavesNoSessionOpen) {
  uint16_t s = 0;
  uint8_t fu = 0;
  SIM_TremoInjectStatus("EcritContexte", 0x0002, 0, 1);
  EXPECT_EQ(ZRM(ZRM_OuvertureSession)("ZRM", "VOR", &st, &s, &fu), 14);
  EXPECT_EQ(st.usStatusGestionnaire, 0x0002);
  EXPECT_EQ(s, 0);
  ASSERT_EQ(ZRM(ZRM_OuvertureSession)("ZRM", "VOR", &st, &s, &fu), 0);
  EXPECT_EQ(ZRM(ZRM_FermetureSession)(s, &st), 0);
}

TEST_F(Sessions, CloseEndsAHeldExclusivityFirst) {
  uint16_t s = open();
  uint16_t h = 0;
  ASSERT_EQ(ZRM(ZRM_DebutExclusivite)(s, &st, &h), 0);
  EXPECT_EQ(ZRM(ZRM_FermetureSession)(s, &st), 0);
  EXPECT_EQ(st.usStatusInterne, 50);
}

TEST_F(Sessions, TestSessionTextsAreAlwaysTerminated) {
  uint16_t s = open("AVERYLONGAPPLICATIONNAME");
  char t9[9], t17[17];
  std::memset(t9, 'x', 9);
  std::memset(t17, 'x', 17);
  ASSERT_EQ(ZRM(ZRM_TestSession)(s, &st, t9, t17), 0);
  EXPECT_EQ(std::strlen(t9), 8u);
  EXPECT_EQ(std::strlen(t17), 16u);
  EXPECT_EQ(std::string(t17), "AVERYLONGAPPLICA");
  EXPECT_EQ(ZRM(ZRM_TestSession)(0, &st, t9, t17), 3);
  EXPECT_EQ(ZRM(ZRM_TestSession)(s, &st, nullptr, t17), 15);
}

// Two sessions on one reader: while one holds it across calls, the other's
// operations wait 5000 ms of platform time and answer 13.
TEST_F(Sessions, ExclusivityContentionBetweenTwoSessions) {
  insert("zrm-rev1.card");
  uint16_t a = open("A"), b = open("B");
  ASSERT_EQ(intro(a), 0);
  ASSERT_EQ(intro(b), 0);
  uint16_t h = 0;
  ASSERT_EQ(ZRM(ZRM_DebutExclusivite)(a, &st, &h), 0);
  EXPECT_EQ(st.usNumeroAPI, 200);

  SIM_PlatReset();
  SIM_PlatSetClock(5000000);
  char rec[39];
  uint16_t calls = static_cast<uint16_t>(SIM_TremoCallCount("DebutExclusivite"));
  EXPECT_EQ(ZRM(ZRM_InformationsCarte)(b, rec, &st, &etat), 13);
  EXPECT_EQ(st.usStatusGestionnaire, 0x0004);
  EXPECT_EQ(st.usStatusInterne, 30);
  EXPECT_EQ(SIM_PlatSleepTotal(), 5000u);
  EXPECT_EQ(SIM_TremoCallCount("DebutExclusivite") - calls, 41u);  // one try and 40 retries

  // The holder sends commands without taking the reader again.
  const uint8_t random[] = {0xA0, 0x84, 0x00, 0x00, 0x08};
  uint8_t ans[258];
  uint16_t len = sizeof random;
  EXPECT_EQ(ZRM(ZRM_InstructionCarteExcl)(a, 1, random, &len, ans, &st, &etat), 0);
  EXPECT_EQ(len, 10);
  EXPECT_EQ(st.usStatusCarte, 0x9000);
  EXPECT_EQ(st.usNumeroAPI, 202);

  ASSERT_EQ(ZRM(ZRM_FinExclusivite)(a, &st, h), 0);
  EXPECT_EQ(ZRM(ZRM_InformationsCarte)(b, rec, &st, &etat), 0);
  EXPECT_EQ(ZRM(ZRM_FinExclusivite)(a, &st, h), 3);  // already ended
}

TEST_F(Sessions, BusyReaderFreedAfter400msIsTakenOnTheThirdRetry) {
  uint16_t s = ready();
  SIM_PlatReset();
  SIM_PlatSetClock(7000000);
  SIM_TremoBusy("ZRM", 7000000 + 400);
  char rec[39];
  EXPECT_EQ(ZRM(ZRM_InformationsCarte)(s, rec, &st, &etat), 0);
  EXPECT_EQ(SIM_PlatSleepCount(), 3u);
  EXPECT_EQ(SIM_PlatSleepTotal(), 400u);  // 150, 100, 150
}

class Insertion : public CardTest {};

TEST_F(Insertion, NoCardWithDelay0MakesOnePowerOnAndAnswers8) {
  uint16_t s = open();
  SIM_TremoLogClear();
  EXPECT_EQ(intro(s, 0), 8);
  EXPECT_EQ(reader_messages(0x14), 1u);
  EXPECT_EQ(etat, 0);
  EXPECT_EQ(atr_len, 0);
}

TEST_F(Insertion, CardInsertedAfter2sWithDelay5IsPoweredAndIdentified) {
  uint16_t s = open();
  const uint32_t t0 = CAS_GETMILLISSECONDES();
  insert("zrm-rev1.card", t0 + 2000);
  SIM_TremoLogClear();
  ASSERT_EQ(intro(s, 5), 0);
  EXPECT_EQ(atr_len, 14);
  EXPECT_EQ(atr[4], 0x25);
  EXPECT_EQ(etat, 0x3F33);  // present, powered, 3 tries, third 15, 3 unblocking
  // Attempts every 150 ms until the card is there: the first one at or after
  // 2000 ms powers it.
  EXPECT_EQ(reader_messages(0x14), 15u);
  EXPECT_GE(CAS_GETMILLISSECONDES() - t0, 2000u);
  uint8_t c[1076];
  ASSERT_EQ(SIM_TremoGetContext(2, s, c), 0);
  EXPECT_EQ(c[74], 9);               // revision settled
  EXPECT_EQ(c[81] << 8 | c[82], 2);  // card type, big-endian
  EXPECT_EQ(c[83] << 8 | c[84], 1);  // revision 1
  EXPECT_EQ(c[14], 4);
}

TEST_F(Insertion, TimeOutAnswers8AfterTheDelay) {
  uint16_t s = open();
  const uint32_t t0 = CAS_GETMILLISSECONDES();
  EXPECT_EQ(intro(s, 2), 8);
  EXPECT_GE(CAS_GETMILLISSECONDES() - t0, 2000u);
  EXPECT_LT(CAS_GETMILLISSECONDES() - t0, 2400u);
}

TEST_F(Insertion, KnownCardInPlaceIsNeitherPoweredNorIdentifiedAgain) {
  uint16_t s = ready();
  ASSERT_EQ(intro(s, 0), 0);
  EXPECT_EQ(reader_messages(0x14), 0u);
  EXPECT_TRUE(card_commands().size() > 0);  // only the update-record check
  for (const Bytes& c : card_commands()) EXPECT_FALSE(c[1] == 0xA4 && c[5] == 0x2F) << "2F00 selected again";
}

TEST_F(Insertion, AtrLongerThanTheCapacityAnswers15WithItsLength) {
  insert("zrm-rev1.card");
  uint16_t s = open();
  atr_len = 10;  // the reader's answer does not fit: a size error
  EXPECT_EQ(ZRM(ZRM_IntroductionCarte)(s, 0, &st, &etat, &atr_len, atr), 16);
  EXPECT_EQ(atr_len, 0);
  atr_len = 19;
  EXPECT_EQ(ZRM(ZRM_IntroductionCarte)(s, 0, &st, &etat, &atr_len, atr), 0);
  atr_len = 10;
  EXPECT_EQ(ZRM(ZRM_IntroductionCarte)(s, 0, &st, &etat, &atr_len, atr), 15);
  EXPECT_EQ(atr_len, 14);
  EXPECT_EQ(st.usStatusInterne, 110);
  atr_len = 0;
  EXPECT_EQ(ZRM(ZRM_IntroductionCarte)(s, 0, &st, &etat, &atr_len, atr), 15);
}

// A card that has changed under a session (another session introduced a new
// card) stops the session's operations until it introduces it again.
TEST_F(Insertion, CounterChangeStopsTheOtherSession) {
  insert("zrm-rev1.card");
  uint16_t a = open("A"), b = open("B");
  ASSERT_EQ(intro(a), 0);
  SIM_TremoRepower("ZRM");  // new card powered (the counter moved on)
  ASSERT_EQ(intro(b), 0);
  char rec[39];
  EXPECT_EQ(ZRM(ZRM_InformationsCarte)(a, rec, &st, &etat), 1);
  EXPECT_EQ(ZRM(ZRM_InformationsCarte)(b, rec, &st, &etat), 0);
  ASSERT_EQ(intro(a), 0);
  EXPECT_EQ(ZRM(ZRM_InformationsCarte)(a, rec, &st, &etat), 0);
}

TEST_F(Insertion, CardRemovedMidOperationAnswers8AndTheSessionStops) {
  uint16_t s = ready();
  SIM_TremoRemoveAfterCommands("ZRM", 2);  // after SELECT 3F00, SELECT 0003
  char rec[39];
  EXPECT_EQ(ZRM(ZRM_InformationsCarte)(s, rec, &st, &etat), 8);
  EXPECT_EQ(etat, 0);
  uint8_t c[1076];
  ASSERT_EQ(SIM_TremoGetContext(1, s, c), 0);
  EXPECT_EQ(c[22] | c[23] << 8, 0);  // the session forgets the ATR
  ASSERT_EQ(SIM_TremoGetContext(2, s, c), 0);
  EXPECT_EQ(c[22] | c[23] << 8, 14);  // the resource keeps it
  EXPECT_EQ(ZRM(ZRM_InformationsCarte)(s, rec, &st, &etat), 8);
  EXPECT_EQ(intro(s), 8);
}

// A refused card after a valid one: nothing of the valid card's identity
// stays in the contexts, and the operations that need an identified card
// refuse instead of answering with the refused card's data.
TEST_F(Insertion, RefusedCardDoesNotInheritThePreviousIdentity) {
  for (const char* refused : {"zrm-foreign.card", "zrm-type3.card", "zrm-type16.card", "zrm-mute.card"}) {
    SCOPED_TRACE(refused);
    uint16_t s = ready();
    insert(refused);
    EXPECT_EQ(intro(s), 9);
    for (uint16_t kind : {1, 2}) {
      uint8_t c[1076];
      ASSERT_EQ(SIM_TremoGetContext(kind, s, c), 0);
      EXPECT_EQ(c[74] | c[75] << 8, 0) << "identification level, context " << kind;
      EXPECT_EQ(Bytes(c + 76, c + 85), Bytes(9, 0)) << "issuer, type and revision, context " << kind;
    }
    char cards[ZRM_TAILLE_INFOSCARTE], ps[ZRM_TAILLE_INFOSPS];
    EXPECT_NE(ZRM(ZRM_InformationsCarte)(s, cards, &st, &etat), 0);
    EXPECT_NE(ZRM(ZRM_InformationsPS)(s, ps, &st, &etat), 0);
    EXPECT_EQ(ZRM(ZRM_FermetureSession)(s, &st), 0);
  }
}

// A refused card left in the reader and introduced again is identified
// again, and refused again the same way: it is never taken for a known card
// in place (whose empty code-try bits would read "blocked").
TEST_F(Insertion, RefusedCardIntroducedAgainIsRefusedAgain) {
  const struct {
    const char* card;
    uint16_t detail;
  } cases[] = {{"zrm-foreign.card", 0}, {"zrm-type3.card", 1}, {"zrm-type16.card", 2}};
  for (const auto& t : cases) {
    SCOPED_TRACE(t.card);
    insert(t.card);
    uint16_t s = open();
    for (int attempt = 0; attempt < 3; ++attempt) {
      SIM_TremoLogClear();
      EXPECT_EQ(intro(s), 9) << "introduction " << attempt + 1;
      EXPECT_EQ(st.usStatusAPI, t.detail);
      bool identification = false;  // 2F00 selected: the card is read again
      for (const Bytes& c : card_commands()) identification |= c[1] == 0xA4 && c.size() >= 7 && c[5] == 0x2F;
      EXPECT_TRUE(identification) << "introduction " << attempt + 1;
    }
    EXPECT_EQ(ZRM(ZRM_FermetureSession)(s, &st), 0);
  }
}

// No cardholder code goes to a card that the introduction refused: every
// code operation answers 9 before any command reaches the reader, and the
// card's counters stay as they were.
TEST_F(Insertion, NoCodeGoesToARefusedCard) {
  for (const char* refused : {"zrm-foreign.card", "zrm-type3.card", "zrm-type16.card"}) {
    SCOPED_TRACE(refused);
    insert(refused);
    uint16_t s = open();
    ASSERT_EQ(intro(s), 9);
    uint8_t code_before = 0, unblock_before = 0;
    int presented = 0;
    ASSERT_EQ(SIM_TremoCardCodeTries("ZRM", &code_before, &unblock_before, &presented), 0);
    SIM_TremoLogClear();
    etat = 0xFFFF;
    EXPECT_EQ(ZRM(ZRM_PresCodePorteur)(s, "1234", &st, &etat), 9);
    EXPECT_EQ(st.usNumeroAPI, 10);
    EXPECT_EQ(st.usStatusInterne, 40);
    EXPECT_EQ(etat & 4, 0);
    EXPECT_EQ(ZRM(ZRM_ModifCodePorteur)(s, "1234", "4321", &st, &etat), 9);
    EXPECT_EQ(ZRM(ZRM_RecycleCodePorteur)(s, "12345678", "4321", &st, &etat), 9);
    EXPECT_TRUE(card_commands().empty()) << card_commands().size() << " card commands";
    uint8_t code_after = 0, unblock_after = 0;
    ASSERT_EQ(SIM_TremoCardCodeTries("ZRM", &code_after, &unblock_after, &presented), 0);
    EXPECT_EQ(code_after, code_before);
    EXPECT_EQ(unblock_after, unblock_before);
    EXPECT_EQ(presented, 0);
    EXPECT_EQ(ZRM(ZRM_FermetureSession)(s, &st), 0);
  }
}

class Removal : public CardTest {};

TEST_F(Removal, CardStillThereAtTheEndOfTheDelayAnswers7) {
  uint16_t s = ready();
  EXPECT_EQ(ZRM(ZRM_RetraitCarte)(s, 0, &st, &etat), 7);
  EXPECT_EQ(etat & 3, 3);
  const uint32_t t0 = CAS_GETMILLISSECONDES();
  EXPECT_EQ(ZRM(ZRM_RetraitCarte)(s, 1, &st, &etat), 7);
  EXPECT_GE(CAS_GETMILLISSECONDES() - t0, 1000u);
}

TEST_F(Removal, CardTakenOutDuringTheWaitAnswers0) {
  uint16_t s = ready();
  SIM_TremoRemoveCard("ZRM", CAS_GETMILLISSECONDES() + 700);
  EXPECT_EQ(ZRM(ZRM_RetraitCarte)(s, 65535, &st, &etat), 0);
  EXPECT_EQ(etat, 0);
  EXPECT_EQ(st.usNumeroAPI, 5);
}

TEST_F(Removal, NoResourceContextAnswers1) {
  uint16_t s = open();
  EXPECT_EQ(ZRM(ZRM_RetraitCarte)(s, 0, &st, &etat), 1);
  EXPECT_EQ(st.usStatusInterne, 220);
  EXPECT_EQ(etat, 0);
}

TEST_F(Removal, WaitThePlatformCannotRunAnswers16) {
  uint16_t s = ready();
  SIM_PlatFailLock(7);
  EXPECT_EQ(ZRM(ZRM_RetraitCarte)(s, 0, &st, &etat), 16);
  SIM_PlatFailLock(0);
}

// A platform that cannot arm a timer: the waits still end with their delay
// (the card only comes, or goes, well after it).
TEST_F(Removal, WaitsEndWithTheirDelayWithoutAPlatformTimer) {
  SIM_PlatFailTimer(1);
  uint16_t s = open();
  uint32_t t0 = CAS_GETMILLISSECONDES();
  insert("zrm-rev1.card", t0 + 5000);
  EXPECT_EQ(intro(s, 2), 8);
  EXPECT_GE(CAS_GETMILLISSECONDES() - t0, 2000u);
  EXPECT_LT(CAS_GETMILLISSECONDES() - t0, 2400u);
  SIM_PlatAdvance(5000);
  ASSERT_EQ(intro(s, 0), 0);
  t0 = CAS_GETMILLISSECONDES();
  SIM_TremoRemoveCard("ZRM", t0 + 5000);
  EXPECT_EQ(ZRM(ZRM_RetraitCarte)(s, 2, &st, &etat), 7);
  EXPECT_GE(CAS_GETMILLISSECONDES() - t0, 2000u);
  EXPECT_LT(CAS_GETMILLISSECONDES() - t0, 2400u);
  // The reader is free again.
  char t9[9], t17[17];
  EXPECT_EQ(ZRM(ZRM_TestSession)(s, &st, t9, t17), 0);
  SIM_PlatFailTimer(0);
}

// A wait that ends by time shows the time-out state (10100) whichever clock
// ended it: the platform's timer, or the wait's own clock when no timer can
// be armed; the insertion keeps it in word 5, the removal goes on to its
// later steps.
TEST_F(Removal, WaitEndedByTimeShowsTheTimeOutState) {
  for (int timer : {1, 0}) {
    SCOPED_TRACE(timer ? "platform timer" : "own clock");
    SIM_PlatFailTimer(timer ? 0 : 1);
    g_wait_record = &st;
    uint16_t s = open();
    insert("zrm-rev1.card", CAS_GETMILLISSECONDES() + 60000);
    g_state_at_end = 0;
    EXPECT_EQ(intro(s, 2), 8);
    EXPECT_EQ(g_state_at_end, 10100);
    EXPECT_EQ(st.usStatusInterne, 10100);
    SIM_PlatAdvance(60000);
    ASSERT_EQ(intro(s, 0), 0);
    g_state_at_end = 0;
    EXPECT_EQ(ZRM(ZRM_RetraitCarte)(s, 2, &st, &etat), 7);
    EXPECT_EQ(g_state_at_end, 10100);
    // A wait that a card ends is not a time out.
    SIM_TremoRemoveCard("ZRM", CAS_GETMILLISSECONDES() + 300);
    g_state_at_end = 0;
    EXPECT_EQ(ZRM(ZRM_RetraitCarte)(s, 2, &st, &etat), 0);
    EXPECT_EQ(g_state_at_end, 10020);
    g_wait_record = nullptr;
    EXPECT_EQ(ZRM(ZRM_FermetureSession)(s, &st), 0);
  }
  SIM_PlatFailTimer(0);
}

class Presence : public CardTest {};

TEST_F(Presence, OneSecondCacheAndCodeMode) {
  uint16_t s = ready();
  atr_len = sizeof atr;
  EXPECT_EQ(ZRM(ZRM_TestPresenceCarte)(s, 'N', &st, &etat, &atr_len, atr), 0);
  EXPECT_EQ(atr_len, 14);
  EXPECT_EQ(reader_messages(0x16), 1u);
  SIM_PlatAdvance(200);
  atr_len = sizeof atr;
  EXPECT_EQ(ZRM(ZRM_TestPresenceCarte)(s, 'O', &st, &etat, &atr_len, atr), 11);  // code not presented
  EXPECT_EQ(reader_messages(0x16), 1u);
  SIM_PlatAdvance(1000);
  atr_len = sizeof atr;
  EXPECT_EQ(ZRM(ZRM_TestPresenceCarte)(s, 'N', &st, &etat, &atr_len, atr), 0);
  EXPECT_EQ(reader_messages(0x16), 2u);
  ASSERT_EQ(ZRM(ZRM_PresCodePorteur)(s, "1234", &st, &etat), 0);
  SIM_PlatAdvance(1000);
  atr_len = sizeof atr;
  EXPECT_EQ(ZRM(ZRM_TestPresenceCarte)(s, 'O', &st, &etat, &atr_len, atr), 0);
  EXPECT_EQ(etat, 0x3F37);
}

// A card that its introduction refused (another issuer, a refused card
// type) is no professional card for the presence test either: 9 in both
// modes, whatever its code-state bits say. An identified card answers from
// its code state: usable in mode 'N', and in mode 'O' code required,
// presented or blocked.
TEST_F(Presence, RefusedCardIsNotAProfessionalCardInBothModes) {
  for (const char* refused : {"zrm-foreign.card", "zrm-type3.card", "zrm-type16.card"}) {
    SCOPED_TRACE(refused);
    insert(refused);
    uint16_t s = open();
    ASSERT_EQ(intro(s), 9);
    for (char mode : {'N', 'O', 'N'}) {
      SIM_PlatAdvance(1500);
      atr_len = sizeof atr;
      EXPECT_EQ(ZRM(ZRM_TestPresenceCarte)(s, mode, &st, &etat, &atr_len, atr), 9) << "mode " << mode;
      EXPECT_EQ(etat & 3, 3) << "present and powered";
    }
    EXPECT_EQ(ZRM(ZRM_FermetureSession)(s, &st), 0);
  }
  const struct {
    const char* card;
    const char* code;  // presented after the introduction, if any
    uint16_t intro, mode_n, mode_o;
  } cases[] = {{"zrm-rev1.card", nullptr, 0, 0, 11},
               {"zrm-rev1.card", "1234", 0, 0, 0},
               {"zrm-blocked.card", nullptr, 10, 0, 10}};
  for (const auto& t : cases) {
    SCOPED_TRACE(std::string(t.card) + (t.code ? " code presented" : ""));
    insert(t.card);
    uint16_t s = open();
    ASSERT_EQ(intro(s), t.intro);
    if (t.code) {
      ASSERT_EQ(ZRM(ZRM_PresCodePorteur)(s, t.code, &st, &etat), 0);
    }
    SIM_PlatAdvance(1500);
    atr_len = sizeof atr;
    EXPECT_EQ(ZRM(ZRM_TestPresenceCarte)(s, 'N', &st, &etat, &atr_len, atr), t.mode_n);
    EXPECT_EQ(atr_len, 14);
    SIM_PlatAdvance(1500);
    atr_len = sizeof atr;
    EXPECT_EQ(ZRM(ZRM_TestPresenceCarte)(s, 'O', &st, &etat, &atr_len, atr), t.mode_o);
    EXPECT_EQ(ZRM(ZRM_FermetureSession)(s, &st), 0);
  }
}

TEST_F(Presence, CacheAgeSurvivesTheClockWrapping) {
  uint16_t s = ready();
  SIM_PlatSetClock(0xFFFFFF00u);
  atr_len = sizeof atr;
  EXPECT_EQ(ZRM(ZRM_TestPresenceCarte)(s, 'N', &st, &etat, &atr_len, atr), 0);
  SIM_PlatSetClock(0x00000100u);  // 512 ms later, across the wrap
  SIM_TremoLogClear();
  atr_len = sizeof atr;
  EXPECT_EQ(ZRM(ZRM_TestPresenceCarte)(s, 'N', &st, &etat, &atr_len, atr), 0);
  EXPECT_EQ(reader_messages(0x16), 0u);
  SIM_PlatSetClock(0x00000400u);
  atr_len = sizeof atr;
  EXPECT_EQ(ZRM(ZRM_TestPresenceCarte)(s, 'N', &st, &etat, &atr_len, atr), 0);
  EXPECT_EQ(reader_messages(0x16), 1u);
}

TEST_F(Presence, RemovedCardAnswers8AndANewCardAnswers1) {
  uint16_t s = ready();
  SIM_TremoRemoveCard("ZRM", 0);
  atr_len = sizeof atr;
  EXPECT_EQ(ZRM(ZRM_TestPresenceCarte)(s, 'N', &st, &etat, &atr_len, atr), 8);
  EXPECT_EQ(etat, 0);
  EXPECT_EQ(atr_len, 0);
  insert("zrm-rev1.card");
  uint16_t other = open("OTHER");
  ASSERT_EQ(intro(other), 0);
  SIM_PlatAdvance(2000);
  atr_len = sizeof atr;
  EXPECT_EQ(ZRM(ZRM_TestPresenceCarte)(s, 'N', &st, &etat, &atr_len, atr), 1);
}

// Two readers: what one reader answered a moment ago says nothing of the
// other one.
TEST_F(Presence, CacheIsKeptPerReader) {
  ASSERT_GE(SIM_TremoAddResource("ZRM2", 2), 1);
  insert("zrm-rev1.card");
  ASSERT_EQ(SIM_TremoInsertCard("ZRM2", profile("zrm-rev1.card").c_str(), 0), 0);
  uint16_t one = open("ONE"), two = 0;
  uint8_t fu = 0;
  ASSERT_EQ(ZRM(ZRM_OuvertureSession)("ZRM2", "TWO", &st, &two, &fu), 0);
  ASSERT_EQ(intro(one), 0);
  ASSERT_EQ(intro(two), 0);
  SIM_PlatAdvance(2000);
  atr_len = sizeof atr;
  EXPECT_EQ(ZRM(ZRM_TestPresenceCarte)(one, 'N', &st, &etat, &atr_len, atr), 0);
  SIM_TremoRemoveCard("ZRM2", 0);
  SIM_PlatAdvance(100);
  atr_len = sizeof atr;
  EXPECT_EQ(ZRM(ZRM_TestPresenceCarte)(two, 'N', &st, &etat, &atr_len, atr), 8);
  EXPECT_EQ(etat, 0);
  // Reader one still answers from its own cache.
  SIM_TremoLogClear();
  atr_len = sizeof atr;
  EXPECT_EQ(ZRM(ZRM_TestPresenceCarte)(one, 'N', &st, &etat, &atr_len, atr), 0);
  EXPECT_EQ(reader_messages(0x16), 0u);
}

}  // namespace
