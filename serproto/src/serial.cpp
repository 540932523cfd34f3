// Serial-port layer (IO_): device found in [MAP_DEVICE] of "io_comm.ini",
// raw line set-up, one input queue per open device, reads and writes bounded
// by their time-outs and blocking in poll rather than spinning.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <string>

#include "internal.h"

namespace {

// Capacity of each input queue in bytes; PollStatus reads no more than the room left.
constexpr std::size_t kQueue = 1024;

// State of one open device. The first compte bytes of queue are valid, the oldest at index 0; the
// time-outs are in milliseconds and IO_open replaces their defaults with those of the descriptor.
struct Peripherique {
  std::array<uint8_t, kQueue> queue{};
  uint32_t compte = 0;
  uint32_t totalTimeoutRead = 10000;
  uint32_t readIntervalTimeout = 56;
  uint32_t totalTimeoutWrite = 10000;
  // True for a COM name. Only then is the line configured as a terminal and its kernel buffers
  // flushed.
  bool serie = false;
  bool raccroche = false;  // the line hung up: every later use fails at once
};

// Open devices by descriptor; the last one opened answers ReadIntern.
std::map<int, Peripherique> g_peripheriques;
// Descriptor that ReadIntern reads from, -1 when no device is open.
int g_dernierOuvert = -1;

// The pointer stays good until IO_close erases the entry, since a std::map does not move its
// elements when others come or go.
Peripherique* Trouver(int desc) {
  auto it = g_peripheriques.find(desc);
  return it == g_peripheriques.end() ? nullptr : &it->second;
}

// Takes up to n of the oldest bytes and closes the gap: with 10 queued and 4 asked, bytes 0 to 3
// go out, the other 6 move to the front and compte becomes 6. A null tampon discards the bytes
// instead of copying them.
uint32_t Prendre(Peripherique& p, uint8_t* tampon, uint32_t n) {
  const uint32_t k = std::min(n, p.compte);
  if (k == 0) return 0;
  if (tampon) std::memcpy(tampon, p.queue.data(), k);
  // Source and target overlap when more bytes stay than leave, which memcpy does not allow.
  std::memmove(p.queue.data(), p.queue.data() + k, p.compte - k);
  p.compte -= k;
  return k;
}

// Exact text match; a speed that is not in the table gives 38400 baud rather than an error.
speed_t Vitesse(const char* texte) {
  struct V {
    const char* t;
    speed_t s;
  };
  static constexpr V kTable[] = {{"0", B0},       {"50", B50},     {"75", B75},     {"110", B110},    {"134", B134},
                                 {"150", B150},   {"200", B200},   {"300", B300},   {"600", B600},    {"1200", B1200},
                                 {"2400", B2400}, {"4800", B4800}, {"9600", B9600}, {"19200", B19200}};
  for (const auto& v : kTable) {
    if (std::strcmp(texte, v.t) == 0) return v.s;
  }
  return B38400;
}

// Guards the set-up in IO_open, which uses the number of data bits as a table index. Stop code 2
// is refused with 5 data bits, and code 1 is accepted only with 5.
bool DescripteurValide(const T_DescPort& d) {
  const char flux = d.cControleFlux, parite = d.cParite;
  const uint8_t bits = d.ucBitsDonnees, stop = d.ucBitsStop;
  if (flux != 'X' && flux != 'N' && flux != 'S') return false;
  if (parite != 'N' && parite != 'E' && parite != 'O') return false;
  if (bits < 5 || bits > 8 || stop > 2) return false;
  if (bits == 5 && stop == 2) return false;
  if (bits > 5 && stop == 1) return false;
  return true;
}

// Milliseconds on a clock that does not jump when the system time is set, so deadlines hold: 2 s
// and 500000000 ns give 2500.
uint64_t Monotone() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

// Lifts the terminal's exclusive mode before closing. The flock goes with the descriptor when it
// is closed.
void Fermer(int fd) {
  ioctl(fd, TIOCNXCL);
  close(fd);
}

}  // namespace

