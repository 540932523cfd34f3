// Transport of one reader message and its answer: cuts the message into
// pieces of at most 254 bytes, drives the link step by step, assembles the
// answer, sends the message again after an initialisation, and keeps the busy
// flag and abort request that a call from another thread may touch.
#include <algorithm>
#include <array>
#include <cstring>

#include "internal.h"

namespace sp {
namespace {

using dnr::T_BlocInf;

constexpr uint32_t kLongueurMax = 65535;  // messages and answers are counted in 16 bits

// Read by an abort request from another thread while the line starts.
std::atomic<bool> g_demarre{false};
std::array<std::array<bool, kPortMax + 1>, 3> gb_TSConnect{};
// The line: the number of the last exchange that took it, times four, plus
// 1 while that exchange runs, plus 2 once an abort is registered for it. One
// word, so that an abort request sees at once whether an exchange runs, and
// the exchange, as it gives the line back, whether an abort was registered
// for it: an abort answered 259 is never lost between the two.
std::atomic<uint64_t> g_Ligne{0};
// The number of the exchange this thread runs (written by the exchange only).
uint64_t g_NumeroEchange = 0;

constexpr uint64_t kOccupe = 1;
constexpr uint64_t kAbandon = 2;
constexpr unsigned kDecalage = 2;

// Takes the line for a new exchange; false when another exchange runs.
bool PrendreLigne() {
  uint64_t etat = g_Ligne.load();
  for (;;) {
    if (etat & kOccupe) return false;
    const uint64_t numero = (etat >> kDecalage) + 1;
    if (g_Ligne.compare_exchange_weak(etat, (numero << kDecalage) | kOccupe)) {
      g_NumeroEchange = numero;
      return true;
    }
  }
}

// Registers an abort for the exchange running; false when none runs.
bool EnregistrerAbandon() {
  uint64_t etat = g_Ligne.load();
  for (;;) {
    if (!(etat & kOccupe)) return false;
    if (g_Ligne.compare_exchange_weak(etat, etat | kAbandon)) return true;
  }
}

// Gives the line back; true when an abort was registered for this exchange.
bool LibererLigne() { return (g_Ligne.exchange(g_NumeroEchange << kDecalage) & kAbandon) != 0; }

[[nodiscard]] uint16_t Echec(uint8_t e) {
  IS_SetErr(kModTransport, e);
  return 1;
}

T_BlocInf RecordAbandon(uint8_t station) {
  // An abort request of the protocol has an empty INF, whatever a caller gives.
  T_BlocInf r;
  r.ucAdr = station;
  r.ucKind = dnr::kKindAbort;
  return r;
}

[[nodiscard]] uint16_t usTS_DecoupeMessage(const uint8_t* message, uint16_t longueur, uint8_t kind, uint8_t station,
                                           uint16_t& position, T_BlocInf& out) {
  if (position > longueur) return Echec(3);
  const uint16_t piece = static_cast<uint16_t>(std::min<uint32_t>(longueur - position, dnr::kInfMaxWire));
  out = T_BlocInf{};
  out.usLen = piece;
  out.ucAdr = station;
  out.ucKind = kind;
  if (piece) std::memcpy(out.aucInf.data(), message + position, piece);
  position = static_cast<uint16_t>(position + piece);
  return 0;
}

[[nodiscard]] uint16_t usTS_AssembleMessage(const T_BlocInf& bloc, uint32_t capacite, uint8_t* reponse,
                                            uint32_t& assemble) {
  const uint64_t nouveau = static_cast<uint64_t>(assemble) + bloc.usLen;
  if (nouveau > capacite || nouveau > kLongueurMax) return Echec(4);
  if (bloc.usLen) std::memcpy(reponse + assemble, bloc.aucInf.data(), bloc.usLen);
  assemble = static_cast<uint32_t>(nouveau);
  return 0;
}

void Effacer(uint8_t* reponse, uint32_t capacite) {
  if (reponse && capacite) std::memset(reponse, 0, capacite);
}

}  // namespace

void ViderReponse(uint8_t* reponse, uint32_t* longueur) {
  if (!longueur) return;
  Effacer(reponse, *longueur);
  *longueur = 0;
}

bool TS_AbandonDemande() {
  const uint64_t etat = g_Ligne.load();
  return (etat & kOccupe) && (etat & kAbandon) && (etat >> kDecalage) == g_NumeroEchange;
}

bool TS_Connecte(uint8_t type, uint8_t num) {
  return type >= 1 && type <= 2 && num >= 1 && num <= kPortMax && gb_TSConnect[type][num];
}

uint16_t usTS_Init(uint8_t adresse, uint16_t bwt, uint16_t bgt, uint16_t ext, uint16_t treponse) {
  g_demarre = true;
  g_Ligne.store((g_Ligne.load() >> kDecalage) << kDecalage);
  // A restart (a server reading its configuration again) keeps the ports: the
  // marks follow what the port layer holds connected, so exchanges go on and
  // a later disconnection or end still gives every device back.
  for (uint8_t type = 1; type <= 2; ++type) {
    for (uint8_t num = 1; num <= kPortMax; ++num) gb_TSConnect[type][num] = PH_Connecte(type, num);
  }
  if (usLI_Init(adresse, bwt, bgt, ext, treponse) != 0) {
    g_demarre = false;
    return 1;
  }
  return 0;
}

uint16_t usTS_Connection(uint8_t type, uint8_t num, T_ParamPort param) {
  const bool valide = type >= 1 && type <= 2 && num >= 1 && num <= kPortMax;
  if (!g_demarre) {
    if (valide) gb_TSConnect[type][num] = false;
    return Echec(2);
  }
  const uint16_t r = usLI_Connection(type, num, param);
  if (valide) gb_TSConnect[type][num] = r == 0;
  return r == 0 ? 0 : 1;
}

uint16_t usTS_Deconnection(uint8_t type, uint8_t num) {
  if (type >= 1 && type <= 2 && num >= 1 && num <= kPortMax) gb_TSConnect[type][num] = false;
  return usLI_Deconnection(type, num) == 0 ? 0 : 1;
}

uint16_t usTS_EmissMessage(uint8_t station, const uint8_t* message, uint16_t longueur, uint16_t temps, uint8_t type,
                           uint8_t num, int8_t mode, uint8_t* reponse, uint32_t* longReponse) {
  if (!g_demarre) return Echec(2);
  if (!longReponse || (!reponse && *longReponse != 0) || (!message && longueur != 0)) return Echec(1);
  if (type < 1 || type > 2) return Echec(7);
  if (num < 1 || num > kPortMax) return Echec(8);
  if (station > 15) return Echec(9);
  const uint32_t capacite = *longReponse;

  if (mode == 3) {
    // An abort request never takes the line: registered for the exchange
    // running (seen at its next step, or as it gives the line back), or
    // nothing to do.
    if (EnregistrerAbandon()) return kTsAbandon;
    ViderReponse(reponse, longReponse);
    return kTsOk;
  }
  if (!PrendreLigne()) {
    ViderReponse(reponse, longReponse);
    return kTsOccupe;
  }

  auto echec = [&]() -> uint16_t {
    static_cast<void>(usLI_CloseDialogue());  // the failure being reported comes first
    ViderReponse(reponse, longReponse);
    static_cast<void>(LibererLigne());  // a failure stays a failure, aborted or not
    return kTsEchec;
  };

  if (mode == 1 || mode == 2) {
    static_cast<void>(usLI_CloseDialogue());  // the failure being reported comes first
    ViderReponse(reponse, longReponse);
    static_cast<void>(LibererLigne());
    return kTsOk;
  }
  if (mode != 0) {
    IS_SetErr(kModTransport, 5);
    static_cast<void>(LibererLigne());
    return kTsEchec;
  }

  LI_EffacerInitEnCours();
  if (usLI_StartTimerMax(static_cast<uint32_t>(temps) * 1000u) != 0) return echec();

  uint16_t resultat = 0;
  uint32_t assemble = 0;
  T_BlocInf recu;
  do {
    uint16_t position = 0;
    bool premier = true, dernier = false;
    recu = T_BlocInf{};
    assemble = 0;
    Phase phase = Phase::Emission;
    resultat = 0;
    if (usLI_InitDialogue(static_cast<uint32_t>(temps) * 1000u, station, type, num) != 0) return echec();
    T_BlocInf courant;
    while ((!dernier || TS_AbandonDemande()) && phase == Phase::Emission) {
      if (!premier && TS_AbandonDemande()) {
        courant = RecordAbandon(station);
      } else if (usTS_DecoupeMessage(message, longueur, dnr::kKindInfo, station, position, courant) != 0) {
        return echec();
      }
      dernier = position >= longueur;
      resultat = usLI_InEmissRecept(courant, premier, dernier, &phase, &recu);
      if (resultat == kTsEchec) return echec();
      premier = false;
      LI_EffacerInitEnCours();
    }
    courant = T_BlocInf{};
    assemble = 0;
    while (phase == Phase::Reception) {
      if (TS_AbandonDemande()) courant = RecordAbandon(station);
      resultat = usLI_InEmissRecept(courant, false, false, &phase, &recu);
      if (resultat == kTsEchec) return echec();
      // Every answer block the link hands up belongs to the answer: the link
      // sends a pending abort in place of the acknowledgement of a block, and
      // an answer so cut short is not handed back.
      if (resultat == 0 && recu.ucKind == dnr::kKindInfo &&
          usTS_AssembleMessage(recu, capacite, reponse, assemble) != 0)
        return echec();
    }
  } while (LI_InitEnCours());

  if (usLI_CloseDialogue() != 0) return echec();
  if (resultat != 0) {
    // An answer that the reader ended while our abort could not go on the
    // line is handed back whole; any other end of the link hands back the
    // data of the reader's closing block.
    Fin fin = Fin::Aucune;
    static_cast<void>(usLI_GetProtocolStatus(&fin));  // always 0: it only reads the end kept
    const bool reponseComplete = fin == Fin::Abandon && recu.ucKind == dnr::kKindInfo;
    if (!reponseComplete) {
      Effacer(reponse, capacite);
      assemble = 0;
    }
    if (recu.ucKind == dnr::kKindInfo && usTS_AssembleMessage(recu, capacite, reponse, assemble) != 0) return echec();
  }
  *longReponse = assemble;
  // An abort registered up to the moment the line is given back (while the
  // exchange closed, in its guard time) ends an exchange that succeeded as
  // one aborted, its whole answer handed back.
  if (LibererLigne() && resultat == kTsOk) {
    LI_MarquerAbandon();
    resultat = kTsLien;
  }
  return resultat;
}

}  // namespace sp
