// The line as it really fails: a reader pulled out, a host that takes
// periodic signals. Each case runs in a child process with a time limit, so
// that a wait that never ends fails the test instead of hanging it.
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/time.h>
#include <termios.h>

#include <chrono>
#include <thread>

#include "server_fixture.h"

namespace drv {
namespace {

using Horloge = std::chrono::steady_clock;

long long MsDepuis(Horloge::time_point t0) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Horloge::now() - t0).count();
}

// A failed step of a child: its number in the high digit, the word it gave
// in the rest.
uint16_t Etape(int n, uint16_t mot) { return static_cast<uint16_t>(n << 12 | (mot & 0x0FFF)); }

using SerprotoLine = Serveur;

// A reader pulled out (a USB serial adapter): the line hangs up while the
// host waits for the initialisation response. The wait fails at once with the
// line's failure, and so does every exchange after it, until the port is
// connected again (here to a reader that answers).
TEST_F(SerprotoLine, ReaderPulledOutFailsAtOnceUntilConnectedAgain) {
  ecrire("proto.ini", kConfigDefaut);  // long waits: 2 s for a block, 13 s for an answer
  const auto resultat = korva::test::status_within(
      [&]() -> uint16_t {
        int maitre = -1, esclave = -1;
        char nom[256] = {};
        if (openpty(&maitre, &esclave, nom, nullptr, nullptr) != 0) return Etape(1, 0);
        termios t{};
        tcgetattr(esclave, &t);
        cfmakeraw(&t);
        tcsetattr(esclave, TCSANOW, &t);
        ecrire("io_comm.ini", std::string("[MAP_DEVICE]\nCOM1=") + nom + "\n");
        if (api.ProInit(1, "proto.ini") != 0 || api.ProConnect(1, 1, "9600,1,8,0,0") != 0) return Etape(2, 0);
        // The reader takes the host's first block, then is pulled out.
        std::thread arrache([maitre] {
          pollfd p{maitre, POLLIN, 0};
          uint8_t b[64];
          if (poll(&p, 1, 5000) == 1) static_cast<void>(read(maitre, b, sizeof b));
          close(maitre);
        });
        const uint8_t msg[] = {0x00, 0x00, 0x11};
        uint8_t rep[8];
        uint32_t cap = sizeof rep;
        auto t0 = Horloge::now();
        const uint16_t premier = api.ProExchange(1, 1, 0, 32, msg, 3, rep, &cap);
        arrache.join();
        if (premier != SERPROTO_ERREUR_LIGNE || MsDepuis(t0) > 1500) return Etape(3, premier);
        t0 = Horloge::now();
        cap = sizeof rep;
        const uint16_t second = api.ProExchange(1, 1, 0, 32, msg, 3, rep, &cap);
        if (second != SERPROTO_ERREUR_LIGNE || MsDepuis(t0) > 500) return Etape(4, second);
        // Plugged in again: a connection to a reader that answers.
        serialsim::LecteurSerie lecteur([](std::span<const uint8_t>) { return Octets{0x00}; });
        ecrire("io_comm.ini", "[MAP_DEVICE]\nCOM1=" + lecteur.chemin() + "\n");
        if (const uint16_t c = api.ProConnect(1, 1, "9600,1,8,0,0")) return Etape(5, c);
        cap = sizeof rep;
        const uint16_t troisieme = api.ProExchange(1, 1, 0, 32, msg, 3, rep, &cap);
        if (troisieme != 0 || cap != 1) return Etape(6, troisieme);
        close(esclave);
        return 0;
      },
      10);
  ASSERT_TRUE(resultat.has_value()) << "the exchange did not end";
  EXPECT_EQ(*resultat, 0) << std::hex << *resultat;
}

void Rien(int) {}

// A host that takes SIGALRM every 40 ms (without restarting calls): an
// exchange with a reader that went silent ends on the reader's time-out as
// it does without signals, with the same word.
TEST_F(SerprotoLine, PeriodicSignalsDoNotStretchTheWait) {
  auto& l = lecteur(1, [](std::span<const uint8_t>) { return Octets{0x00}; });
  demarrer();  // short waits: the silent reader is given up within a second
  ASSERT_EQ(echanger({0x00, 0x00, 0x11}, 8).mot, 0);
  l.script({{serialsim::Geste::Silence}});
  const auto t0 = Horloge::now();
  ASSERT_EQ(echanger({0x00, 0x00, 0x11}, 8).mot, SERPROTO_SANS_REPONSE);
  const long long sansSignaux = MsDepuis(t0);
  const auto resultat = korva::test::status_within(
      [&]() -> uint16_t {
        struct sigaction sa {};
        sa.sa_handler = Rien;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = 0;  // no SA_RESTART: every wait is interrupted
        sigaction(SIGALRM, &sa, nullptr);
        const itimerval periode{{0, 40000}, {0, 40000}};
        setitimer(ITIMER_REAL, &periode, nullptr);
        const auto debut = Horloge::now();
        const uint8_t msg[] = {0x00, 0x00, 0x11};
        uint8_t rep[8];
        uint32_t cap = sizeof rep;
        const uint16_t mot = api.ProExchange(1, 1, 0, 32, msg, 3, rep, &cap);
        const itimerval arret{};
        setitimer(ITIMER_REAL, &arret, nullptr);
        if (MsDepuis(debut) > sansSignaux + 1000) return Etape(1, mot);
        return mot;
      },
      10);
  ASSERT_TRUE(resultat.has_value()) << "the exchange did not end";
  EXPECT_EQ(*resultat, SERPROTO_SANS_REPONSE) << std::hex << *resultat;
}

}  // namespace
}  // namespace drv