namespace sp {

// Counts the queue alone. Bytes still in the kernel are not included until PollStatus fetches
// them.
uint32_t IO_Attente(int desc) {
  auto* p = Trouver(desc);
  return p ? p->compte : 0;
}

uint32_t IO_ReadInternDesc(int desc, uint8_t* tampon, uint32_t n) {
  auto* p = Trouver(desc);
  return p ? Prendre(*p, tampon, n) : 0;
}

}  // namespace sp

// Stops at the terminating zero or after ulNombre characters, whichever comes first, and changes
// only a to z, whatever the locale.
void ToUpperN(char* pcTexte, uint32_t ulNombre) {
  if (!pcTexte) return;
  for (uint32_t i = 0; i < ulNombre && pcTexte[i]; ++i) {
    if (pcTexte[i] >= 'a' && pcTexte[i] <= 'z') pcTexte[i] = static_cast<char>(pcTexte[i] - 'a' + 'A');
  }
}

void ToUpper(char* pcTexte) { ToUpperN(pcTexte, UINT32_MAX); }

void RelacheMain(void) {}

uint16_t IO_status(void) { return 0; }
uint16_t IO_GetParallelState(void) { return 0; }
uint16_t IO_SetTrace(void) { return 0; }

namespace {

// "io_comm.ini" decides which device each port opens, so where a VERIFY
// with its cardholder code goes: it is read only when no one but root or
// the running user could have written it (a file others may write reads as
// no file). The status says how it was found.
uint32_t LireConf(const char* section, const char* item, const char* defaut, char* tampon, uint32_t taille,
                  korva::FileStatus& statut) {
  const std::string chemin = sp::CheminIoComm();
  return static_cast<uint32_t>(
      sp::GetIniStringFiable(section, item, defaut, tampon, taille, chemin.c_str(), true, statut));
}

}  // namespace

// Type 1 looks up a device by port name, type 2 one of three trace names, compared without regard
// to case. Any other request returns 0 and leaves the buffer untouched.
uint32_t GetConfItemString(uint32_t ulType, const char* pcItem, char* pcTampon, uint32_t ulTaille) {
  if (!pcItem || !pcTampon || ulTaille == 0) return 0;
  korva::FileStatus statut;
  if (ulType == 1) {
    pcTampon[0] = '\0';
    return LireConf("MAP_DEVICE", pcItem, "", pcTampon, ulTaille, statut);
  }
  if (ulType == 2) {
    static constexpr std::pair<const char*, const char*> kTrace[] = {
        {"TRACE_FILE1", "io_comm1"}, {"TRACE_FILE2", "io_comm2"}, {"TRACE_FILE_EXT", "log"}};
    for (const auto& [item, defaut] : kTrace) {
      if (strcasecmp(pcItem, item) == 0) return LireConf("TRACE", item, defaut, pcTampon, ulTaille, statut);
    }
  }
  return 0;
}

// Numeric trace settings only; an item not set falls back to 512000. The clamp matters where long
// is 64 bits wide and a plain cast would wrap.
int32_t GetConfItemInt(uint32_t ulType, const char* pcItem) {
  if (ulType != 2 || !pcItem) return 0;
  const long v = sp::GetIniInt("TRACE", pcItem, 512000, sp::CheminIoComm().c_str(), true);
  return static_cast<int32_t>(std::clamp<long>(v, INT32_MIN, INT32_MAX));
}

