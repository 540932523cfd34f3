// Link timers on a driven clock: the response time before a block is sent,
// and the time left of the exchange when the reader asks for more time.
#include <poll.h>

#include <thread>
#include <vector>

#include "inner_fixture.h"

namespace ut {
namespace {

using Octets = std::vector<uint8_t>;

uint64_t g_horloge = 0;
const sp::HorlogeTest kHorlogeMenee{[] { return g_horloge; }, [](uint32_t ms) { g_horloge += ms; }};

constexpr uint64_t kDebut = 1000;  // clock when the exchange's timer starts (10000 ms)

// Reads one block of `n` bytes from the master end (whole or not at all).
Octets LireBloc(int maitre, std::size_t n) {
  Octets o;
  while (o.size() < n) {
    pollfd p{maitre, POLLIN, 0};
    if (poll(&p, 1, 5000) != 1) break;
    uint8_t t[64];
    const ssize_t r = read(maitre, t, std::min(sizeof t, n - o.size()));
    if (r <= 0) break;
    o.insert(o.end(), t, t + r);
  }
  return o;
}

// The link's final number, as the status mapping reads it.
int NumeroFin() {
  sp::Fin fin = static_cast<sp::Fin>(0xEE);
  static_cast<void>(sp::usLI_GetProtocolStatus(&fin));
  return static_cast<int>(fin);
}

bool RienAEcrire(int maitre) {
  pollfd p{maitre, POLLIN, 0};
  return poll(&p, 1, 0) == 0;
}

class SerprotoLinkTimers : public Repertoire {
 protected:
  void SetUp() override {
    Repertoire::SetUp();
    g_horloge = kDebut;
    sp::InstallerHorloge(&kHorlogeMenee);
    static_cast<void>(sp::usIS_Init());
    maitre_ = pty(1);
    ASSERT_GE(maitre_, 0);
    static_cast<void>(sp::usLI_Init(15, 2000, 50, 10000, 400));
    ASSERT_EQ(sp::usLI_Connection(1, 1, T_ParamPort{1, 1, 8, 0, 0}), 0);
    ASSERT_EQ(sp::usLI_StartTimerMax(10000), 0);
    ASSERT_EQ(sp::usLI_InitDialogue(10000, 0, 1, 1), 0);
    message_.ucKind = dnr::kKindInfo;
    message_.usLen = 1;
    // Initialisation handshake: the response is the last block received.
    ASSERT_EQ(sp::usLI_InEmissRecept(message_, true, true, &phase_, &recu_), 0);
    ASSERT_EQ(LireBloc(maitre_, 9).size(), 9u);
    const uint8_t reponse[] = {0xF0, 0xE0, 0x04, 0x00, 0x28, 0x00, 0xC8, 0xEF, 0xB7};
    ASSERT_EQ(write(maitre_, reponse, sizeof reponse), 9);
    ASSERT_EQ(sp::usLI_InEmissRecept(dnr::T_BlocInf{}, false, false, &phase_, &recu_), 0);
    ASSERT_EQ(phase_, sp::Phase::Emission);
  }
  void TearDown() override {
    static_cast<void>(sp::usLI_CloseDialogue());
    sp::InstallerHorloge(nullptr);
    Repertoire::TearDown();
  }

