// Entry points of the reader-manager server (Pro) and the older family
// (PRO_): argument checks, configuration, reservation table, and the mapping
// of the transport's results to status words.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <korva/safe_open.h>

#include "internal.h"

namespace {

using namespace sp;

// Used by ProInit only; callers of PRO_Init pass their own value.
constexpr uint16_t kTempsResponse = 400;
constexpr std::size_t kTailleConfig = 255;

// Until a start-up has run, calls are out of sequence.
uint16_t gErrInitCode = SERPROTO_NON_CONNECTE;
// A start-up failed: its code answers every call until a start-up succeeds.
bool g_initEchouee = false;
// Starting values of the configuration. ParseINIFile replaces only the times it finds, so a time
// missing from the file keeps what an earlier ProInit left there.
uint16_t gus_NumProt = 0;
uint8_t guc_Adresse = 15;
uint16_t gus_BWT = 2000;
uint16_t gus_BGT = 50;
uint16_t gus_EXT = 10000;
// Guard time the transport was started with; read by an abort request from
// another thread while the line starts.
std::atomic<uint16_t> g_bgtTransport{50};
// One byte per station, at port * 16 + station: port 2, station 3 is byte 35. The table covers
// ports up to 63, which bounds kPortMax. ProInit creates it and ProTermin frees it.
std::unique_ptr<std::array<uint8_t, 64 * 16>> psPadReserved;

// The Pro calls accept type 1 only, whereas the PRO_ calls also accept type 2.
bool PortSerieValide(uint8_t type, uint8_t port) { return type == 1 && port >= 1 && port <= kPortMax; }

// Each call answers the status it computed itself. It is recorded for
// ProGetStatus and PRO_Status unless the call ran nothing: an exchange
// refused because another runs, and an abort request, leave the status of
// the last operation as it was.
StatusCalcule Correspondance(uint16_t resultat, bool enregistrer) {
  const StatusCalcule s = IS_Correspondance(resultat);
  if (enregistrer && resultat != kTsOccupe) {
    gs_Status = s.statusProtocole;
    gus_scStatus = s.mot;
  }
  return s;
}

[[nodiscard]] uint16_t Mapper(uint16_t resultat) { return Correspondance(resultat, true).mot; }

int16_t MapperProtocole(uint16_t resultat, bool enregistrer = true) {
  return Correspondance(resultat, enregistrer).statusProtocole;
}

// A decimal number of at most 9 digits, blanks around allowed.
bool LireEntier(std::string_view t, long& v) {
  while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
  while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
  // Nine digits keep the value under 1000000000, which fits a 32-bit long, so the loop below needs
  // no overflow test.
  if (t.empty() || t.size() > 9) return false;
  v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  return true;
}

// Settings are stored as they are read: a refusal further down leaves the earlier ones already
// changed.
[[nodiscard]] uint16_t ParseINIFile(const char* chemin) {
  {
    // A regular file only: a FIFO, a device or a link in its place is no
    // configuration file, said at once.
    korva::UniqueFd f;
    if (korva::open_read(chemin, {kTailleIniMax}, f) != korva::FileStatus::ok) return SERPROTO_CONFIG_ABSENTE;
  }
  const std::string section = "Protocole" + std::to_string(gus_NumProt);
  std::vector<char> valeur;
  try {
    valeur.assign(kTailleConfig, '\0');
  } catch (const std::bad_alloc&) {
    return SERPROTO_MEMOIRE;
  }
  GetIniString(section.c_str(), "Config", "?", valeur.data(), valeur.size(), chemin);
  // "BWT,BGT,EXT" in ms; a leading '?' (no key) keeps BWT.
  std::string_view config(valeur.data());
  // The order of the targets is the order of the fields in the Config text.
  uint16_t* cibles[] = {&gus_BWT, &gus_BGT, &gus_EXT};
  for (std::size_t i = 0; i < 3 && !config.empty(); ++i) {
    const std::size_t virgule = config.find(',');
    const std::string piece(config.substr(0, virgule));
    config = virgule == std::string_view::npos ? std::string_view{} : config.substr(virgule + 1);
    // An empty field keeps its setting: ",60" changes only BGT.
    if (piece.empty() || (i == 0 && piece[0] == '?')) continue;
    const long v = std::strtol(piece.c_str(), nullptr, 10);
    // BWT and EXT are rounded down to a multiple of 50 while BGT is kept exact: "2030,60,10020"
    // gives 2000, 60 and 10000.
    if (v < 0 || v > 65535) return SERPROTO_CONFIG_VALEUR;
    *cibles[i] = static_cast<uint16_t>(i == 1 ? v : v - v % 50);
  }
  const long adresse = GetIniInt(section.c_str(), "AdrStationMaitre", 15, chemin);
  if (adresse < 0 || adresse > 15) return SERPROTO_CONFIG_VALEUR;  // the whole value, before keeping a byte
  guc_Adresse = static_cast<uint8_t>(adresse);
  const long cwt = GetIniInt(section.c_str(), "CWT", 57, chemin);
  if (cwt < 0 || cwt > 65535) return SERPROTO_CONFIG_VALEUR;
  gul_CWT = static_cast<uint32_t>(cwt);
  return 0;
}

[[nodiscard]] uint16_t ParseDNRParameter(const char* texte, T_ParamPort& p) {
  if (!texte) return SERPROTO_PARAMETRE;
  // Looking at 256 bytes is enough to tell an accepted text of 255 from a longer one, without
  // running through an unterminated buffer.
  const std::size_t n = strnlen(texte, 256);
  if (n > 255) return SERPROTO_PARAMETRE;
  if (n == 0) return SERPROTO_PORT;
  std::string_view t(texte, n);
  // A text of commas alone is reported as a bad parameter; other malformed texts get the port
  // error.
  if (t.find_first_not_of(',') == std::string_view::npos) return SERPROTO_PARAMETRE;
  std::array<long, 5> champs{};
  // "9600,1,8,0,1" fills the five fields in turn and ends as speed code 1, constant 1, 8 data
  // bits, parity 0 and stop code 1. Each of the first four fields must be followed by a comma.
  for (std::size_t i = 0; i < champs.size(); ++i) {
    if (i > 0) {
      if (t.empty()) return SERPROTO_PORT;  // a missing field
    }
    const std::size_t virgule = t.find(',');
    if (!LireEntier(t.substr(0, virgule), champs[i])) return SERPROTO_PORT;
    t = virgule == std::string_view::npos ? std::string_view{} : t.substr(virgule + 1);
    if (i < champs.size() - 1 && virgule == std::string_view::npos) return SERPROTO_PORT;
  }
  if (champs[0] == 9600)
    p.usVitesse = 1;
  else if (champs[0] == 19200)
    p.usVitesse = 2;
  else
    return SERPROTO_PORT;
  if (champs[1] != 1) return SERPROTO_PORT;
  p.ucConstante = 1;
  if (champs[2] < 5 || champs[2] > 8) return SERPROTO_PORT;
  p.ucBitsDonnees = static_cast<uint8_t>(champs[2]);
  // Only the upper bound is tested, because LireEntier accepts no sign and the field cannot be
  // negative.
  if (champs[3] > 2) return SERPROTO_PORT;
  p.ucParite = static_cast<uint8_t>(champs[3]);
  if (champs[4] > 2) return SERPROTO_PORT;
  p.ucBitsStop = static_cast<uint8_t>(champs[4]);
  return 0;
}

// The port and station checks come before the table is touched because they keep its index in
// range. Reserving a station twice or releasing a free one succeeds, as the cell is simply
// overwritten.
[[nodiscard]] uint16_t Exclusivite(uint8_t type, uint8_t port, uint8_t station, bool reserver) {
  if (!PortSerieValide(type, port)) return SERPROTO_PORT;
  if (station > 15) return SERPROTO_STATION;  // the table holds 16 stations per port
  if (!gb_ISModuleInit) return gErrInitCode;
  // Reserving asks the port layer whether the port is open; releasing asks the transport.
  if (reserver ? !PH_Connecte(type, port) : !TS_Connecte(type, port)) return SERPROTO_PORT;
  if (!psPadReserved) return SERPROTO_LOGICIEL;
  (*psPadReserved)[port * 16u + station] = reserver ? 1 : 0;
  return SERPROTO_OK;
}

}  // namespace