// Waits for input and moves it from the kernel to the device's queue; IO_read and the port layer
// get their bytes through it. Returns 0 or an errno value. A negative time waits without end, 0
// only looks. On time-out it returns 0 with ulEtat at 0 and ulAttente still giving the bytes
// queued earlier.
int PollStatus(int iDesc, int32_t lAttenteMs, T_PollStatus* pstStatus) {
  if (!pstStatus) return EINVAL;
  Peripherique* p = Trouver(iDesc);
  pstStatus->ulEtat = 0;
  pstStatus->ulAttente = p ? p->compte : 0;
  pstStatus->ulAEmettre = 0;
  if (!p) return EBADF;
  if (p->raccroche) {  // the line hung up: nothing more comes until it is opened again
    pstStatus->ulEtat = 10;
    return EIO;
  }
  // One deadline for the whole wait: a signal that interrupts poll leaves
  // only the time still to go.
  const uint64_t fin = lAttenteMs < 0 ? 0 : Monotone() + static_cast<uint64_t>(lAttenteMs);
  pollfd pfd{iDesc, POLLIN, 0};
  int r;
  for (;;) {
    int attente = -1;
    if (lAttenteMs >= 0) {
      const uint64_t t = Monotone();
      // A deadline already passed gives 0, since the unsigned subtraction would otherwise wrap to
      // a huge wait.
      attente = t >= fin ? 0 : static_cast<int>(std::min<uint64_t>(fin - t, INT32_MAX));
    }
    r = poll(&pfd, 1, attente);
    if (r >= 0 || errno != EINTR) break;
  }
  if (r < 0) return errno;
  if (r == 0) return 0;
  // Tested before the hang-up flags: poll may report both at once, and bytes that arrived before
  // the hang-up are still fetched.
  if (pfd.revents & POLLIN) {
    const std::size_t place = kQueue - p->compte;
    if (place == 0) {  // queue full: nothing new is counted
      pstStatus->ulEtat = 5;
      return 0;
    }
    // Appended after the bytes already queued, which keeps the order of arrival. With 1000 queued,
    // at most 24 are read and the rest waits in the kernel.
    const ssize_t n = read(iDesc, p->queue.data() + p->compte, place);
    if (n > 0) {
      p->compte += static_cast<uint32_t>(n);
      pstStatus->ulEtat = 5;
      pstStatus->ulAttente = p->compte;
      return 0;
    }
    if (n == 0) {
      // Input announced and none there: the other end hung up (a reader
      // pulled out). Kept, so that no later wait takes it for silence.
      p->raccroche = true;
      pstStatus->ulEtat = 10;
      return EIO;
    }
    // Readiness without a byte to take is no failure; the call ends before its time is up, and
    // IO_read loops to wait again.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
      pstStatus->ulEtat = 1;
      return 0;
    }
    pstStatus->ulEtat = 8;
    return errno;
  }
  if (pfd.revents & (POLLERR | POLLHUP | POLLNVAL)) {
    // Only a hang-up is remembered. Another error is reported for this call, and the next one
    // polls the device again.
    if (pfd.revents & POLLHUP) p->raccroche = true;
    pstStatus->ulEtat = 10;
    return EIO;
  }
  pstStatus->ulEtat = 1;
  return 0;
}

// Takes from the queue without touching the device or waiting, and returns 0 when no device is
// open.
uint32_t ReadIntern(void* pvTampon, uint32_t ulNombre) {
  return sp::IO_ReadInternDesc(g_dernierOuvert, static_cast<uint8_t*>(pvTampon), ulNombre);
}

