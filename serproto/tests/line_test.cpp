// The line as it really fails: a reader pulled out, a host that takes
// periodic signals. Each case runs in a child process with a time limit, so
// that a wait that never ends fails the test instead of hanging it.
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/time.h>
#include <termios.h>

#include <chrono>
#include <deque>
#include <mutex>
#include <random>
#include <regex>
#include <thread>

#include <korva/crc16.h>

#include "hex_dump.h"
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

// What the line does to the next answer block the reader sends (its first
// sending; a block sent again on the host's request goes clean).
enum class Defaut {
  Aucun,
  OctetParasite,  // one stray byte just before the block
  Pause,          // a pause longer than the character wait in the middle of the block
  BitControle,    // bit 7 of the control byte flipped
  Perdu,          // never arrives
  Coupe,          // only its first bytes arrive
  Double,         // arrives twice
  Retard,         // arrives after the host gave up waiting for it
  Corrompu,       // one bit flipped somewhere
};

// A reader of the test's own on the master end of a pseudo-terminal, so that
// the line's faults are exactly the test's: it answers the initialisation
// and each one-block message with the answer given, spoiled as told, and
// sends its last answer again whenever the host asks.
class LecteurBrut {
 public:
  LecteurBrut() {
    char nom[256] = {};
    if (openpty(&maitre_, &esclave_, nom, nullptr, nullptr) != 0 || pipe(arret_) != 0) throw std::runtime_error("pty");
    termios t{};
    tcgetattr(esclave_, &t);
    cfmakeraw(&t);
    tcsetattr(esclave_, TCSANOW, &t);
    chemin_ = nom;
    fil_ = std::thread([this] { boucle(); });
  }
  ~LecteurBrut() {
    const char c = 0;
    static_cast<void>(::write(arret_[1], &c, 1));
    fil_.join();
    for (int fd : {maitre_, esclave_, arret_[0], arret_[1]}) close(fd);
  }
  const std::string& chemin() const { return chemin_; }
  // The answer to the next message, and what the line does to it.
  void prochain(Octets reponse, Defaut defaut, std::size_t position = 0) {
    std::lock_guard l(m_);
    reponse_ = std::move(reponse);
    defaut_ = defaut;
    position_ = position;
  }
  // The host's next information block is lost on the line: never read.
  void perdreProchainMessage() {
    std::lock_guard l(m_);
    perdre_ = true;
  }
  // The control byte of every block read, in order.
  std::vector<uint8_t> controlesRecus() const {
    std::lock_guard l(m_);
    return controles_;
  }

 private:
  static Octets Bloc(uint8_t pcb, const Octets& inf) {
    Octets b = {0xF0, pcb, static_cast<uint8_t>(inf.size())};
    b.insert(b.end(), inf.begin(), inf.end());
    const uint16_t crc = korva::crc16_link(b);
    b.push_back(static_cast<uint8_t>(crc));
    b.push_back(static_cast<uint8_t>(crc >> 8));
    return b;
  }
  void ecrire(const Octets& o) {
    std::size_t fait = 0;
    while (fait < o.size()) {
      const ssize_t r = ::write(maitre_, o.data() + fait, o.size() - fait);
      if (r > 0)
        fait += static_cast<std::size_t>(r);
      else if (r < 0 && errno != EINTR && errno != EAGAIN)
        return;
    }
  }
  void envoyer(const Octets& bloc, Defaut d, std::size_t position) {
    Octets o = bloc;
    switch (d) {
      case Defaut::Aucun:
        break;
      case Defaut::OctetParasite:
        o.insert(o.begin(), 0x55);
        break;
      case Defaut::Pause:
        ecrire(Octets(o.begin(), o.begin() + static_cast<long>(position)));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        o.erase(o.begin(), o.begin() + static_cast<long>(position));
        break;
      case Defaut::BitControle:
        o[1] ^= 0x80;
        break;
      case Defaut::Perdu:
        return;
      case Defaut::Coupe:
        o.resize(position);
        break;
      case Defaut::Double:
        ecrire(o);
        break;
      case Defaut::Retard:
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        break;
      case Defaut::Corrompu:
        o[position % o.size()] ^= static_cast<uint8_t>(1u << (position % 8));
        break;
    }
    ecrire(o);
  }
  void traiter(const Octets& b) {
    const uint8_t pcb = b[1];
    {
      std::lock_guard l(m_);
      if ((pcb & 0x80) == 0 && std::exchange(perdre_, false)) return;
      controles_.push_back(pcb);
    }
    if (pcb == 0xC0) {
      ecrire(Bloc(0xE0, Octets(b.begin() + 3, b.end() - 2)));
    } else if ((pcb & 0x80) == 0) {
      Defaut d;
      std::size_t position;
      {
        std::lock_guard l(m_);
        dernier_ = Bloc(static_cast<uint8_t>(0x40 | (pcb & 0x08)), reponse_);
        d = std::exchange(defaut_, Defaut::Aucun);
        position = position_;
      }
      envoyer(dernier_, d, position);
    } else if ((pcb & 0xC0) == 0x80 && !dernier_.empty()) {
      ecrire(dernier_);
    }
  }
  void boucle() {
    Octets entree;
    for (;;) {
      pollfd p[2] = {{maitre_, POLLIN, 0}, {arret_[0], POLLIN, 0}};
      if (poll(p, 2, -1) < 0) continue;
      if (p[1].revents) return;
      uint8_t t[512];
      const ssize_t n = read(maitre_, t, sizeof t);
      if (n <= 0) continue;
      entree.insert(entree.end(), t, t + n);
      // The host writes each block whole, and reads nothing of ours before.
      while (entree.size() >= 5 && entree.size() >= entree[2] + 5u) {
        const std::size_t longueur = entree[2] + 5u;
        traiter(Octets(entree.begin(), entree.begin() + static_cast<long>(longueur)));
        entree.erase(entree.begin(), entree.begin() + static_cast<long>(longueur));
      }
    }
  }