uint16_t ProIdentify(T_IdentProtocole* pstIdent) {
  if (!pstIdent) {
    IS_SetErr(kModPro, 1);
    return SERPROTO_PARAMETRE;
  }
  // Lets a caller identify the module before ProInit. After a failed start-up this is skipped,
  // since raising the flag would hide the failure code from later calls.
  if (!gb_ISModuleInit && !g_initEchouee) static_cast<void>(usIS_Init());  // cannot fail
  static constexpr char kNom[] = "Protocole Ostrel";
  std::memcpy(pstIdent->acNomProtocole, kNom, sizeof kNom);
  pstIdent->usNumProtocole = gus_NumProt;
  // Copies four characters and no terminator, whereas the name above is copied with its own.
  std::memcpy(pstIdent->acVersion, "0307", 4);
  return SERPROTO_OK;
}

uint16_t ProInit(uint16_t usNumProt, const char* pcCheminConfig) {
  try {
    guc_Adresse = 15;
    if (!pcCheminConfig || !*pcCheminConfig) {
      IS_SetErr(kModPro, 1);
      // Only the code is kept here; the flag is not lowered, so a module already running goes on
      // serving calls.
      gErrInitCode = SERPROTO_PARAMETRE;
      return SERPROTO_PARAMETRE;
    }
    g_initEchouee = false;
    gus_NumProt = usNumProt;
    // Kept across repeated ProInit calls, reservations included.
    if (!psPadReserved) psPadReserved = std::make_unique<std::array<uint8_t, 64 * 16>>();
    if (!gb_ISModuleInit) static_cast<void>(usIS_Init());  // cannot fail
    const uint16_t r = ParseINIFile(pcCheminConfig);
    if (r != 0) {
      gErrInitCode = r;
      // With the flag down, later calls answer the code just stored instead of running on a
      // partial configuration.
      gb_ISModuleInit = false;
      g_initEchouee = true;
      return r;
    }
    // Stored before the transport starts, so that an abort request arriving during the start
    // already sees the new guard time.
    g_bgtTransport = gus_BGT;
    const uint16_t t = usTS_Init(guc_Adresse, gus_BWT, gus_BGT, gus_EXT, kTempsResponse);
    gErrInitCode = t;
    return Mapper(t);
  } catch (const std::bad_alloc&) {
    // Treated like a bad configuration, and caught here so that no allocation exception leaves the
    // entry point.
    gErrInitCode = SERPROTO_MEMOIRE;
    gb_ISModuleInit = false;
    g_initEchouee = true;
    return SERPROTO_MEMOIRE;
  }
}