// Works on a terminated copy of the descriptor, finds the device path, locks it, configures a
// serial line, and registers the device only once each step has succeeded. A failure leaves no
// entry in the map and piDesc unwritten.
uint16_t IO_open(int* piDesc, const T_DescPort* pstDesc) {
  if (!piDesc || !pstDesc) return IO_ERR_DESCRIPTEUR;
  T_DescPort d = *pstDesc;
  d.acNom[sizeof d.acNom - 1] = '\0';
  d.acVitesse[sizeof d.acVitesse - 1] = '\0';
  ToUpperN(d.acNom, 3);
  // Only the first letter decides: "COM3" is a serial line, "LPT1" is opened without any terminal
  // set-up or check of its settings.
  const bool serie = d.acNom[0] == 'C';
  if (serie && !DescripteurValide(d)) return IO_ERR_DESCRIPTEUR;

  char chemin[255] = "";
  korva::FileStatus statut;
  LireConf("MAP_DEVICE", d.acNom, "", chemin, sizeof chemin, statut);
  if (statut != korva::FileStatus::ok && statut != korva::FileStatus::absent) {
    // A map that cannot be trusted names no device: none is opened.
    vTR_Trace("IO_open %s : fichier %s refuse : %s", d.acNom, sp::CheminIoComm().c_str(),
              korva::file_status_reason(statut));
    return IO_ERR_ABSENT;
  }
  // Non-blocking, so that reads and writes return at once and waiting is left to poll with a
  // deadline. The device does not become the controlling terminal and is not inherited by programs
  // started later.
  const int fd = open(chemin, O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return IO_ERR_ABSENT;
    if (errno == EBUSY) return IO_ERR_OCCUPE;
    return IO_ERR_AUTRE;
  }
  // Exclusive use: the terminal's own exclusive mode, and a lock that holds
  // for privileged processes too.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved first, because close may change errno.
    const int e = errno;
    close(fd);
    return (e == EWOULDBLOCK) ? IO_ERR_OCCUPE : IO_ERR_AUTRE;
  }
  if (serie) {
    termios t{};
    if (tcgetattr(fd, &t) != 0) {
      close(fd);
      return IO_ERR_AUTRE;
    }
    // Raw mode: no translation, echo, line editing or signal characters, so binary bytes pass
    // unchanged.
    t.c_iflag = 0;
    t.c_oflag = 0;
    t.c_lflag = 0;
    // A plain assignment, which clears the size, parity and stop bits left by an earlier user; the
    // flags below are added to it. CLOCAL ignores the modem control lines.
    t.c_cflag = CREAD | CLOCAL;
    std::memset(t.c_cc, 0, sizeof t.c_cc);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 1;
    const speed_t v = Vitesse(d.acVitesse);
    cfsetispeed(&t, v);
    cfsetospeed(&t, v);
    static constexpr tcflag_t kTaille[] = {CS5, CS6, CS7, CS8};
    // DescripteurValide has bounded the value to 5 to 8, hence an index from 0 to 3: 8 data bits
    // take CS8.
    t.c_cflag |= kTaille[d.ucBitsDonnees - 5];
    // PARODD only selects the kind of parity; PARENB is needed with it to turn parity on.
    if (d.cParite == 'O') t.c_cflag |= PARENB | PARODD;
    if (d.cParite == 'E') t.c_cflag |= PARENB;
    if (d.ucBitsStop == 2) t.c_cflag |= CSTOPB;
    if (d.cControleFlux == 'X') t.c_iflag |= IXON | IXOFF | IXANY;
    if (tcsetattr(fd, TCSANOW, &t) != 0) {
      close(fd);
      return IO_ERR_AUTRE;
    }
    ioctl(fd, TIOCEXCL);
  }
  Peripherique p;
  p.serie = serie;
  p.readIntervalTimeout = d.ulReadIntervalTimeout;
  p.totalTimeoutRead = d.ulTotalTimeoutRead;
  p.totalTimeoutWrite = d.ulTotalTimeoutWrite;
  // Discards what came in before the line had its settings. From here a failure goes through
  // Fermer, as the exclusive mode is now set.
  if (serie && tcflush(fd, TCIOFLUSH) != 0) {
    Fermer(fd);
    return IO_ERR_AUTRE;
  }
  g_peripheriques[fd] = p;
  g_dernierOuvert = fd;
  *piDesc = fd;
  return IO_OK;
}

// Closes only descriptors found in the map, so a second close cannot hit a file that has since
// received the same number; it still returns IO_OK.
uint16_t IO_close(int iDesc) {
  if (g_peripheriques.erase(iDesc) > 0) Fermer(iDesc);
  // The map is sorted by descriptor, so ReadIntern passes to the highest one still open.
  if (g_dernierOuvert == iDesc) g_dernierOuvert = g_peripheriques.empty() ? -1 : g_peripheriques.rbegin()->first;
  return IO_OK;
}

// Empties the local queue as well as the kernel buffers; clearing only one would let old bytes
// come back in the next read. For a device that is not serial, only the queue is emptied.
uint16_t IO_flush(int iDesc) {
  Peripherique* p = Trouver(iDesc);
  if (!p || p->raccroche) return IO_ERR_AUTRE;
  p->compte = 0;
  if (p->serie && tcflush(iDesc, TCIOFLUSH) != 0) return IO_ERR_AUTRE;
  return IO_OK;
}