  int maitre_ = -1, esclave_ = -1, arret_[2] = {-1, -1};
  std::string chemin_;
  std::thread fil_;
  mutable std::mutex m_;
  bool perdre_ = false;
  std::vector<uint8_t> controles_;
  Octets reponse_{0x00};
  Defaut defaut_ = Defaut::Aucun;
  std::size_t position_ = 0;
  Octets dernier_;  // reader thread only
};

// Two readers, one per port, both at station address 0, used in turn: each
// line keeps its own link. Each reader is initialised before its first
// message, and a host block lost once on either line never brings back an
// answer of the other line or an older one: the exchange fails on the line
// (the reader repeats its answer to the previous message) or answers its own.
TEST_F(SerprotoLine, TwoReadersOnTwoPortsKeepTheirOwnLink) {
  for (const uint8_t perdue : {1, 2}) {
    LecteurBrut l1, l2;
    LecteurBrut* lecteurs[] = {nullptr, &l1, &l2};
    ecrire("io_comm.ini", "[MAP_DEVICE]\nCOM1=" + l1.chemin() + "\nCOM2=" + l2.chemin() + "\n");
    std::filesystem::permissions("io_comm.ini", std::filesystem::perms(0644));
    ecrire("proto.ini", kConfigCourte);
    ASSERT_EQ(api.ProInit(1, "proto.ini"), 0);
    ASSERT_EQ(api.ProConnect(1, 1, "9600,1,8,0,0"), 0);
    ASSERT_EQ(api.ProConnect(1, 2, "9600,1,8,0,0"), 0);
    uint8_t numero = 0;
    for (int tour = 0; tour < 4; ++tour) {
      for (const uint8_t port : {1, 2}) {
        const Octets attendue = {0x00, 0x03, port, ++numero};
        lecteurs[port]->prochain(attendue, Defaut::Aucun);
        const bool perte = tour == 2 && port == perdue;
        if (perte) lecteurs[port]->perdreProchainMessage();
        const auto r = echanger({0x00, 0x01, 0x16}, 8, 5, port);
        if (perte) {
          EXPECT_TRUE(r.mot == SERPROTO_ERREUR_LIGNE || (r.mot == 0 && r.reponse == attendue))
              << "lost on COM" << int(port) << ": " << std::hex << r.mot << " "
              << serproto_test::Hex(r.reponse, 0, r.reponse.size());
        } else {
          EXPECT_EQ(r.mot, 0) << "COM" << int(port) << " turn " << tour << ", lost on COM" << int(perdue);
          EXPECT_EQ(r.reponse, attendue) << "COM" << int(port) << " turn " << tour;
        }
      }
    }
    for (const uint8_t port : {1, 2}) {
      const auto controles = lecteurs[port]->controlesRecus();
      ASSERT_FALSE(controles.empty()) << "COM" << int(port);
      EXPECT_EQ(controles.front(), 0xC0) << "COM" << int(port) << ": the link's initialisation comes first";
    }
    api.ProTermin();
  }
}