uint16_t ProDisconnect(uint8_t ucType, uint8_t ucPort) {
  if (!PortSerieValide(ucType, ucPort)) return SERPROTO_PORT;
  if (!gb_ISModuleInit) return gErrInitCode;
  // Disconnecting a port that is not connected counts as success and leaves the recorded status
  // alone.
  if (!TS_Connecte(ucType, ucPort)) return SERPROTO_OK;
  return Mapper(usTS_Deconnection(ucType, ucPort));
}

uint16_t ProReleaseExclusivity(uint8_t ucType, uint8_t ucPort, uint8_t ucStation) {
  return Exclusivite(ucType, ucPort, ucStation, false);
}

uint16_t ProSetExclusivity(uint8_t ucType, uint8_t ucPort, uint8_t ucStation) {
  return Exclusivite(ucType, ucPort, ucStation, true);
}

uint16_t ProTermin(void) {
  // The order matters: releasing a station needs both the table and a connected port, so it
  // precedes the disconnection, and the table goes last.
  for (uint8_t port = 1; port <= kPortMax; ++port) {
    if (!TS_Connecte(1, port)) continue;
    for (uint8_t station = 0; station < 16; ++station) {
      if (psPadReserved && (*psPadReserved)[port * 16u + station]) ProReleaseExclusivity(1, port, station);
    }
    ProDisconnect(1, port);
  }
  PH_FermerTout();  // ports the transport no longer knows of after a restart
  // The results of the disconnections above are dropped; the status recorded and returned is this
  // one.
  const uint16_t r = Mapper(0);
  // The module stays initialised, but reservations answer SERPROTO_LOGICIEL until ProInit makes a
  // new table.
  psPadReserved.reset();
  return r;
}