// Sends the whole block or fails. On failure the count stays 0 even if part of the block has gone
// out, so it does not tell where to resume.
uint16_t IO_write(int iDesc, const void* pvOctets, uint32_t ulNombre, uint32_t* pulEcrits) {
  if (pulEcrits) *pulEcrits = 0;
  Peripherique* p = Trouver(iDesc);
  if (!p || p->raccroche || (!pvOctets && ulNombre) || !pulEcrits) return IO_ERR_AUTRE;
  const auto* o = static_cast<const uint8_t*>(pvOctets);
  // One deadline for the whole block, not restarted by each partial write.
  const uint64_t fin = sp::MaintenantMs() + p->totalTimeoutWrite;
  uint32_t fait = 0;
  while (fait < ulNombre) {
    const ssize_t n = write(iDesc, o + fait, ulNombre - fait);
    if (n > 0) {
      fait += static_cast<uint32_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return IO_ERR_AUTRE;
    const uint64_t t = sp::MaintenantMs();
    if (t >= fin) return IO_ERR_AUTRE;  // blocked for the whole write time-out
    pollfd pfd{iDesc, POLLOUT, 0};
    // The result is not needed: the loop tries to write again and checks the deadline itself.
    poll(&pfd, 1, static_cast<int>(std::min<uint64_t>(fin - t, INT32_MAX)));
  }
  *pulEcrits = fait;
  return IO_OK;
}

// Returns as soon as at least one byte is there, without waiting for the full count. A time-out
// with nothing received is IO_OK with a count of 0; IO_ERR_AUTRE means a bad call or a failed
// line.
uint16_t IO_read(int iDesc, void* pvTampon, uint32_t ulNombre, uint32_t* pulLus) {
  if (pulLus) *pulLus = 0;
  Peripherique* p = Trouver(iDesc);
  if (!p || (!pvTampon && ulNombre) || !pulLus) return IO_ERR_AUTRE;
  auto* t = static_cast<uint8_t*>(pvTampon);
  const uint64_t fin = sp::MaintenantMs() + p->totalTimeoutRead;
  for (;;) {
    const uint64_t maintenant = sp::MaintenantMs();
    // Once the time is up, the loop makes one last pass with no wait, so bytes that arrive at the
    // limit are still taken.
    const uint32_t reste = maintenant >= fin ? 0 : static_cast<uint32_t>(fin - maintenant);
    T_PollStatus st{};
    // Without queued bytes, wait in poll for the rest of the time-out.
    if (PollStatus(iDesc, p->compte ? 0 : static_cast<int32_t>(reste), &st) != 0) return IO_ERR_AUTRE;
    uint32_t lus = Prendre(*p, t, ulNombre);
    // Fewer bytes than asked means the queue is now empty, so reading straight from the device
    // keeps the order: with 3 queued and 10 asked, up to 7 more come from here.
    if (lus > 0 && lus < ulNombre) {
      const ssize_t n = read(iDesc, t + lus, ulNombre - lus);
      if (n > 0)
        lus += static_cast<uint32_t>(n);
      else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
        return IO_ERR_AUTRE;
    }
    if (lus > 0 || ulNombre == 0) {
      *pulLus = lus;
      return IO_OK;
    }
    if (reste == 0) return IO_OK;
  }
}

// Looks without waiting and always returns 0; failure shows in the state. The value is 1 for a
// good line or 8 for an error, plus 4 when bytes are queued: 5 is good with data, 12 an error with
// bytes left.
uint16_t IO_Poll(int iDesc, uint32_t* pulEtat, uint32_t* pulAttente, uint32_t* pulAEmettre) {
  T_PollStatus st{};
  const int r = PollStatus(iDesc, 0, &st);
  uint32_t etat = r == 0 ? 1 : 8;
  if (st.ulAttente > 0) etat += 4;
  if (pulEtat) *pulEtat = etat;
  if (pulAttente) *pulAttente = st.ulAttente;
  if (pulAEmettre) *pulAEmettre = st.ulAEmettre;
  return 0;
}

// Blocks with no time limit until input, a hang-up or an error; the outcome is told only by the
// state, and an unknown descriptor returns at once with 0.
uint16_t IO_wait(int iDesc, uint32_t* pulEtat) {
  T_PollStatus st{};
  PollStatus(iDesc, -1, &st);
  if (pulEtat) *pulEtat = st.ulEtat;
  return 0;
}
