// The link and the transport of one exchange against a scripted reader: the
// input gives the answer capacity, the message length and the blocks the
// reader sends, one after each block of the host. The line is a FIFO mapped
// as a parallel port (no terminal settings), and time is virtual: the clock
// moves only when the plug-in sleeps or waits for bytes that are not there,
// so that every exchange runs to its end at once and the same way each time.
//
// Input: capacity selector, message length (10 bits, little-endian; a
// message longer than one block goes chained), then per reader block a flag
// byte (bit 0: append the link CRC, bit 1: set the LEN byte from the block's
// size, bit 7: ninth bit of the length), a length byte and the block's bytes.
// The six high bits of the length's second byte, when not 0, say at which
// reading of the clock during the exchange the host asks for its abort (a
// second exchange call of mode 3 while the first runs, as another thread of
// the host makes it).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <korva/crc16.h>
#include <korva/test_support.h>

#include "internal.h"

namespace {

std::string g_dir;
int g_ligne = -1;  // the reader's end of the line
uint64_t g_maintenant = 1;
std::vector<std::vector<uint8_t>> g_script;
std::size_t g_prochain = 0;
bool g_blocEnAttente = false;  // a reader block not yet taken by the host
uint32_t g_lectures = 0;       // clock readings since the exchange began
uint32_t g_abandon = 0;        // the reading at which the host aborts, 0 never

std::size_t OctetsEnAttente() {
  int n = 0;
  return ioctl(g_ligne, FIONREAD, &n) == 0 && n > 0 ? static_cast<std::size_t>(n) : 0;
}

void Vider() {
  uint8_t poubelle[4096];
  while (read(g_ligne, poubelle, sizeof poubelle) > 0) {
  }
}

// The plug-in reads the clock before every wait and every write, never in
// the middle of one: the reader takes the host's block written since its
// last answer and puts its next block on the line.
uint64_t Maintenant() {
  if (g_abandon != 0 && ++g_lectures == g_abandon) {
    // The abort request of another caller while the exchange runs.
    uint8_t rien = 0;
    uint32_t lg = 1;
    static_cast<void>(sp::usTS_EmissMessage(0, nullptr, 0, 60, 2, 1, 3, &rien, &lg));
  }
  const std::size_t n = OctetsEnAttente();
  if (g_blocEnAttente) {
    if (n == 0) g_blocEnAttente = false;
    return g_maintenant;
  }
  if (n > 0) {
    Vider();
    if (g_prochain < g_script.size()) {
      const std::vector<uint8_t>& bloc = g_script[g_prochain++];
      g_blocEnAttente = !bloc.empty() && write(g_ligne, bloc.data(), bloc.size()) == static_cast<ssize_t>(bloc.size());
    }
  }
  return g_maintenant;
}

void Dormir(uint32_t ms) { g_maintenant += ms; }

const sp::HorlogeTest kHorloge{Maintenant, Dormir};

std::vector<std::vector<uint8_t>> Script(const uint8_t* data, std::size_t size) {
  std::vector<std::vector<uint8_t>> script;
  std::size_t p = 0;
  while (p + 2 <= size && script.size() < 64) {
    const uint8_t drapeaux = data[p];
    const std::size_t n = std::min<std::size_t>(data[p + 1] | ((drapeaux & 0x80) << 1), size - p - 2);
    std::vector<uint8_t> bloc(data + p + 2, data + p + 2 + n);
    p += 2 + n;
    if ((drapeaux & 2) && bloc.size() >= 3) bloc[2] = static_cast<uint8_t>(bloc.size() - 3);
    if (drapeaux & 1) {
      const uint16_t crc = korva::crc16_link(bloc);
      bloc.push_back(static_cast<uint8_t>(crc));
      bloc.push_back(static_cast<uint8_t>(crc >> 8));
    }
    script.push_back(std::move(bloc));
  }
  return script;
}

}  // namespace

// Where the plug-in finds "io_comm.ini": this target's own directory.
std::string sp::CheminIoComm() { return g_dir + "/io_comm.ini"; }

// Waits on the line in virtual time: what is there is seen at once; a wait
// for what is not there moves the clock on by its whole time.
extern "C" int poll(struct pollfd* fds, nfds_t n, int timeout) {
  const timespec zero{0, 0};
  const int r = ppoll(fds, n, &zero, nullptr);
  if (r == 0 && timeout > 0) g_maintenant += static_cast<uint64_t>(timeout);
  return r;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The line and its files in memory when the system offers it.
  if (std::filesystem::is_directory("/dev/shm")) setenv("TMPDIR", "/dev/shm", 0);
  static const korva::test::TempDir dir("fuzz-serproto-link");
  g_dir = dir.str();
  const std::string ligne = dir / "ligne";
  if (mkfifo(ligne.c_str(), 0600) != 0) std::abort();
  korva::test::write_text(dir / "io_comm.ini", "[MAP_DEVICE]\nLPT1=" + ligne + "\n");
  g_ligne = open(ligne.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (g_ligne < 0) std::abort();
  sp::InstallerHorloge(&kHorloge);
  static_cast<void>(sp::usIS_Init());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  static constexpr uint32_t kCapacites[] = {0, 1, 64, 254, 300, 4096, 70000, 600};
  const uint32_t capacite = kCapacites[data[0] % 8];
  const uint16_t longueur = static_cast<uint16_t>(data[1] | ((data[2] & 3) << 8));
  std::vector<uint8_t> message(longueur);
  for (std::size_t i = 0; i < message.size(); ++i) message[i] = static_cast<uint8_t>(i < 3 ? "\x00\x00\x11"[i] : i);

  Vider();
  g_blocEnAttente = false;
  g_script = Script(data + 3, size - 3);
  g_prochain = 0;
  g_lectures = 0;
  g_abandon = data[2] >> 2;
  g_maintenant += 1000000;
  if (sp::usTS_Init(15, 2000, 50, 10000, 400) != 0) std::abort();
  if (sp::usTS_Connection(2, 1, T_ParamPort{1, 1, 8, 0, 0}) != 0) std::abort();

  std::vector<uint8_t> reponse(capacite ? capacite : 1);
  uint32_t lg = capacite;
  const uint16_t r = sp::usTS_EmissMessage(0, message.data(), longueur, 60, 2, 1, 0, reponse.data(), &lg);
  // The answer never passes its capacity, and a failed exchange gives none.
  if (lg > capacite) std::abort();
  if (r == sp::kTsEchec && lg != 0) std::abort();
  // However it ended, the transport is free again: a call of mode 3 now
  // finds no exchange to abort.
  g_abandon = 0;
  uint32_t rien = 0;
  if (const uint16_t libre = sp::usTS_EmissMessage(0, nullptr, 0, 60, 2, 1, 3, nullptr, &rien);
      libre == sp::kTsOccupe || libre == sp::kTsAbandon)
    std::abort();
  int16_t statut = 0;
  sp::vIS_AnalyseRetour(r, &statut);
  static_cast<void>(sp::usTS_Deconnection(2, 1));
  return 0;
}