uint16_t ProConnect(uint8_t ucType, uint8_t ucPort, const char* pcParametres) {
  if (!PortSerieValide(ucType, ucPort)) return SERPROTO_PORT;
  if (!gb_ISModuleInit) return gErrInitCode;
  T_ParamPort p{};
  // Returned without Mapper, so a refused parameter text does not replace the status of the last
  // operation.
  if (const uint16_t r = ParseDNRParameter(pcParametres, p)) return r;
  return Mapper(usTS_Connection(ucType, ucPort, p));
}

uint16_t ProExchange(uint8_t ucType, uint8_t ucPort, uint8_t ucStation, uint16_t usTemps, const void* pvMessage,
                     uint32_t ulLongMessage, void* pvReponse, uint32_t* pulLongReponse) {
  // On entry *pulLongReponse is the size of the answer buffer. These pointers are checked first
  // because `refuser` writes through two of them.
  if (!pvMessage || !pvReponse || !pulLongReponse) {
    IS_SetErr(kModPro, 1);
    return SERPROTO_PARAMETRE;
  }
  // A refusal gives no answer: its length 0, the buffer zeroed.
  auto refuser = [&](uint16_t mot) {
    ViderReponse(static_cast<uint8_t*>(pvReponse), pulLongReponse);
    return mot;
  };
  if (!PortSerieValide(ucType, ucPort)) return refuser(SERPROTO_PORT);
  if (ucStation > 15) return refuser(SERPROTO_STATION);
  if (!gb_ISModuleInit) return refuser(gErrInitCode);
  if (!PH_Connecte(ucType, ucPort)) return refuser(SERPROTO_NON_CONNECTE);
  // Zero asks for the longest wait the 16-bit field can hold.
  if (usTemps == 0) usTemps = 65535;
  // With no room for an answer there is nothing to clear, so `refuser` is bypassed.
  if (*pulLongReponse == 0) return SERPROTO_TAILLE;
  if (ulLongMessage > 65535) {  // the link counts a message in 16 bits: never cut it
    // Mapper reads this error back to choose the status word, so it must be recorded first.
    // Without the length test, a message of 65536 bytes would be cast to length 0.
    IS_SetErr(kModTransport, 4);
    return refuser(Mapper(kTsEchec));
  }
  const uint16_t r =
      usTS_EmissMessage(ucStation, static_cast<const uint8_t*>(pvMessage), static_cast<uint16_t>(ulLongMessage),
                        usTemps, ucType, ucPort, 0, static_cast<uint8_t*>(pvReponse), pulLongReponse);
  return Mapper(r);
}

uint16_t ProGetStatus(uint16_t* pusStatus, int32_t* plStatusProtocole, uint8_t* pucReserve) {
  if (!pusStatus || !plStatusProtocole || !pucReserve) {
    IS_SetErr(kModPro, 1);
    return SERPROTO_PARAMETRE;
  }
  if (!gb_ISModuleInit) return gErrInitCode;
  *pusStatus = gus_scStatus.load();
  *plStatusProtocole = gs_Status.load();
  *pucReserve = 0;
  return SERPROTO_OK;
}