  int maitre_ = -1;
  sp::Phase phase_ = sp::Phase::Emission;
  dnr::T_BlocInf message_, recu_;
};

struct CasReponse {
  uint32_t apres;     // ms between the last block received and the next block to send
  uint16_t resultat;  // of the link step
  uint8_t fin;        // link's final number
  bool ecrit;         // the block went on the line
};

// The response time (400 ms, +56) counts from the last block received: the
// message goes out 455 ms after the initialisation response; at 456 the
// exchange ends with 24, nothing written, reported as "no answer".
class SerprotoLinkResponse : public SerprotoLinkTimers, public ::testing::WithParamInterface<CasReponse> {};

TEST_P(SerprotoLinkResponse, ResponseTimeBeforeSending) {
  const CasReponse& c = GetParam();
  g_horloge += c.apres;
  EXPECT_EQ(sp::usLI_InEmissRecept(message_, true, true, &phase_, &recu_), c.resultat);
  EXPECT_EQ(NumeroFin(), c.fin);
  if (c.ecrit) {
    EXPECT_EQ(phase_, sp::Phase::Reception);
    EXPECT_EQ(LireBloc(maitre_, 6), Octets({0x0F, 0x40, 0x01, 0x00, 0x57, 0xAD}));
  } else {
    EXPECT_EQ(phase_, sp::Phase::Fini);
    EXPECT_TRUE(RienAEcrire(maitre_));
    EXPECT_EQ(DerniereErreur(), std::make_pair(uint8_t{3}, uint8_t{20}));
    int16_t ps = 0;
    sp::vIS_AnalyseRetour(c.resultat, &ps);
    EXPECT_EQ(ps, 7);
    EXPECT_EQ(sp::gus_scStatus.load(), 0x0400);
  }
}

struct CasProlongation {
  uint32_t ecoule;  // ms of the exchange gone when the request arrives
  Octets reponseHote;
  uint16_t resultat;
  uint8_t fin;
};

// 100 units asked at BWT 2000 make 7000 ms: granted while more than that is
// left of the exchange (10000 + 56 ms), refused at exactly 7000 left; after
// a refusal the reader's closing block ends the exchange with 15, its data
// returned.
class SerprotoLinkExtension : public SerprotoLinkTimers, public ::testing::WithParamInterface<CasProlongation> {};

TEST_P(SerprotoLinkExtension, TimeExtensionAgainstTheTimeLeft) {
  const CasProlongation& c = GetParam();
  ASSERT_EQ(sp::usLI_InEmissRecept(message_, true, true, &phase_, &recu_), 0);
  ASSERT_EQ(LireBloc(maitre_, 6).size(), 6u);
  g_horloge = kDebut + c.ecoule;
  const uint8_t demande[] = {0xF0, 0xD8, 0x02, 0x00, 0x64, 0x9C, 0x12};
  ASSERT_EQ(write(maitre_, demande, sizeof demande), 7);
  // The reader answers once it has read the host's response.
  Octets vu;
  std::thread lecteur([&] {
    vu = LireBloc(maitre_, 7);
    const uint8_t reponse[] = {0xF0, 0x40, 0x01, 0x00, 0x85, 0x68};
    if (write(maitre_, reponse, sizeof reponse) != 6) vu.clear();
  });
  const uint16_t r = sp::usLI_InEmissRecept(dnr::T_BlocInf{}, false, false, &phase_, &recu_);
  lecteur.join();
  EXPECT_EQ(vu, c.reponseHote);
  EXPECT_EQ(r, c.resultat);
  EXPECT_EQ(phase_, sp::Phase::Fini);
  EXPECT_EQ(NumeroFin(), c.fin);
  EXPECT_EQ(recu_.ucKind, dnr::kKindInfo);
  EXPECT_EQ(recu_.usLen, 1);
}

void PrintTo(const CasReponse& c, std::ostream* os) { *os << c.apres << "ms"; }
void PrintTo(const CasProlongation& c, std::ostream* os) { *os << c.ecoule << "ms"; }

INSTANTIATE_TEST_SUITE_P(Timers, SerprotoLinkResponse,
                         ::testing::Values(CasReponse{455, 0, 0, true}, CasReponse{456, 20, 24, false}));
INSTANTIATE_TEST_SUITE_P(Timers, SerprotoLinkExtension,
                         ::testing::Values(CasProlongation{3055, {0x0F, 0xF8, 0x02, 0x00, 0x64, 0x95, 0x68}, 0, 0},
                                           CasProlongation{3056, {0x0F, 0xF8, 0x02, 0x00, 0x00, 0xB7, 0x4D}, 20, 15}));

}  // namespace
}  // namespace ut
