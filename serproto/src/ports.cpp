// Port layer: one entry per port (type 0..2, number 1..63), the descriptor
// handed to the serial-port layer, and the reads, writes, flushes and polls
// of the link, its writes dumped to the exchange trace.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "internal.h"

namespace sp {
namespace {

// The two marks are read by an abort request from another thread (whether
// the port is connected) while the server's thread connects or disconnects.
struct Port {
  // Set by usPH_Init and withdrawn when its parameters are refused; the other calls turn the port
  // away while it is false, apart from the final sweep and plain look-ups.
  std::atomic<bool> init = false;      // gb_PHModuleInit
  std::atomic<bool> connecte = false;  // gb_PHConnect
  // Descriptor given by IO_open, or -1 while no device is open; the tests for an open port look
  // only at its sign.
  int desc = -1;                       // gai_EtatPort
  T_DescPort d{};                      // gu_PortDesc
};

// Indexed directly by type and number, so slot 0 of each row exists but is not reached. Callers'
// values go through NumeroValide before they index it.
std::array<std::array<Port, kPortMax + 1>, 3> g_ports;

// Records the precise cause and gives 1, so callers see one failure value and the code goes to
// IS_SetErr. A method that gets a failure from another one here often returns a bare 1, the cause
// being recorded already.
[[nodiscard]] uint16_t Echec(uint8_t e) {
  IS_SetErr(kModPorts, e);
  return 1;
}

bool NumeroValide(uint8_t type, uint8_t num) { return type <= 2 && num >= 1 && num <= kPortMax; }

// Types 0 and 1 both give a COM name, type 2 an LPT name: type 1, number 5 becomes "COM5".
void Nommer(uint8_t type, uint8_t num, T_DescPort& d) {
  char nom[16];  // numbers are at most 63: "COM63" fits the 6 characters
  std::snprintf(nom, sizeof nom, type == 2 ? "LPT%u" : "COM%u", static_cast<unsigned>(num % 100));
  std::memcpy(d.acNom, nom, sizeof d.acNom - 1);
  d.acNom[sizeof d.acNom - 1] = '\0';
}

}  // namespace

// Reads the two atomic marks and not desc, which is a plain int; that is what allows a call from a
// thread other than the server's.
bool PH_Connecte(uint8_t type, uint8_t num) {
  return NumeroValide(type, num) && g_ports[type][num].init && g_ports[type][num].connecte;
}

bool PH_Ouvert(uint8_t type, uint8_t num) { return NumeroValide(type, num) && g_ports[type][num].desc >= 0; }

// The pointer leads into the port table itself, so a later usPH_Init or usPH_OuvrirPort on the
// same port changes what the holder sees.
const T_DescPort* PH_Descripteur(uint8_t type, uint8_t num) {
  return NumeroValide(type, num) ? &g_ports[type][num].d : nullptr;
}

// Brings a port to the initialised, closed state, whatever it was before. Only type 1 takes its
// line settings from param; for the others the stored descriptor is left as it is.
uint16_t usPH_Init(uint8_t type, uint8_t num, T_ParamPort param) {
  if (!NumeroValide(type, num)) return Echec(3);
  Port& p = g_ports[type][num];
  if (p.init) {
    // An open device must be closed before desc is reset below, or its descriptor would be lost
    // and the device stay locked. usPH_FermerPort has already recorded the cause of a failure.
    if (p.desc >= 0 && usPH_FermerPort(type, num) != 0) {
      p.init = false;
      return 1;
    }
  } else {
    p.init = true;
  }
  p.desc = -1;
  if (type == 1) {
    // Filled in a local copy and stored at the end, so a refused speed or parity leaves the
    // previous descriptor whole.
    T_DescPort d{};
    switch (param.usVitesse) {
      case 1:
        std::strcpy(d.acVitesse, "9600");
        break;
      case 2:
        std::strcpy(d.acVitesse, "19200");
        break;
      default:
        p.init = false;
        return Echec(13);
    }
    // The order is the caller's code: 0 is none, 1 odd, 2 even. IO_open relies on these letters to
    // set the parity flags.
    static constexpr char kParite[] = {'N', 'O', 'E'};
    if (param.ucParite > 2) {
      p.init = false;
      return Echec(15);
    }
    d.cParite = kParite[param.ucParite];
    Nommer(type, num, d);
    d.ucBitsDonnees = param.ucBitsDonnees;
    d.ucBitsStop = param.ucBitsStop;
    d.cControleFlux = 'N';
    d.ulReadIntervalTimeout = 56;
    // Milliseconds: a read or a write may take up to 10 seconds before it gives up.
    d.ulTotalTimeoutRead = 10000;
    d.ulTotalTimeoutWrite = 10000;
    p.d = d;
  }
  return 0;
}

uint16_t usPH_OuvrirPort(uint8_t type, uint8_t num) {
  if (!NumeroValide(type, num) || !g_ports[type][num].init) return Echec(2);
  Port& p = g_ports[type][num];
  if (p.desc >= 0) return Echec(8);
  // Written again at each opening because usPH_Init names only ports of type 1.
  Nommer(type, num, p.d);
  int desc = -1;
  // The several refusals of IO_open all become error 4 here, and desc keeps -1.
  if (IO_open(&desc, &p.d) != 0) return Echec(4);
  p.desc = desc;
  return 0;
}

uint16_t usPH_FermerPort(uint8_t type, uint8_t num) {
  if (!NumeroValide(type, num) || !g_ports[type][num].init) return Echec(2);
  Port& p = g_ports[type][num];
  if (p.desc < 0) return Echec(9);
  if (IO_close(p.desc) != 0) return Echec(6);
  p.desc = -1;
  return 0;
}

// Initialises, opens, then marks as connected. The mark goes up last, so a thread that sees it set
// knows that the opening succeeded.
uint16_t usPH_Connection(uint8_t type, uint8_t num, T_ParamPort param) {
  // Number 0 passes this test and is refused by usPH_Init, so it ends with error 2, where 64 ends
  // with error 3.
  if (type > 2 || num > kPortMax) return Echec(3);
  if (usPH_Init(type, num, param) != 0) {
    if (NumeroValide(type, num)) g_ports[type][num].connecte = false;
    return Echec(2);
  }
  Port& p = g_ports[type][num];
  p.connecte = false;
  if (!p.init) return Echec(2);
  if (usPH_OuvrirPort(type, num) != 0) return 1;
  p.connecte = true;
  return 0;
}

uint16_t usPH_Deconnection(uint8_t type, uint8_t num) {
  if (!NumeroValide(type, num)) return Echec(3);
  Port& p = g_ports[type][num];
  // Lowered before the device is closed, so another thread does not see a connected port whose
  // descriptor is going away.
  p.connecte = false;
  // A port already closed is no error here, whereas usPH_FermerPort would answer 9.
  if (p.init && p.desc >= 0) return usPH_FermerPort(type, num);
  return 0;
}

// Closes by descriptor alone, without asking for the init mark, and goes on whatever a single
// close answers. The init marks stay as they were.
void PH_FermerTout() {
  for (uint8_t type = 0; type <= 2; ++type) {
    for (uint8_t num = 1; num <= kPortMax; ++num) {
      Port& p = g_ports[type][num];
      p.connecte = false;
      if (p.desc >= 0) {
        IO_close(p.desc);
        p.desc = -1;
      }
    }
  }
}

namespace {
// Checks shared by reads, writes and flushes; gives the descriptor.
[[nodiscard]] uint16_t PortUtilisable(uint8_t type, uint8_t num, int& desc) {
  // The order fixes which error is reported: 3 for a bad number, 2 for a port not connected, 9 for
  // one without a device. desc is written only on success.
  if (!NumeroValide(type, num)) return Echec(3);
  const Port& p = g_ports[type][num];
  if (!p.init || !p.connecte) return Echec(2);
  if (p.desc < 0) return Echec(9);
  desc = p.desc;
  return 0;
}
}  // namespace

// The direction is ignored: on a serial line, received and unsent bytes are both dropped.
uint16_t usPH_ViderBuffer(uint8_t type, uint8_t num, uint8_t /*sens*/) {
  int desc = -1;
  if (PortUtilisable(type, num, desc) != 0) return 1;
  if (IO_flush(desc) != 0) return Echec(7);
  return 0;
}

// A short read is a success, and so is a time-out with nothing received: the caller must look at
// lus, not only at the return value.
uint16_t usPH_LireCar(uint8_t type, uint8_t num, int16_t nombre, uint8_t* tampon, int16_t* lus) {
  if (!NumeroValide(type, num)) return Echec(3);
  if (!tampon || !lus) return Echec(1);
  int desc = -1;
  if (PortUtilisable(type, num, desc) != 0) return 1;
  *lus = 0;
  // Cast to unsigned, -1 would ask for 4294967295 bytes.
  if (nombre < 0) return Echec(10);
  uint32_t n = 0;
  if (IO_read(desc, tampon, static_cast<uint32_t>(nombre), &n) != 0) return Echec(10);
  *lus = static_cast<int16_t>(n);
  return 0;
}

uint16_t usPH_EcrireCar(uint8_t type, uint8_t num, int16_t nombre, const uint8_t* octets, int16_t* ecrits,
                        bool tracer) {
  if (!NumeroValide(type, num)) return Echec(3);
  if (!octets || !ecrits) return Echec(1);
  int desc = -1;
  if (PortUtilisable(type, num, desc) != 0) return 1;
  *ecrits = 0;
  if (nombre < 0) return Echec(10);
  // Drops leftovers of an earlier exchange, so that what is read next answers this write. A frame
  // must therefore go out in one call: a second call would first discard unsent bytes of the
  // first.
  if (IO_flush(desc) != 0) return Echec(7);
  uint32_t n = 0;
  if (IO_write(desc, octets, static_cast<uint32_t>(nombre), &n) != 0) return Echec(10);
  *ecrits = static_cast<int16_t>(n);
  if (tracer) TR_DumpBloc("Caracteres emis", {}, octets, *ecrits);
  return 0;
}

// Returns 0 for each line state and tells them apart in etat: 0 for a device that answers, 1 for
// none open, 2 for a failed poll. The count fits 16 bits, as the queue holds 1024 bytes.
uint16_t usPH_GetStatusPort(uint8_t type, uint8_t num, int16_t* attente, int16_t* aEmettre, int16_t* etat) {
  if (!NumeroValide(type, num)) return Echec(3);
  if (!attente || !aEmettre || !etat) return Echec(1);
  const Port& p = g_ports[type][num];
  if (!p.init) return Echec(2);
  *attente = 0;
  *aEmettre = 0;
  *etat = 1;
  if (p.desc < 0) return 0;
  T_PollStatus st{};
  if (PollStatus(p.desc, 0, &st) != 0) {
    *etat = 2;
    return 0;
  }
  *etat = 0;
  *attente = static_cast<int16_t>(st.ulAttente);
  if (st.ulAttente == 0) dnr_RelacheMain();
  return 0;
}

// Bytes already queued do not shorten the wait, so look with usPH_GetStatusPort first. The time is
// capped at INT32_MAX because a larger value would turn negative, which PollStatus takes as a wait
// without end. On return, attente counts old and new bytes together.
uint16_t usPH_Attendre(uint8_t type, uint8_t num, uint32_t ms, int16_t* attente) {
  if (!NumeroValide(type, num)) return Echec(3);
  if (!attente) return Echec(1);
  const Port& p = g_ports[type][num];
  if (!p.init) return Echec(2);
  *attente = 0;
  if (p.desc < 0) return 0;
  T_PollStatus st{};
  // Blocks until new bytes reach the device or the time is up.
  if (PollStatus(p.desc, static_cast<int32_t>(std::min<uint32_t>(ms, INT32_MAX)), &st) != 0) return Echec(10);
  *attente = static_cast<int16_t>(IO_Attente(p.desc));
  return 0;
}

// A closed port is a success that gives -1.
uint16_t usPH_NumPortToId(uint8_t type, uint8_t num, int* desc) {
  if (!NumeroValide(type, num)) return Echec(3);
  if (!desc) return Echec(1);
  *desc = g_ports[type][num].desc;
  return 0;
}

// Also returns 0 when nothing matches; the sign of that is 0xFF left in both results. The search
// covers types 1 and 2 and skips ports not connected.
uint16_t usPH_IdToNumPort(int desc, uint8_t* type, uint8_t* num) {
  if (!type || !num) return Echec(1);
  *type = 0xFF;
  *num = 0xFF;
  for (uint8_t t = 1; t <= 2; ++t) {
    for (uint8_t n = 1; n <= kPortMax; ++n) {
      const Port& p = g_ports[t][n];
      if (p.init && p.connecte && p.desc == desc) {
        *type = t;
        *num = n;
        return 0;
      }
    }
  }
  return 0;
}

}  // namespace sp