// Takes its settings from the caller and reads no file. It does not create the reservation table
// either, so exclusivity calls still depend on ProInit.
int16_t PRO_Init(uint8_t ucAdresse, uint16_t usBWT, uint16_t usBGT, uint16_t usEXT, uint16_t usTReponse) {
  if (!gb_ISModuleInit) static_cast<void>(usIS_Init());  // cannot fail
  g_bgtTransport = usBGT;
  return MapperProtocole(usTS_Init(ucAdresse, usBWT, usBGT, usEXT, usTReponse));
}

int16_t PRO_Connect(uint8_t ucType, uint8_t ucPort, T_ParamPort stParam) {
  vTR_InitTrace(ucType, ucPort);
  if (ucType < 1 || ucType > 2 || ucPort < 1 || ucPort > kPortMax) return SERPROTO_PS_PORT;
  return MapperProtocole(usTS_Connection(ucType, ucPort, stParam));
}

// Passes the request on without asking whether the port is connected, unlike ProDisconnect.
int16_t PRO_Disconnect(uint8_t ucType, uint8_t ucPort) {
  if (ucType < 1 || ucType > 2 || ucPort < 1 || ucPort > kPortMax) return SERPROTO_PS_PORT;
  return MapperProtocole(usTS_Deconnection(ucType, ucPort));
}

int16_t PRO_Exchange(uint8_t ucStation, const void* pvMessage, uint16_t usLong, uint16_t usTemps, uint8_t ucType,
                     uint8_t ucPort, int8_t cMode, void* pvReponse, uint32_t* pulLongReponse) {
  if (!pvMessage || !pvReponse || !pulLongReponse) {
    IS_SetErr(kModPRO, 1);
    return SERPROTO_PS_ECHEC;
  }
  // These refusals return before any mapping, so PRO_Status still reports the previous operation.
  if (ucType < 1 || ucType > 2 || ucPort < 1 || ucPort > kPortMax) return SERPROTO_PS_PORT;
  if (!PH_Connecte(ucType, ucPort)) return SERPROTO_PS_NON_CONNECTE;
  if (ucStation > 15) return SERPROTO_PS_STATION;
  if (g_bgtTransport == 0xFFFF) {
    IS_SetErr(kModPRO, 7);
    return SERPROTO_PS_TEMPS_REPONSE;  // a guard time of 65535 is refused
  }
  // Mode 3 is the abort request: its own result is returned, but the status of the exchange it
  // interrupts is left in place.
  return MapperProtocole(usTS_EmissMessage(ucStation, static_cast<const uint8_t*>(pvMessage), usLong, usTemps, ucType,
                                           ucPort, cMode, static_cast<uint8_t*>(pvReponse), pulLongReponse),
                         cMode != 3);
}

// Needs no start-up: before any operation it gives the initial 0.
int16_t PRO_Status(int16_t* psStatus) {
  if (!psStatus) return SERPROTO_PS_ECHEC;
  *psStatus = gs_Status.load();
  return SERPROTO_PS_OK;
}

int16_t PRO_LireVersion(T_VersionProtocole* pstVersion) {
  if (!pstVersion) {
    IS_SetErr(kModPRO, 1);
    return SERPROTO_PS_ECHEC;
  }
  pstVersion->ulNumProtocole = gus_NumProt;
  std::memcpy(pstVersion->acVersion, "0307", 4);
  return SERPROTO_PS_OK;
}

int16_t PRO_Recept(void) { return SERPROTO_PS_ECHEC; }

// The sense is inverted from the inner layers: 1 is success and 0 failure.
int InitDnr(void) { return usIS_Init() == 0 ? 1 : 0; }

// Tries each port of both types and ignores the individual results, so one failure does not keep
// the others open.
int TermDnr(void) {
  for (uint8_t type = 1; type <= 2; ++type) {
    for (uint8_t port = 1; port <= kPortMax; ++port) PRO_Disconnect(type, port);
  }
  return 1;
}
