// Exchanges over pseudo-terminals with a simulated reader, driven in the
// reader-manager server's order.
#include <atomic>
#include <future>
#include <thread>

#include "hex_dump.h"
#include "server_fixture.h"

namespace drv {
namespace {

using serialsim::Faute;
using serialsim::Geste;

Octets H(std::initializer_list<int> o) { return Octets(o.begin(), o.end()); }

serialsim::LecteurSerie::Traitement Repond(Octets reponse) {
  return [reponse](std::span<const uint8_t>) { return reponse; };
}

using SerprotoExchange = Serveur;

// First contact: the initialisation handshake, then the message with message
// bit 0; the next message toggles it (default times, exact bytes).
TEST_F(SerprotoExchange, HandshakeThenMessageBitsOnTheWire) {
  auto& l = lecteur(1, Repond({0x00}));
  demarrer(kConfigDefaut);
  auto r = echanger({0x00, 0x00, 0x11}, 1, 2);
  EXPECT_EQ(r.mot, 0x0000);
  EXPECT_EQ(r.reponse, H({0x00}));
  r = echanger({0x00, 0x00, 0x11}, 1, 2);
  EXPECT_EQ(r.mot, 0x0000);
  const std::vector<Octets> hote = {
      H({0x0F, 0xC0, 0x04, 0x00, 0x28, 0x00, 0xC8, 0x2A, 0xBC}),
      H({0x0F, 0x40, 0x03, 0x00, 0x00, 0x11, 0x6E, 0xD8}),
      H({0x0F, 0x48, 0x03, 0x00, 0x00, 0x11, 0x4E, 0x82}),
  };
  const std::vector<Octets> lecteurBlocs = {
      H({0xF0, 0xE0, 0x04, 0x00, 0x28, 0x00, 0xC8, 0xEF, 0xB7}),
      H({0xF0, 0x40, 0x01, 0x00, 0x85, 0x68}),
      H({0xF0, 0x48, 0x01, 0x00, 0x47, 0xAE}),
  };
  EXPECT_EQ(l.blocsRecus(), hote);
  EXPECT_EQ(l.blocsEmis(), lecteurBlocs);
  EXPECT_EQ(api.ProDisconnect(1, 1), 0);
  EXPECT_EQ(api.ProTermin(), 0);
}

// An initialisation response with other times than ours fails the exchange.
TEST_F(SerprotoExchange, InitialisationResponseWithOtherTimesFails) {
  auto& l = lecteur(1, Repond({0x00}));
  l.reponseInit({0x00, 0x28, 0x00, 0xC9});
  demarrer(kConfigDefaut);
  const auto r = echanger({0x00, 0x00, 0x11}, 1, 2);
  EXPECT_EQ(r.mot, 0x0200);
  EXPECT_TRUE(r.reponse.empty());
  EXPECT_EQ(l.messages().size(), 0u);
}

struct Taille {
  std::size_t message, reponse;
};

void PrintTo(const Taille& t, std::ostream* os) { *os << t.message << "->" << t.reponse; }

class SerprotoSizes : public Serveur, public ::testing::WithParamInterface<Taille> {};

// Single-block and chained messages both ways, up to 65535 bytes; the reader
// receives the message whole and the host the answer whole.
TEST_P(SerprotoSizes, MessageAndAnswerTravelWhole) {
  const auto [nm, nr] = GetParam();
  const Octets message = Motif(nm, 3), reponse = Motif(nr, 11);
  auto& l = lecteur(1, Repond(reponse));
  demarrer("[Protocole1]\nConfig=100,0,100\n");  // no guard time: many blocks
  const auto r = echanger(message, static_cast<uint32_t>(std::max<std::size_t>(nr, 1)));
  EXPECT_EQ(r.mot, 0x0000);
  EXPECT_EQ(r.reponse, reponse);
  ASSERT_EQ(l.messages().size(), 1u);
  EXPECT_EQ(l.messages()[0], message);
  // Every block on the line carries at most 254 bytes.
  for (const auto& b : l.blocsRecus()) EXPECT_LE(b[2], 254);
  for (const auto& b : l.blocsEmis()) EXPECT_LE(b[2], 254);
}

INSTANTIATE_TEST_SUITE_P(Blocks, SerprotoSizes,
                         ::testing::Values(Taille{0, 0}, Taille{3, 1}, Taille{254, 254}, Taille{255, 600},
                                           Taille{600, 255}, Taille{65535, 65535}));

// 600 bytes travel as blocks of 254, 254 and 92 bytes: first, continuation,
// last, each sent after the reader's acknowledgement.
TEST_F(SerprotoExchange, ChainedMessageBlockKinds) {
  auto& l = lecteur(1, Repond({0x00}));
  demarrer();
  ASSERT_EQ(echanger(Motif(600, 1), 1).mot, 0);
  const auto recus = l.blocsRecus();
  ASSERT_EQ(recus.size(), 4u);  // init request, three information blocks
  EXPECT_EQ(recus[1][1] & 0xE0, 0x60);
  EXPECT_EQ(recus[1][2], 254);
  EXPECT_EQ(recus[2][1] & 0xE0, 0x20);
  EXPECT_EQ(recus[2][2], 254);
  EXPECT_EQ(recus[3][1] & 0xE0, 0x00);
  EXPECT_EQ(recus[3][2], 92);
  // Sequence bits 0, 1, 0.
  EXPECT_EQ((recus[1][1] >> 4) & 1, 0);
  EXPECT_EQ((recus[2][1] >> 4) & 1, 1);
  EXPECT_EQ((recus[3][1] >> 4) & 1, 0);
}

struct Scenario {
  const char* nom;
  std::vector<Faute> fautes;
  std::size_t tailleReponse;
  uint16_t secondes;
  uint16_t mot;
  int32_t statusProtocole;
  Octets reponseAttendue;  // empty: the reader's answer when the word is 0
  const char* config = kConfigCourte;
  std::size_t tailleMessage = 3;  // above 254: a chained message
};

void PrintTo(const Scenario& s, std::ostream* os) { *os << s.nom; }

class SerprotoFaults : public Serveur, public ::testing::WithParamInterface<Scenario> {};

// Each fault of the reader is recovered, or ends the exchange with its status.
TEST_P(SerprotoFaults, RecoveredOrReported) {
  const Scenario& s = GetParam();
  const Octets reponse = Motif(s.tailleReponse, 5);
  auto& l = lecteur(1, Repond(reponse));
  demarrer(s.config);
  ASSERT_EQ(echanger({0x00, 0x00, 0x11}).mot, 0);  // the link is initialised
  l.script(s.fautes);
  Octets message = Motif(s.tailleMessage, 1);
  message[0] = 0x00;
  const auto r = echanger(message, 70000, s.secondes);
  EXPECT_EQ(r.mot, s.mot);
  EXPECT_EQ(r.statusProtocole, s.statusProtocole);
  if (s.mot == 0)
    EXPECT_EQ(r.reponse, reponse);
  else
    EXPECT_EQ(r.reponse, s.reponseAttendue);
  // The link is usable again afterwards.
  l.script({});
  const auto apres = echanger({0x00, 0x00, 0x11}, 70000);
  EXPECT_EQ(apres.mot, 0);
  EXPECT_EQ(apres.reponse, reponse);
}

const Faute kCrc{Geste::CrcFaux}, kPerdu{Geste::Perdu}, kSeq{Geste::SequenceFausse}, kRep{Geste::Repetition};
const Faute kOk{Geste::Normal};

INSTANTIATE_TEST_SUITE_P(
    Reader, SerprotoFaults,
    ::testing::Values(
        Scenario{"BadCrcRepeated", {kCrc, kCrc}, 3, 32, 0, 0, {}},
        Scenario{"LostBlockRepeated", {kPerdu, kPerdu}, 3, 32, 0, 0, {}},
        Scenario{"WrongSequenceRepeated", {kSeq}, 3, 32, 0, 0, {}},
        Scenario{"HostRepeatsOnRequest", {kRep, kRep}, 3, 32, 0, 0, {}},
        Scenario{"ChainedAnswerWithLostContinuation", {kOk, kPerdu, kCrc}, 600, 32, 0, 0, {}},
        Scenario{"BadCrcThreeTimes", {kCrc, kCrc, kCrc}, 3, 32, 0x0200, 5, {}},
        Scenario{"LostThreeTimes", {kPerdu, kPerdu, kPerdu}, 3, 32, 0x0400, 4, {}},
        Scenario{"WrongSequenceThreeTimes", {kSeq, kSeq, kSeq}, 3, 32, 0x0200, 6, {}},
        Scenario{"RepeatAskedThreeTimes", {kRep, kRep, kRep}, 3, 32, 0x0200, 3, {}},
        Scenario{"Silence", {{Geste::Silence}}, 3, 32, 0x0400, 4, {}},
        Scenario{"TimeExtensionGranted", {{Geste::Prolongation, 2}}, 3, 32, 0, 0, {}},
        // A time of 0 stands for the longest one: more time is granted.
        Scenario{"NoTimeGivenMeansTheLongest", {{Geste::Prolongation, 2}}, 3, 0, 0, 0, {}},
        Scenario{"TimeExtensionRefused", {{Geste::Prolongation, 100}}, 3, 1, 0x0100, 261, Motif(3, 5)},
        Scenario{"TimeExtensionRefusedTwice",
                 {{Geste::Prolongation, 100}, {Geste::Prolongation, 100}},
                 3,
                 1,
                 0x0100,
                 261,
                 Motif(3, 5)},
        Scenario{
            "ReaderAbortsChainedAnswer", {kOk, {Geste::Abandon, 0, {0x6F, 0x00}}}, 600, 32, 0x0040, 260, {0x6F, 0x00}},
        Scenario{"ReaderInitialisesAgain", {{Geste::Resynchro, 0, {0x01}}}, 3, 32, 0x0040, 258, {0x01}},
        // An abort request while a one-block answer is awaited is no abort:
        // the host asks for the answer again and gets it.
        Scenario{"ReaderAbortWhileAnswerAwaited", {{Geste::Abandon, 0, {0x6F, 0x03}}}, 3, 32, 0, 0, {}},
        Scenario{"NewMessageInChainedAnswer", {kOk, {Geste::NouveauMessage, 0, {0x42}}}, 600, 32, 0x0200, 264, {0x42}},
        // Faults while the host sends a chained message: on the acknowledgements.
        Scenario{"LostAcknowledgement", {kPerdu}, 3, 32, 0, 0, {}, kConfigCourte, 600},
        Scenario{"ReaderAbortsChainedMessage",
                 {{Geste::Abandon, 0, {0x6F, 0x01}}},
                 3,
                 32,
                 0x0040,
                 260,
                 {0x6F, 0x01},
                 kConfigCourte,
                 600},
        Scenario{"ReaderInitialisesDuringChainedMessage",
                 {kOk, {Geste::Resynchro, 0, {0x02}}},
                 3,
                 32,
                 0x0040,
                 258,
                 {0x02},
                 kConfigCourte,
                 600},
        // The answer awaited longer than the exchange's time: maximum duration.
        Scenario{"MaximumDuration", {{Geste::Silence}}, 3, 1, 0x0100, 8, {}, "[Protocole1]\nConfig=100,10,1000\n"}),
    [](const auto& info) { return std::string(info.param.nom); });

// A message from the host during the exchange: an abort request from another
// thread (older interface, mode 3) is registered at once and sent in place of
// the next acknowledgement; a second exchange is refused at once.
TEST_F(SerprotoExchange, AbortFromAnotherThreadWhileAnswerIsChained) {
  std::promise<void> arrive, suite;
  auto attente = suite.get_future().share();
  auto& l = lecteur(1, [&](std::span<const uint8_t> m) {
    if (m.size() == 3 && m[2] == 0x16) {
      arrive.set_value();
      attente.wait();
    }
    return Motif(600, 9);
  });
  demarrer();
  ASSERT_EQ(echanger({0x00, 0x00, 0x11}, 70000).mot, 0);
  auto fil = std::async(std::launch::async, [&] { return echanger({0x00, 0x01, 0x16}, 70000); });
  arrive.get_future().wait();

  Octets rep(8, 0xEE);
  uint32_t cap = 8;
  const Octets msg = {0x00, 0x00, 0x11};
  // A second exchange: refused (busy), its answer buffer cleared.
  EXPECT_EQ(api.PRO_Exchange(0, msg.data(), 3, 5, 1, 1, 0, rep.data(), &cap), 256);
  EXPECT_EQ(cap, 0u);
  EXPECT_EQ(rep, Octets(8, 0));
  cap = 8;
  EXPECT_EQ(api.ProExchange(1, 1, 16, 5, msg.data(), 3, rep.data(), &cap), 0x800F);  // refused before busy
  EXPECT_EQ(api.PRO_Exchange(0, msg.data(), 0, 5, 1, 1, 3, rep.data(), &cap), 259);
  suite.set_value();
  const auto r = fil.get();
  EXPECT_EQ(r.mot, 0x0080);
  EXPECT_EQ(r.statusProtocole, 259);
  EXPECT_TRUE(r.reponse.empty());
  // The abort request went on the line: S 0xD0 with an empty INF.
  const auto recus = l.blocsRecus();
  EXPECT_EQ(recus.back(), H({0x0F, 0xD0, 0x00, 0xFC, 0x15}));
  // Mode 3 with nothing running does nothing.
  cap = 8;
  EXPECT_EQ(api.PRO_Exchange(0, msg.data(), 0, 5, 1, 1, 3, rep.data(), &cap), 0);
  EXPECT_EQ(cap, 0u);
  EXPECT_EQ(echanger({0x00, 0x00, 0x11}, 70000).mot, 0);
}

// An abort posted while a one-block answer is awaited: nothing can go on the
// line then, so the exchange ends when the answer comes, and reports the
// abort with the reader's bytes instead of a success with an empty answer.
TEST_F(SerprotoExchange, AbortWhileOneBlockAnswerAwaitedIsReported) {
  std::promise<void> arrive, suite;
  auto attente = suite.get_future().share();
  lecteur(1, [&](std::span<const uint8_t> m) {
    if (m.size() == 3 && m[2] == 0x16) {
      arrive.set_value();
      attente.wait();
    }
    return Octets{0x00, 0x03, 0x01};
  });
  demarrer();
  ASSERT_EQ(echanger({0x00, 0x00, 0x11}, 8).mot, 0);
  auto fil = std::async(std::launch::async, [&] { return echanger({0x00, 0x01, 0x16}, 8); });
  arrive.get_future().wait();
  Octets rep(8);
  uint32_t cap = 8;
  EXPECT_EQ(api.PRO_Exchange(0, rep.data(), 0, 5, 1, 1, 3, rep.data(), &cap), 259);
  suite.set_value();
  const auto r = fil.get();
  EXPECT_EQ(r.mot, 0x0080);
  EXPECT_EQ(r.statusProtocole, 259);
  EXPECT_EQ(r.reponse, H({0x00, 0x03, 0x01}));
  EXPECT_EQ(echanger({0x00, 0x00, 0x11}, 8).mot, 0);
}

// An abort posted while a chained message is sent goes on the line in place
// of the next block, and the exchange ends with it.
TEST_F(SerprotoExchange, AbortDuringChainedMessage) {
  auto& l = lecteur(1, Repond({0x00}));
  demarrer("[Protocole1]\nConfig=500,10,100\n");
  ASSERT_EQ(echanger({0x00, 0x00, 0x11}, 8).mot, 0);
  const std::size_t avant = l.blocsRecus().size();
  l.script({{Geste::Perdu}});  // the first acknowledgement is late: the host waits for it
  auto fil = std::async(std::launch::async, [&] { return echanger(Motif(600, 1), 8); });
  while (l.blocsRecus().size() == avant) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  Octets rep(8);
  uint32_t cap = 8;
  EXPECT_EQ(api.PRO_Exchange(0, rep.data(), 0, 5, 1, 1, 3, rep.data(), &cap), 259);
  const auto r = fil.get();
  EXPECT_EQ(r.mot, 0x0080);
  EXPECT_EQ(r.statusProtocole, 259);
  EXPECT_TRUE(r.reponse.empty());
  const auto recus = l.blocsRecus();
  ASSERT_EQ(recus.size(), avant + 2);  // the first block, then the abort request
  EXPECT_EQ(recus[avant][1] & 0xE0, 0x60);
  EXPECT_EQ(recus.back(), H({0x0F, 0xD0, 0x00, 0xFC, 0x15}));
  EXPECT_TRUE(l.messages().size() == 1u);  // the chained message never reached the reader whole
  l.script({});
  EXPECT_EQ(echanger({0x00, 0x00, 0x11}, 8).mot, 0);
}

// Bytes waiting on another port are never taken as the answer.
TEST_F(SerprotoExchange, AnswerOnlyFromThePortOfTheExchange) {
  auto& l1 = lecteur(1, Repond({0x00}));
  auto& l2 = lecteur(2, Repond({0x00}));
  demarrer();
  ASSERT_EQ(api.ProConnect(1, 2, "9600,1,8,0,0"), 0);
  ASSERT_EQ(echanger({0x00, 0x00, 0x11}, 8).mot, 0);
  l1.script({{Geste::Silence}});
  // A valid answer block from the station, on COM2.
  l2.injecter(H({0xF0, 0x48, 0x01, 0x00, 0x47, 0xAE}));
  const auto r = echanger({0x00, 0x00, 0x11}, 8);
  EXPECT_EQ(r.mot, 0x0400);
  EXPECT_TRUE(r.reponse.empty());
}

// An answer longer than the capacity: 0x0010, nothing returned.
TEST_F(SerprotoExchange, AnswerLongerThanCapacity) {
  lecteur(1, Repond(Motif(300, 1)));
  demarrer();
  const auto r = echanger({0x00, 0x00, 0x11}, 299);
  EXPECT_EQ(r.mot, 0x0010);
  EXPECT_EQ(r.statusProtocole, 10);
  EXPECT_TRUE(r.reponse.empty());
  EXPECT_EQ(echanger({0x00, 0x00, 0x11}, 300).mot, 0);
}

// A block for another address, arriving just before the answer, is read
// whole and dropped; the answer is then asked again.
TEST_F(SerprotoExchange, BlockForAnotherAddressIsNotAnAnswer) {
  serialsim::LecteurSerie* moi = nullptr;
  auto& l = lecteur(1, [&moi](std::span<const uint8_t>) {
    moi->injecter(H({0xE0, 0x40, 0x01, 0x55, 0x00, 0x00}));  // for address 14
    return Octets{0x00};
  });
  moi = &l;
  demarrer();
  const auto r = echanger({0x00, 0x00, 0x11}, 8);
  EXPECT_EQ(r.mot, 0);
  EXPECT_EQ(r.reponse, H({0x00}));
}

// An abort belongs to the exchange running when it is posted. Aborts posted
// in a loop while an exchange runs and ends (some of them as it frees the
// line) never reach the next exchange, which nobody aborted: it answers
// whole.
TEST_F(SerprotoExchange, AbortPostedAsAnExchangeEndsStaysWithIt) {
  lecteur(1, Repond({0x00, 0x03, 0x01}));
  demarrer();
  ASSERT_EQ(echanger({0x00, 0x00, 0x11}, 8).mot, 0);
  for (int essai = 0; essai < 40; ++essai) {
    std::atomic<bool> fini{false};
    std::thread abandons([&] {
      Octets rep(8);
      while (!fini) {
        uint32_t cap = 8;
        api.PRO_Exchange(0, rep.data(), 0, 5, 1, 1, 3, rep.data(), &cap);
      }
    });
    static_cast<void>(echanger({0x00, 0x01, 0x16}, 8));  // aborted, refused or done
    fini = true;
    abandons.join();
    const auto r = echanger({0x00, 0x01, 0x16}, 8);
    ASSERT_EQ(r.mot, 0) << "run " << essai;
    EXPECT_EQ(r.reponse, H({0x00, 0x03, 0x01}));
  }
}

// Aborts posted in a loop from another thread while the server starts the
// line, connects and disconnects its port, no exchange running: each answers
// at once that there is nothing to abort or that the port is not connected,
// and reads only what the server's thread writes safely (the ThreadSanitizer
// build runs the abort tests).
TEST_F(SerprotoExchange, AbortsWhileTheLineStartsConnectsAndDisconnects) {
  lecteur(1, Repond({0x00}));
  ecrire("proto.ini", kConfigCourte);
  std::atomic<bool> fini{false};
  std::atomic<int> autres{0};
  std::thread abandons([&] {
    Octets rep(8);
    while (!fini) {
      uint32_t cap = 8;
      const int16_t r = api.PRO_Exchange(0, rep.data(), 0, 5, 1, 1, 3, rep.data(), &cap);
      if (r != SERPROTO_PS_OK && r != SERPROTO_PS_NON_CONNECTE) ++autres;
    }
  });
  for (int i = 0; i < 40; ++i) {
    ASSERT_EQ(api.ProInit(1, "proto.ini"), 0);
    ASSERT_EQ(api.ProConnect(1, 1, "9600,1,8,0,0"), 0);
    if (i % 2 == 0) {
      ASSERT_EQ(api.ProInit(1, "proto.ini"), 0);  // a restart keeps the port
    }
    ASSERT_EQ(api.ProDisconnect(1, 1), 0);
  }
  fini = true;
  abandons.join();
  EXPECT_EQ(autres, 0);
  ASSERT_EQ(api.ProConnect(1, 1, "9600,1,8,0,0"), 0);
  EXPECT_EQ(echanger({0x00, 0x00, 0x11}, 8).mot, 0);
}

// Exchanges that can only fail (an answer longer than the capacity) while
// another thread posts aborts in a loop: each answers its own failure, never
// success, and ProGetStatus right after gives that exchange's word, not an
// abort request's.
TEST_F(SerprotoExchange, AbortsPostedInALoopNeverTurnAFailureIntoSuccess) {
  lecteur(1, Repond({0x00, 0x03, 0x01, 0x90, 0x00}));
  demarrer();
  ASSERT_EQ(echanger({0x00, 0x00, 0x11}, 8).mot, 0);
  std::atomic<bool> fini{false};
  std::thread abandons([&] {
    Octets rep(8);
    while (!fini) {
      uint32_t cap = 8;
      api.PRO_Exchange(0, rep.data(), 0, 5, 1, 1, 3, rep.data(), &cap);
      std::this_thread::sleep_for(std::chrono::microseconds(20));  // many per exchange, a core left to the others
    }
  });
  int succes = 0, autres = 0, desaccords = 0;
  for (int i = 0; i < 150; ++i) {
    const Octets msg = {0x00, 0x01, 0x16};
    Octets rep(4);
    uint32_t cap = 4;
    const uint16_t mot = api.ProExchange(1, 1, 0, 5, msg.data(), 3, rep.data(), &cap);
    uint16_t status = 0xFFFF;
    int32_t protocole = 0;
    uint8_t reserve = 0;
    ASSERT_EQ(api.ProGetStatus(&status, &protocole, &reserve), 0);
    if (mot == 0) ++succes;
    if (mot != 0x0010 && mot != 0x0080) ++autres;
    if (status != mot) ++desaccords;
  }
  fini = true;
  abandons.join();
  EXPECT_EQ(succes, 0);
  EXPECT_EQ(autres, 0);
  EXPECT_EQ(desaccords, 0);
}

// An abort answered 259 always takes effect. Posted after the reader sent
// its answer, while the exchange closes (the guard time after the last block
// received, 200 ms here), it ends the exchange with 0x0080 and the whole
// answer; an exchange for which no abort was answered 259 ends with 0.
TEST_F(SerprotoExchange, AbortRegisteredWhileTheExchangeClosesTakesEffect) {
  auto& l = lecteur(1, Repond({0x00, 0x03, 0x01}));
  demarrer("[Protocole1]\nConfig=100,200,100\n");
  ASSERT_EQ(echanger({0x00, 0x00, 0x11}, 8).mot, 0);
  int enregistresEnTout = 0;
  for (int essai = 0; essai < 8; ++essai) {
    const std::size_t avant = l.blocsEmis().size();
    std::atomic<bool> fini{false};
    std::atomic<int> enregistres{0};
    std::thread abandons([&] {
      while (!fini && l.blocsEmis().size() == avant) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      std::this_thread::sleep_for(std::chrono::milliseconds(15 * essai));  // through the closing window
      Octets rep(8);
      while (!fini) {
        uint32_t cap = 8;
        if (api.PRO_Exchange(0, rep.data(), 0, 5, 1, 1, 3, rep.data(), &cap) == 259) ++enregistres;
      }
    });
    const auto r = echanger({0x00, 0x01, 0x16}, 8);
    fini = true;
    abandons.join();
    enregistresEnTout += enregistres;
    if (enregistres > 0) {
      EXPECT_EQ(r.mot, 0x0080) << "run " << essai;
      EXPECT_EQ(r.statusProtocole, 259) << "run " << essai;
      EXPECT_EQ(r.reponse, H({0x00, 0x03, 0x01})) << "run " << essai;
    } else {
      EXPECT_EQ(r.mot, 0) << "run " << essai;
    }
  }
  EXPECT_GT(enregistresEnTout, 0);  // the window was reached
}

// An abort posted while a chained answer is awaited goes on the line in place
// of the acknowledgement of the answer's first block, which came while the
// abort was posted: the reader never sends the rest, and the exchange ends
// aborted with no answer (never with part of it).
TEST_F(SerprotoExchange, AbortWhileChainedAnswerAwaitedGoesOnTheLine) {
  std::promise<void> arrive, suite;
  auto attente = suite.get_future().share();
  auto& l = lecteur(1, [&](std::span<const uint8_t> m) {
    if (m.size() == 3 && m[2] == 0x16) {
      arrive.set_value();
      attente.wait();
    }
    return Motif(300, 9);  // two blocks: 254 and 46 bytes
  });
  demarrer();
  ASSERT_EQ(echanger({0x00, 0x00, 0x11}, 70000).mot, 0);
  const std::size_t avant = l.blocsRecus().size();
  const std::size_t emisAvant = l.blocsEmis().size();
  auto fil = std::async(std::launch::async, [&] { return echanger({0x00, 0x01, 0x16}, 70000); });
  arrive.get_future().wait();
  Octets rep(8);
  uint32_t cap = 8;
  EXPECT_EQ(api.PRO_Exchange(0, rep.data(), 0, 5, 1, 1, 3, rep.data(), &cap), 259);
  suite.set_value();
  const auto r = fil.get();
  EXPECT_EQ(r.mot, 0x0080);
  EXPECT_EQ(r.statusProtocole, 259);
  EXPECT_TRUE(r.reponse.empty());
  // The host sent its message, then the abort request: no acknowledgement.
  const auto recus = l.blocsRecus();
  ASSERT_EQ(recus.size(), avant + 2);
  EXPECT_EQ(recus[avant][1] & 0x80, 0);
  EXPECT_EQ(recus.back(), H({0x0F, 0xD0, 0x00, 0xFC, 0x15}));
  // The reader sent the answer's first block, then its abort response: never
  // the answer's last block.
  const auto emis = l.blocsEmis();
  ASSERT_EQ(emis.size(), emisAvant + 2);
  EXPECT_EQ(emis[emisAvant].size(), 254u + 5u);
  EXPECT_EQ(emis.back()[1], 0xF0);  // S abort response
  EXPECT_EQ(echanger({0x00, 0x00, 0x11}, 70000).reponse, Motif(300, 9));
}

// An abort posted while the last block of a chained answer is awaited cannot
// go on the line before the answer ends: the exchange reports the abort and
// hands back the whole answer, not its last block alone.
TEST_F(SerprotoExchange, AbortWhileLastAnswerBlockAwaitedHandsBackTheWholeAnswer) {
  auto& l = lecteur(1, Repond(Motif(300, 9)));
  demarrer("[Protocole1]\nConfig=500,10,100\n");  // half a second to post the abort in
  ASSERT_EQ(echanger({0x00, 0x00, 0x11}, 70000).mot, 0);
  const std::size_t avant = l.blocsRecus().size();
  l.script({{Geste::Normal}, {Geste::Perdu}});  // the last answer block is late
  auto fil = std::async(std::launch::async, [&] { return echanger({0x00, 0x01, 0x16}, 70000); });
  // The message, then the acknowledgement of the first answer block.
  while (l.blocsRecus().size() < avant + 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  Octets rep(8);
  uint32_t cap = 8;
  EXPECT_EQ(api.PRO_Exchange(0, rep.data(), 0, 5, 1, 1, 3, rep.data(), &cap), 259);
  const auto r = fil.get();
  EXPECT_EQ(r.mot, 0x0080);
  EXPECT_EQ(r.statusProtocole, 259);
  EXPECT_EQ(r.reponse, Motif(300, 9));
  l.script({});
  EXPECT_EQ(echanger({0x00, 0x00, 0x11}, 70000).mot, 0);
}

// With the trace open, a billing exchange over the line leaves in the trace
// the blocks' headers, never the request's or the answer's data, though the
// answer starts with 0x00 as a card answer does.
TEST_F(SerprotoExchange, TraceOfABillingExchangeHoldsNoData) {
  Octets reponse = {0x00, 0x00, 0x0E};
  for (const char c : std::string("MARTIN SOPHIE")) reponse.push_back(static_cast<uint8_t>(c));
  Octets requete = {0x03, 0x01, 0x21, 0x00};
  for (const char c : std::string("4711")) requete.push_back(static_cast<uint8_t>(c));
  lecteur(1, Repond(reponse));
  api.vTR_OpenTrace();
  demarrer();
  const auto r = echanger(requete, 70000);
  api.vTR_CloseTrace();
  ASSERT_EQ(r.mot, 0);
  ASSERT_EQ(r.reponse, reponse);
  const std::string texte = Lire("CR_Dnr00.txt");
  EXPECT_NE(texte.find("Caracteres emis"), std::string::npos);
  EXPECT_NE(texte.find(" 0F 40 08 ** ** ** ** ** ** ** ** ** **"), std::string::npos) << texte;
  const std::string joint = serproto_test::DumpsJoints(texte);
  EXPECT_EQ(joint.find("MARTIN"), std::string::npos) << texte;
  EXPECT_EQ(joint.find("4D 41 52"), std::string::npos) << texte;
  EXPECT_EQ(joint.find("4711"), std::string::npos) << texte;
  EXPECT_EQ(joint.find("34 37 31 31"), std::string::npos) << texte;
}

}  // namespace
}  // namespace drv