// READ RECORD of 40 bytes and GET RESPONSE of a 16-byte session key, as the
// card services send them: reader header 00 01 01 07, then CLA INS P1 P2 Le.
const Octets kLireEnregistrement = {0x00, 0x01, 0x01, 0x07, 0xA0, 0xB2, 0x01, 0x04, 0x28};
const Octets kLireCle = {0x00, 0x01, 0x01, 0x07, 0xA0, 0xC0, 0x00, 0x00, 0x10};
// UPDATE RECORD of 10 bytes, the record to follow.
const Octets kEcrireEnregistrement = {0x00, 0x01, 0x01, 0x07, 0xA0, 0xDC, 0x01, 0x04, 0x0A};

// The answer: status, presence, card counter, the data, status word 90 00.
Octets Reponse(const Octets& donnees) {
  Octets r = {0x00, 0x03, 0x07};
  r.insert(r.end(), donnees.begin(), donnees.end());
  r.insert(r.end(), {0x90, 0x00});
  return r;
}

using serproto_test::DumpsJoints;
using serproto_test::Hex;

// Every run of `fenetre` consecutive bytes of the secret that could be found
// in the trace: as hexadecimal and, when printable, as text.
std::vector<std::string> Morceaux(const Octets& secret, std::size_t fenetre) {
  std::vector<std::string> m;
  for (std::size_t i = 0; i + fenetre <= secret.size(); ++i) {
    m.push_back(Hex(secret, i, fenetre));
    std::string texte(secret.begin() + static_cast<long>(i), secret.begin() + static_cast<long>(i + fenetre));
    if (std::all_of(texte.begin(), texte.end(), [](char c) { return c >= 0x20 && c <= 0x7E; })) m.push_back(texte);
  }
  return m;
}

// Every trace file of the directory, end to end.
std::string Traces(const std::filesystem::path& dir) {
  std::string tout;
  for (const auto& f : std::filesystem::directory_iterator(dir)) {
    if (f.path().filename().string().rfind("CR_", 0) == 0) tout += Lire(f.path().string());
  }
  return tout;
}

class SerprotoLineTrace : public Serveur {
 protected:
  void SetUp() override {
    Serveur::SetUp();
    ecrire("io_comm.ini", "[MAP_DEVICE]\nCOM1=" + lecteur_.chemin() + "\n");
    std::filesystem::permissions("io_comm.ini", std::filesystem::perms(0644));
    api.vTR_OpenTrace();
    demarrer();
    ASSERT_EQ(echanger({0x00, 0x00, 0x11}, 8).mot, 0);  // the link is initialised
  }
  // One exchange whose answer carries `secret`, spoiled by `defaut`.
  uint16_t echangerSecret(const Octets& message, const Octets& secret, Defaut defaut, std::size_t position = 0) {
    lecteur_.prochain(Reponse(secret), defaut, position);
    return echanger(message, 256, 5).mot;
  }
  LecteurBrut lecteur_;
};

// The three faults that made a piece of an answer look like one of the
// link's control blocks: a stray byte before the block, a pause in its middle
// (its rest then read as a block of its own), a flipped bit in its control
// byte. Neither the record nor the key reaches the trace; the bytes that
// form no checked block show as their count.
TEST_F(SerprotoLineTrace, FaultsThatMadeDataLookLikeAControlBlock) {
  struct Cas {
    const char* nom;
    Defaut defaut;
    std::size_t position;
  };
  // The pause falls after the record's fourth byte: what follows reads as a
  // block whose control byte (0xC1) is that of a control block.
  const Cas cas[] = {{"stray byte", Defaut::OctetParasite, 0},
                     {"pause", Defaut::Pause, 3 + 3 + 4},
                     {"control bit", Defaut::BitControle, 0}};
  for (const auto& c : cas) {
    Octets enregistrement(40), cle(16);
    for (std::size_t i = 0; i < enregistrement.size(); ++i) enregistrement[i] = static_cast<uint8_t>(0x41 + i % 26);
    enregistrement[5] = 0xC1;
    for (std::size_t i = 0; i < cle.size(); ++i) cle[i] = static_cast<uint8_t>(0xE1 + i * 3);
    cle[1] = 0xD0;
    // The host asks for the spoiled block again and gets it clean.
    EXPECT_EQ(echangerSecret(kLireEnregistrement, enregistrement, c.defaut, c.position), 0) << c.nom;
    EXPECT_EQ(echangerSecret(kLireCle, cle, c.defaut, 3 + 3 + 4), 0) << c.nom;
    // The record of an UPDATE RECORD follows the command's header at bytes 12
    // to 21 of the block sent: across its first two rows.
    Octets maj(10);
    for (std::size_t i = 0; i < maj.size(); ++i) maj[i] = static_cast<uint8_t>(0x61 + i);
    Octets ecriture = kEcrireEnregistrement;
    ecriture.insert(ecriture.end(), maj.begin(), maj.end());
    EXPECT_EQ(echangerSecret(ecriture, {}, c.defaut, 3 + 3), 0) << c.nom;
    api.vTR_CloseTrace();
    const std::string texte = DumpsJoints(Traces(dir_));
    for (const auto& m : Morceaux(enregistrement, 4)) EXPECT_EQ(texte.find(m), std::string::npos) << c.nom << ": " << m;
    for (const auto& m : Morceaux(cle, 6)) EXPECT_EQ(texte.find(m), std::string::npos) << c.nom << ": " << m;
    for (const auto& m : Morceaux(maj, 4)) EXPECT_EQ(texte.find(m), std::string::npos) << c.nom << ": " << m;
    EXPECT_NE(texte.find("Caracteres recus : Longueur = "), std::string::npos) << c.nom << "\n" << texte;
    api.vTR_OpenTrace();
  }
}

// Random line faults (lost, cut, late, doubled, corrupted blocks, and the
// three above), a fresh record or key at each exchange: none reaches any
// trace file. A clean exchange afterwards still shows its block headers, the
// card command's CLA INS P1 P2 Le and the status word.
TEST_F(SerprotoLineTrace, RandomLineFaultsLeaveNoDataInTheTrace) {
  std::mt19937 alea(20261218);
  const Defaut defauts[] = {Defaut::Aucun, Defaut::OctetParasite, Defaut::Pause,  Defaut::BitControle, Defaut::Perdu,
                            Defaut::Coupe, Defaut::Double,        Defaut::Retard, Defaut::Corrompu};
  std::vector<std::string> interdits;
  int reussis = 0;
  for (int i = 0; i < 60; ++i) {
    const bool cle = i % 2 == 1;
    Octets secret(cle ? 16 : 40);
    for (auto& o : secret) o = static_cast<uint8_t>(alea());
    const auto m = Morceaux(secret, cle ? 6 : 4);
    interdits.insert(interdits.end(), m.begin(), m.end());
    const Defaut d = defauts[alea() % std::size(defauts)];
    const std::size_t position = 1 + alea() % (secret.size() + 7);
    if (echangerSecret(cle ? kLireCle : kLireEnregistrement, secret, d, position) == 0) ++reussis;
  }
  EXPECT_GT(reussis, 30);  // the link recovers from most of them
  lecteur_.prochain(Reponse(Octets(40, 0x5A)), Defaut::Aucun);
  ASSERT_EQ(echanger(kLireEnregistrement, 256, 5).mot, 0);
  api.vTR_CloseTrace();
  const std::string texte = Traces(dir_);
  const std::string joint = DumpsJoints(texte);
  for (const auto& m : interdits) EXPECT_EQ(joint.find(m), std::string::npos) << m;
  const std::string derniere = texte.substr(texte.rfind("Caracteres emis [00]  0F 4"));
  EXPECT_TRUE(std::regex_search(derniere, std::regex("Caracteres emis \\[00\\]  0F 4[08] 09 00 01 01 07 A0 B2 01 04 28 "
                                                     "\\*\\* \\*\\*")))
      << derniere;
  EXPECT_TRUE(std::regex_search(derniere, std::regex("Caracteres recus  \\[00\\]  F0 4[08] 2D 00 03 07 \\*\\* ")))
      << derniere;
  EXPECT_TRUE(std::regex_search(derniere, std::regex("\\[32\\] ( \\*\\*){14} 90 00"))) << derniere;
  EXPECT_EQ(joint.find("5A 5A"), std::string::npos);
}

}  // namespace
}  // namespace drv
