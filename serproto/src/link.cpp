// DNR link: reception and emission of blocks on the dialogue's port, and the
// state machine of one dialogue with one reader station (11 states per
// station, repetition counters, initialisation, aborts both ways, time
// extensions). Every wait blocks in poll with the time left on its timer.
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include <korva/endian.h>

#include "internal.h"

namespace sp {

uint32_t gul_CWT = 57;

namespace {

using dnr::T_BlocDecode;
using dnr::T_BlocInf;

struct Contexte {
  uint8_t NS = 0, NR = 0, MB = 0, INIT = 0;
  Etat STATE = Etat::Repos;
};

// One context per station address of each line: two readers at the same
// address on two ports are two links, each with its own initialisation and
// sequence.
using ContextesLigne = std::array<Contexte, 16>;

struct Lien {
  bool demarre = false;
  uint8_t adresse = 15;
  uint8_t dest = 0xFF;  // guc_Dest
  uint32_t exactBWT = 2000, exactEXT = 10000;
  uint32_t bwt = 2000, ext = 11000, bgt = 50, treponse = 400;
  uint32_t maxMs = 0;
  uint8_t tMax = kAucunTimer, tRep = kAucunTimer, tBWT = kAucunTimer, tBGT = kAucunTimer;
  uint8_t nbErreur = 0, sBlocErreur = 0;
  Fin erreurId = Fin::Aucune;
  T_BlocDecode dernier;  // go_LastBloc
  bool aDernier = false;
  bool initEnCours = false;  // gb_Init_en_cours
  bool aPort = false;
  uint8_t portType = 0, portNum = 0;
  std::array<std::array<ContextesLigne, kPortMax + 1>, 3> ctx{};  // [port type][port number][station]
};

Lien L;

[[nodiscard]] uint16_t Echec(uint8_t e) {
  IS_SetErr(kModLien, e);
  return 1;
}

void Arreter(uint8_t& id) {
  // A timer already gone is forgotten all the same.
  if (id != kAucunTimer) static_cast<void>(usIS_StopHorloge(id));
  id = kAucunTimer;
}

[[nodiscard]] uint16_t Demarrer(uint8_t& id, uint32_t ms) {
  Arreter(id);  // never leak a timer slot by restarting over a running one
  return usIS_StartHorloge(&id, ms);
}

uint32_t Restant(uint8_t id) {
  uint32_t r = 0;
  if (id == kAucunTimer || usIS_GetHorloge(id, &r) != 0) return 0;
  return r;
}

// Waits until no more than the timers' margin is left on the guard timer,
// that is until the guard time has passed since the last block received.
void AttendreGarde() {
  if (L.tBGT == kAucunTimer) return;
  uint32_t r = 0;
  if (usIS_GetHorloge(L.tBGT, &r) == 0 && r > kMargeTimer) Dormir(r - kMargeTimer);
  Arreter(L.tBGT);
}

T_BlocDecode Vide() {
  T_BlocDecode b;
  b.ucDest = L.dest;
  b.ucSrc = L.adresse;
  return b;
}

T_BlocDecode BlocS(uint8_t type, std::span<const uint8_t> inf = {}) { return dnr::BlocS(type, L.dest, L.adresse, inf); }

uint16_t UnitesBWT() { return static_cast<uint16_t>(L.exactBWT / 50); }
uint16_t UnitesEXT() { return static_cast<uint16_t>(L.exactEXT / 50); }

T_BlocDecode BlocInit(uint8_t type) {
  uint8_t inf[4];
  korva::put_be16(inf, 0, UnitesBWT());
  korva::put_be16(inf, 2, UnitesEXT());
  return BlocS(type, inf);
}

T_BlocDecode BlocTemps(uint16_t unites) {
  uint8_t inf[2];
  korva::put_be16(inf, 0, unites);
  return BlocS(dnr::kTypeSTempsRep, inf);
}

// The context of the dialogue's station on the dialogue's line.
Contexte& Ctx() { return L.ctx[L.portType % 3][L.portNum % (kPortMax + 1)][L.dest & 0x0F]; }

T_BlocDecode BlocR() {
  T_BlocDecode b = Vide();
  b.ucType = dnr::kTypeR;
  b.ucN = Ctx().NR;
  b.ucM = Ctx().MB;
  return b;
}

void Dernier(const T_BlocDecode& b) {
  L.dernier = b;
  L.aDernier = true;
}

// ---- Reception ----------------------------------------------------------

// Waits up to the character waiting time for the count of waiting bytes to
// change; false when it did not.
bool LireCar(int16_t& attente) {
  uint8_t id = kAucunTimer;
  if (usIS_StartHorloge(&id, gul_CWT) != 0) return false;
  const int16_t avant = attente;
  bool change = false;
  for (;;) {
    const uint32_t r = Restant(id);
    if (r == 0) break;
    if (usPH_Attendre(L.portType, L.portNum, r, &attente) != 0) break;
    if (attente != avant) {
      change = true;
      break;
    }
  }
  static_cast<void>(usIS_StopHorloge(id));  // a timer already gone is forgotten all the same
  return change;
}

// Whether `octets` form one checked block: its length is the one its LEN
// byte gives (at most 254 INF bytes) and its CRC checks.
bool BlocVerifie(std::span<const uint8_t> octets) {
  if (octets.size() < 5 || octets[2] > dnr::kInfMaxWire || octets.size() != octets[2] + 5u) return false;
  bool bon = false;
  return dnr::VerifieBloc(octets, bon) == 0 && bon;
}

// What was read of one block, dumped to the trace once, as it is left: a
// block that checks as a block (its header, the message's header; another
// party's, its header only), anything else as its count alone, since a
// stray byte, a cut or a flipped bit can make any piece of data look like a
// header. The copy is wiped.
struct LectureBloc {
  std::array<uint8_t, 3 + 257> octets{};
  std::size_t lus = 0;
  bool pourNous = false;  // addressed to us by the dialogue's station
  ~LectureBloc() {
    const std::span<const uint8_t> bloc(octets.data(), lus);
    if (BlocVerifie(bloc))
      TR_DumpBloc("Caracteres recus ", {}, bloc.data(), static_cast<int16_t>(lus), !pourNous);
    else
      TR_DumpRebut("Caracteres recus ", lus);
    explicit_bzero(octets.data(), octets.size());
  }
};

// Reads one block from the dialogue's port. `analyse` is false when no whole
// header came; `valide` when the block is for us, complete, checks and
// decodes as valid.
[[nodiscard]] uint16_t AnalyserRecept(T_BlocDecode& b, bool& analyse, bool& valide) {
  analyse = false;
  valide = false;
  int16_t attente = 0, aEmettre = 0, etat = 0;
  if (usPH_GetStatusPort(L.portType, L.portNum, &attente, &aEmettre, &etat) != 0) return 1;
  while (attente < 3) {
    if (!LireCar(attente)) return 0;
  }
  LectureBloc lecture;
  auto& bloc = lecture.octets;
  int16_t lus = 0;
  if (usPH_LireCar(L.portType, L.portNum, 3, bloc.data(), &lus) != 0) return 1;
  lecture.lus = static_cast<std::size_t>(std::max<int16_t>(lus, 0));
  if (lus < 3) return Echec(4);
  const int16_t besoin = static_cast<int16_t>(bloc[2] + 2);
  attente = static_cast<int16_t>(attente - 3);
  if (usPH_GetStatusPort(L.portType, L.portNum, &attente, &aEmettre, &etat) != 0) return 1;
  while (attente < besoin) {
    if (!LireCar(attente)) break;
  }
  if (attente > 256) return Echec(dnr::kErrLongueur);
  const int16_t pris = std::min(attente, besoin);
  if (usPH_LireCar(L.portType, L.portNum, pris, bloc.data() + 3, &lus) != 0) return 1;
  lecture.lus = 3 + static_cast<std::size_t>(std::max<int16_t>(lus, 0));
  if (lus < pris) return Echec(4);
  if (usPH_ViderBuffer(L.portType, L.portNum, 0) != 0) return 1;
  analyse = true;
  if ((bloc[0] >> 4) != L.adresse) return 0;
  const uint8_t source = bloc[0] & 0x0F;
  if (L.dest == 0xFF) L.dest = source;
  if (source != L.dest) return 0;
  lecture.pourNous = true;
  if (Demarrer(L.tBGT, L.bgt) != 0) return 1;
  if (lus != besoin || bloc[2] > dnr::kInfMaxWire) return 0;  // cut short, or longer than any block
  const std::span<const uint8_t> octets(bloc.data(), 3u + static_cast<std::size_t>(lus));
  bool bon = false;
  if (const uint8_t e = dnr::VerifieBloc(octets, bon)) return Echec(e);
  if (!bon) return 0;
  if (const uint8_t e = dnr::DecodeBloc(octets, b, valide)) return Echec(e);
  return 0;
}

// Waits for a block on the dialogue's port for what is left of the block
// waiting time; type 0xFF when none came, 0xFE when it was not valid.
[[nodiscard]] uint16_t usLI_ReceptBloc(T_BlocDecode& out) {
  out = Vide();
  if (!L.aPort) return 0;
  for (;;) {
    const uint32_t restant = Restant(L.tBWT);
    int16_t attente = 0, aEmettre = 0, etat = 0;
    if (usPH_GetStatusPort(L.portType, L.portNum, &attente, &aEmettre, &etat) != 0) return 1;
    if (attente == 0 && restant > 0) {
      if (usPH_Attendre(L.portType, L.portNum, restant, &attente) != 0) return 1;
    }
    if (attente > 0) {
      T_BlocDecode b;
      bool analyse = false, valide = false;
      if (AnalyserRecept(b, analyse, valide) != 0) return 1;
      if (analyse) {
        out = valide ? b : Vide();
        if (!valide) out.ucType = dnr::kTypeInvalide;
        if (Demarrer(L.tRep, L.treponse) != 0) return 1;
        Arreter(L.tBWT);
        return 0;
      }
    }
    if (restant == 0) return 0;
  }
}

[[nodiscard]] uint16_t usLI_EmissBloc(const uint8_t* octets, int16_t longueur) {
  AttendreGarde();
  if (!L.aPort) return Echec(3);
  int16_t ecrits = 0;
  if (usPH_EcrireCar(L.portType, L.portNum, longueur, octets, &ecrits) != 0) return 1;
  if (ecrits < longueur) return Echec(3);
  return 0;
}

// ---- Shared reactions of the handlers ------------------------------------

struct Sortie {
  T_BlocDecode recu;     // block handed up to the transport (type 0xFF: none)
  T_BlocDecode suivant;  // block to send (type 0xFF: none)
  Evenement evenement = Evenement::Progres;
  uint32_t attente = 0;
};

void RecepDInit(Sortie& s, Phase& phase) {
  Contexte& c = Ctx();
  L.nbErreur = 0;
  s.evenement = Evenement::Initialisation;
  phase = Phase::Reception;
  s.suivant = BlocInit(dnr::kTypeSInitRep);
  c.STATE = Etat::InitLecteur;
  c.MB = c.NS = c.NR = 0;
  c.INIT = 1;
  s.attente = L.bwt;
  Dernier(s.suivant);
}

void RecepDAbort(Sortie& s, Phase& phase) {
  L.nbErreur = 0;
  s.evenement = Evenement::AbandonLecteur;
  phase = Phase::Reception;
  s.suivant = BlocS(dnr::kTypeSAbortRep);
  Ctx().STATE = Etat::AbandonLecteur;
  s.attente = L.bwt;
  Dernier(s.suivant);
}

[[nodiscard]] uint16_t RecepDTemps(const T_BlocDecode& b, Sortie& s, Phase& phase) {
  L.nbErreur = 0;
  s.evenement = Evenement::Extension;
  phase = Phase::Reception;
  if (L.tMax == kAucunTimer) return Echec(13);
  const uint16_t n = korva::get_be16(b.aucInf);
  const uint32_t demande = 50u * n + L.bwt;
  if (demande < Restant(L.tMax)) {
    s.suivant = BlocTemps(n);
    s.attente = demande;
  } else {
    s.suivant = BlocTemps(0);
    Ctx().STATE = Etat::ExtensionRefusee;
    s.attente = L.bwt;
  }
  return 0;
}

Fin NumeroEchec(const T_BlocDecode& b) {
  if (b.ucType == dnr::kTypeAucun) return Fin::RienRecu;
  if (b.ucType == dnr::kTypeInvalide) return Fin::BlocInvalide;
  return Fin::BlocInattendu;
}

// `bloc` sent, the link staying in `etat` for the answer.
void Repeter(Etat etat, const T_BlocDecode& bloc, Sortie& s) {
  s.evenement = Evenement::Repetition;
  s.suivant = bloc;
  s.attente = L.bwt;
  Ctx().STATE = etat;
}

// The exchange ends on a failure, `fin` its cause.
void FinEnEchec(Fin fin, Sortie& s, Phase& phase) {
  s.evenement = Evenement::Echec;
  phase = Phase::Fini;
  L.erreurId = fin;
  Ctx().STATE = Etat::Repos;
}

// Asks the reader to send again, twice; the third time ends the exchange.
void Erreur(Etat etat, const T_BlocDecode& b, Sortie& s, Phase& phase) {
  if (L.nbErreur <= 1) {
    Repeter(etat, BlocR(), s);
    ++L.nbErreur;
  } else {
    FinEnEchec(NumeroEchec(b), s, phase);
  }
}

// Repeats a supervisory request once; the second time ends the exchange.
[[nodiscard]] uint16_t SBlocErreur(Etat etat, const T_BlocDecode& b, Sortie& s, Phase& phase) {
  if (L.sBlocErreur == 0) {
    const uint8_t t = L.dernier.ucType;
    if (!L.aDernier || (t != dnr::kTypeSInitReq && t != dnr::kTypeSAbortReq && t != dnr::kTypeSTempsReq))
      return Echec(14);
    Repeter(etat, L.dernier, s);
    ++L.sBlocErreur;
  } else {
    FinEnEchec(NumeroEchec(b), s, phase);
  }
  return 0;
}

// Sends our last block again, twice; the third request ends the exchange.
void RepetitionSequence(Phase phaseEtat, uint32_t attenteEtat, Sortie& s, Phase& phase) {
  if (L.nbErreur <= 1) {
    s.evenement = Evenement::Repetition;
    s.suivant = L.dernier;
    ++L.nbErreur;
    phase = phaseEtat;
    s.attente = attenteEtat;
  } else {
    FinEnEchec(Fin::Sequence, s, phase);
  }
}

bool Attendu(const T_BlocDecode& b, uint8_t type) { return b.ucType == type && b.ucN == Ctx().NR && b.ucM == Ctx().MB; }

// First (or further) block of a chained answer received: acknowledge it, or
// send the abort in its place when one is asked, even one posted while this
// block was awaited.
void BlocChaineRecu(const T_BlocDecode& b, const T_BlocDecode& courant, Sortie& s, Phase& phase) {
  Contexte& c = Ctx();
  L.nbErreur = 0;
  phase = Phase::Reception;
  s.evenement = Evenement::Progres;
  if (courant.ucType == dnr::kTypeSAbortReq || TS_AbandonDemande()) {
    s.suivant = BlocS(dnr::kTypeSAbortReq);
    c.STATE = Etat::AbandonEmis;
    L.sBlocErreur = 0;
    Dernier(s.suivant);
  } else {
    c.NR ^= 1;
    s.suivant = BlocR();
    c.STATE = Etat::ReponseChainee;
  }
  s.attente = L.bwt;
  s.recu = b;
}

// Our supervisory request sent, its response awaited in `etat`.
void EmettreS(const T_BlocDecode& bloc, Etat etat, Evenement evenement, Sortie& s, Phase& phase) {
  s.suivant = bloc;
  Ctx().STATE = etat;
  L.sBlocErreur = 0;
  phase = Phase::Reception;
  s.evenement = evenement;
  s.attente = L.bwt;
  Dernier(s.suivant);
}

[[nodiscard]] uint16_t Etat00(const T_BlocDecode& courant, Sortie& s, Phase& phase) {
  Contexte& c = Ctx();
  if (!c.INIT) {
    EmettreS(BlocInit(dnr::kTypeSInitReq), Etat::InitEmise, Evenement::Initialisation, s, phase);
    return 0;
  }
  if (courant.ucType != dnr::kTypeIUnique && courant.ucType != dnr::kTypeIPremierSuite) return Echec(12);
  c.NS = 0;
  c.NR = 0;
  c.MB = L.initEnCours ? 0 : static_cast<uint8_t>(c.MB ^ 1);
  L.nbErreur = 0;
  s.suivant = courant;
  s.suivant.ucN = c.NS;
  s.suivant.ucM = c.MB;
  c.NS ^= 1;
  if (courant.ucType == dnr::kTypeIUnique) {
    c.STATE = Etat::MessageEmis;
    phase = Phase::Reception;
    s.attente = L.ext + L.bwt;
  } else {
    c.STATE = Etat::PremierBlocEmis;
    phase = Phase::Emission;
    s.attente = L.bwt;
  }
  s.evenement = Evenement::Progres;
  Dernier(s.suivant);
  return 0;
}

// States 1 and 2: a block of a chained message sent, its acknowledgement awaited.
[[nodiscard]] uint16_t EmissIBloc(Etat etat, const T_BlocDecode& b, const T_BlocDecode& courant, Sortie& s,
                                  Phase& phase) {
  Contexte& c = Ctx();
  if (TS_AbandonDemande()) {
    EmettreS(BlocS(dnr::kTypeSAbortReq), Etat::AbandonEmis, Evenement::Progres, s, phase);
    return 0;
  }
  switch (b.ucType) {
    case dnr::kTypeSAbortReq:
      RecepDAbort(s, phase);
      return 0;
    case dnr::kTypeSInitReq:
      RecepDInit(s, phase);
      return 0;
    case dnr::kTypeR:
      if (b.ucM != c.MB) {
        if (etat == Etat::BlocSuivantEmis) {
          phase = Phase::Emission;
          Erreur(Etat::BlocSuivantEmis, b, s, phase);
        } else {
          RepetitionSequence(Phase::Emission, L.bwt, s, phase);
        }
        return 0;
      }
      if (b.ucN != c.NS) {
        RepetitionSequence(Phase::Emission, L.bwt, s, phase);
        return 0;
      }
      L.nbErreur = 0;
      s.suivant = courant;
      if (courant.ucType == dnr::kTypeIContSuite || courant.ucType == dnr::kTypeIContDernier) {
        s.suivant.ucN = c.NS;
        s.suivant.ucM = c.MB;
        c.NS ^= 1;
        if (courant.ucType == dnr::kTypeIContSuite) {
          c.STATE = Etat::BlocSuivantEmis;
          phase = Phase::Emission;
          s.attente = L.bwt;
        } else {
          c.STATE = Etat::DernierBlocEmis;
          phase = Phase::Reception;
          s.attente = L.ext + L.bwt;
        }
      } else if (courant.ucType == dnr::kTypeSAbortReq) {
        c.STATE = Etat::AbandonEmis;
        L.sBlocErreur = 0;
        phase = Phase::Reception;
        s.attente = L.bwt;
      } else {
        return Echec(12);
      }
      s.evenement = Evenement::Progres;
      Dernier(s.suivant);
      return 0;
    default:
      phase = Phase::Emission;
      Erreur(etat, b, s, phase);
      return 0;
  }
}

// The block that ends the exchange received: the link back at rest.
void FinEchange(const T_BlocDecode& b, Evenement evenement, Sortie& s, Phase& phase) {
  L.nbErreur = 0;
  Ctx().STATE = Etat::Repos;
  phase = Phase::Fini;
  s.evenement = evenement;
  s.recu = b;
}

// States 3 and 4: the whole message sent, the answer awaited.
[[nodiscard]] uint16_t RecepIBlocD(Etat etat, const T_BlocDecode& b, const T_BlocDecode& courant, Sortie& s,
                                   Phase& phase) {
  Contexte& c = Ctx();
  if (b.ucType == dnr::kTypeSInitReq) {
    RecepDInit(s, phase);
    return 0;
  }
  if (b.ucType == dnr::kTypeSTempsReq) return RecepDTemps(b, s, phase);
  if (Attendu(b, dnr::kTypeIUnique)) {
    c.NR ^= 1;
    FinEchange(b, Evenement::Progres, s, phase);
    return 0;
  }
  if (Attendu(b, dnr::kTypeIPremierSuite)) {
    BlocChaineRecu(b, courant, s, phase);
    return 0;
  }
  if (b.ucType == dnr::kTypeR) {
    if (b.ucN != c.NS || (etat == Etat::MessageEmis && b.ucM != c.MB)) {
      RepetitionSequence(Phase::Reception, L.ext + L.bwt, s, phase);
      return 0;
    }
  }
  phase = Phase::Reception;
  Erreur(etat, b, s, phase);
  return 0;
}

// State 5: a chained answer being received.
[[nodiscard]] uint16_t RecepReponseChainee(const T_BlocDecode& b, const T_BlocDecode& courant, Sortie& s,
                                           Phase& phase) {
  Contexte& c = Ctx();
  if (b.ucType == dnr::kTypeSInitReq) {
    RecepDInit(s, phase);
  } else if (b.ucType == dnr::kTypeSAbortReq) {
    RecepDAbort(s, phase);
  } else if (Attendu(b, dnr::kTypeIContDernier)) {
    c.NR ^= 1;
    FinEchange(b, Evenement::Progres, s, phase);
  } else if (Attendu(b, dnr::kTypeIContSuite)) {
    BlocChaineRecu(b, courant, s, phase);
  } else if (Attendu(b, dnr::kTypeIUnique)) {
    FinEchange(b, Evenement::NouveauMessage, s, phase);
  } else {
    phase = Phase::Reception;
    Erreur(Etat::ReponseChainee, b, s, phase);
  }
  return 0;
}

// Our abort sent, its response awaited.
[[nodiscard]] uint16_t RecepAbandonEmis(const T_BlocDecode& b, Sortie& s, Phase& phase) {
  Contexte& c = Ctx();
  if (b.ucType == dnr::kTypeSInitReq) {
    RecepDInit(s, phase);
  } else if (b.ucType == dnr::kTypeSAbortRep) {
    L.nbErreur = 0;
    c.STATE = Etat::Repos;
    phase = Phase::Fini;
    s.evenement = Evenement::FinAbandon;
  } else {
    phase = Phase::Reception;
    return SBlocErreur(Etat::AbandonEmis, b, s, phase);
  }
  return 0;
}

// The reader's abort, a refused extension or the reader's resynchronisation
// answered: the closing block awaited.
[[nodiscard]] uint16_t RecepFinLecteur(Etat etat, const T_BlocDecode& b, Sortie& s, Phase& phase) {
  Contexte& c = Ctx();
  if (b.ucType == dnr::kTypeSInitReq) {
    RecepDInit(s, phase);
  } else if (etat == Etat::AbandonLecteur && b.ucType == dnr::kTypeSAbortReq) {
    RecepDAbort(s, phase);
  } else if (etat == Etat::ExtensionRefusee && b.ucType == dnr::kTypeSTempsReq) {
    L.nbErreur = 0;
    s.suivant = BlocTemps(0);
    c.STATE = Etat::ExtensionRefusee;
    phase = Phase::Reception;
    s.evenement = Evenement::Extension;
    s.attente = L.bwt;
  } else if (b.ucType == dnr::kTypeIUnique) {  // closing block: bits not compared
    FinEchange(b,
               etat == Etat::AbandonLecteur     ? Evenement::AbandonLecteur
               : etat == Etat::ExtensionRefusee ? Evenement::FinExtensionRefusee
                                                : Evenement::FinInitLecteur,
               s, phase);
  } else {
    phase = Phase::Reception;
    Erreur(etat, b, s, phase);
  }
  return 0;
}

// Our resynchronisation sent: the response must give back the units we sent.
[[nodiscard]] uint16_t RecepInitEmise(const T_BlocDecode& b, Sortie& s, Phase& phase) {
  Contexte& c = Ctx();
  if (b.ucType == dnr::kTypeSInitRep) {
    if (b.usLen != 4 || korva::get_be16(b.aucInf, 0) != UnitesBWT() || korva::get_be16(b.aucInf, 2) != UnitesEXT())
      return Echec(15);
    L.nbErreur = 0;
    c.STATE = Etat::Repos;
    c.MB = c.NS = c.NR = 0;
    c.INIT = 1;
    L.initEnCours = true;
    phase = Phase::Emission;
    s.evenement = Evenement::Progres;
    s.attente = 0;
    return 0;
  }
  phase = Phase::Reception;
  return SBlocErreur(Etat::InitEmise, b, s, phase);
}

[[nodiscard]] uint16_t Handler(const T_BlocDecode& courant, Sortie& s, Phase& phase) {
  const Etat etat = Ctx().STATE;
  s.suivant = Vide();
  s.recu = Vide();
  if (etat == Etat::Repos) return Etat00(courant, s, phase);
  T_BlocDecode b;
  if (usLI_ReceptBloc(b) != 0) return 1;
  switch (etat) {
    case Etat::PremierBlocEmis:
    case Etat::BlocSuivantEmis:
      return EmissIBloc(etat, b, courant, s, phase);
    case Etat::DernierBlocEmis:
    case Etat::MessageEmis:
      return RecepIBlocD(etat, b, courant, s, phase);
    case Etat::ReponseChainee:
      return RecepReponseChainee(b, courant, s, phase);
    case Etat::AbandonEmis:
      return RecepAbandonEmis(b, s, phase);
    case Etat::AbandonLecteur:
    case Etat::ExtensionRefusee:
    case Etat::InitLecteur:
      return RecepFinLecteur(etat, b, s, phase);
    case Etat::InitEmise:
      return RecepInitEmise(b, s, phase);
    default:
      return Echec(12);
  }
}

[[nodiscard]] uint16_t EchecEtape(uint16_t resultat, Phase* phase) {
  if (resultat == kTsLien) IS_SetErr(kModLien, 20);
  if (L.dest != 0xFF) Ctx().STATE = Etat::Repos;
  *phase = Phase::Fini;
  return resultat;
}

}  // namespace

bool LI_Demarre() { return L.demarre; }
bool LI_InitEnCours() { return L.initEnCours; }
void LI_EffacerInitEnCours() { L.initEnCours = false; }
void LI_MarquerAbandon() { L.erreurId = Fin::Abandon; }

uint16_t usLI_Init(uint8_t adresse, uint16_t bwt, uint16_t bgt, uint16_t ext, uint16_t treponse) {
  L = Lien{};
  L.demarre = true;
  L.adresse = adresse & 0x0F;
  L.exactBWT = bwt;
  L.exactEXT = ext;
  L.bwt = bwt;
  L.ext = static_cast<uint32_t>(ext) * 11u / 10u;
  L.bgt = bgt;
  L.treponse = treponse;
  return 0;
}

uint16_t usLI_Connection(uint8_t type, uint8_t num, T_ParamPort param) {
  if (!L.demarre) return Echec(2);
  return usPH_Connection(type, num, param);
}

uint16_t usLI_Deconnection(uint8_t type, uint8_t num) {
  if (!L.demarre) return Echec(2);
  if (L.aPort && L.portType == type && L.portNum == num) L.aPort = false;
  return usPH_Deconnection(type, num);
}

uint16_t usLI_StartTimerMax(uint32_t ms) {
  if (!L.demarre) return Echec(2);
  return Demarrer(L.tMax, ms);
}

uint16_t usLI_InitDialogue(uint32_t maxMs, uint8_t station, uint8_t type, uint8_t num) {
  if (!L.demarre) return Echec(2);
  L.maxMs = maxMs;
  L.dest = station == 0xFF ? 0xFF : static_cast<uint8_t>(station & 0x0F);
  if (type <= 2 && num <= kPortMax) {
    L.aPort = true;
    L.portType = type;
    L.portNum = num;
    if (usPH_ViderBuffer(type, num, 0) != 0 || usPH_ViderBuffer(type, num, 1) != 0) return 1;
  }
  return 0;
}

uint16_t usLI_CloseDialogue() {
  if (!L.demarre) return Echec(2);
  AttendreGarde();
  static_cast<void>(usIS_StopAllHorloges());  // the timers are free either way
  L.tMax = L.tRep = L.tBWT = L.tBGT = kAucunTimer;
  return 0;
}

uint16_t usLI_GetProtocolStatus(Fin* fin) {
  if (fin) *fin = L.erreurId;
  return 0;
}

uint16_t usLI_CreeBloc(const T_BlocInf& inf, bool premier, bool dernier, T_BlocDecode* out) {
  if (!L.demarre) return Echec(2);
  if (!out) return Echec(1);
  if (inf.ucKind > dnr::kKindAbort) return Echec(9);
  if (inf.usLen > dnr::kInfMaxDecode) return Echec(dnr::kErrLongueur);
  T_BlocDecode b;
  b.ucDest = inf.ucAdr;
  b.ucSrc = L.adresse;
  b.usLen = inf.usLen;
  std::copy_n(inf.aucInf.begin(), inf.usLen, b.aucInf.begin());
  if (inf.ucKind == dnr::kKindInfo) {
    b.ucType = static_cast<uint8_t>((premier ? dnr::kTypeIUnique : dnr::kTypeIContDernier) + (dernier ? 0 : 1));
  } else if (inf.ucKind == dnr::kKindAbort) {
    b.ucType = dnr::kTypeSAbortReq;
  } else {
    b.ucType = dnr::kTypeAucun;
  }
  *out = b;
  return 0;
}

uint16_t usLI_CreeBlocInf(const T_BlocDecode& bloc, T_BlocInf* out) {
  if (!out) return Echec(1);
  if (!dnr::EstBlocI(bloc.ucType)) return Echec(9);
  out->usLen = std::min<uint16_t>(bloc.usLen, static_cast<uint16_t>(out->aucInf.size()));
  out->ucAdr = static_cast<uint8_t>((bloc.ucDest << 4) | bloc.ucSrc);
  out->ucKind = dnr::kKindInfo;
  std::copy_n(bloc.aucInf.begin(), out->usLen, out->aucInf.begin());
  return 0;
}

uint16_t usLI_InEmissRecept(const T_BlocInf& bloc, bool premier, bool dernier, Phase* phase, T_BlocInf* recu) {
  if (!L.demarre) return Echec(2);
  if (!phase || !recu) return Echec(1);
  if (L.dest == 0xFF) return Echec(11);
  *recu = T_BlocInf{};
  T_BlocDecode courant;
  if (usLI_CreeBloc(bloc, premier, dernier, &courant) != 0) return EchecEtape(1, phase);
  L.erreurId = Fin::Aucune;
  const Phase p0 = *phase;
  bool envoye = false, recuBloc = false;
  uint16_t resultat = 0;
  T_BlocDecode dernierRecu;
  while ((p0 == Phase::Emission && !envoye && *phase == Phase::Emission) ||
         (p0 == Phase::Reception && !recuBloc && *phase == Phase::Reception)) {
    uint32_t reste = 0;
    if (L.tMax == kAucunTimer || usIS_GetHorloge(L.tMax, &reste) != 0) return EchecEtape(1, phase);
    if (reste == 0) {
      L.erreurId = Fin::DureeMax;
      return EchecEtape(kTsLien, phase);
    }
    Sortie s;
    if (Handler(courant, s, *phase) != 0) return EchecEtape(1, phase);
    if (s.evenement == Evenement::Echec) return EchecEtape(kTsLien, phase);
    // An answer that completes while our abort is pending (posted while a
    // one-block answer or the last block was awaited, when nothing could go
    // on the line): the exchange reports the abort, its data handed up.
    if (s.evenement == Evenement::Progres && *phase == Phase::Fini && TS_AbandonDemande())
      s.evenement = Evenement::FinAbandon;
    if (s.evenement == Evenement::Progres && p0 == Phase::Emission) {
      envoye = true;
    } else if (s.evenement != Evenement::Progres && *phase == Phase::Fini) {
      resultat = kTsLien;
      L.erreurId = FinDe(s.evenement);
    }
    recuBloc = s.recu.ucType != dnr::kTypeAucun;
    if (recuBloc) dernierRecu = s.recu;
    if (s.suivant.ucType == dnr::kTypeAucun) continue;
    std::array<uint8_t, dnr::kBlocMax> fil{};
    std::size_t longueur = 0;
    if (const uint8_t e = dnr::CodeBloc(s.suivant, fil, longueur)) {
      IS_SetErr(kModLien, e);
      return EchecEtape(1, phase);
    }
    if (L.tRep != kAucunTimer) {
      const uint32_t r = Restant(L.tRep);
      Arreter(L.tRep);
      if (r == 0) {
        L.erreurId = Fin::TempsReponse;
        return EchecEtape(kTsLien, phase);
      }
    }
    if (usLI_EmissBloc(fil.data(), static_cast<int16_t>(longueur)) != 0) return EchecEtape(1, phase);
    if (s.attente != 0 && Demarrer(L.tBWT, s.attente) != 0) return EchecEtape(1, phase);
  }
  if (p0 == Phase::Reception && recuBloc && dnr::EstBlocI(dernierRecu.ucType))
    static_cast<void>(usLI_CreeBlocInf(dernierRecu, recu));  // an I block and a record: cannot fail
  return resultat;
}

}  // namespace sp

// Forwards one block from a source port to every other open port of the same
// type: the header given, then the rest as it arrives. The block is another
// party's message (a station's card codes, the reader's billing data): once
// the forwarding ends, it is traced as another party's block, read and
// written to each port, when it checks as a block, and as its count alone
// otherwise; the copies made of it are wiped on every way out.
uint16_t usLI_ReadWriteBloc(uint8_t ucType, uint8_t ucPortSource, const uint8_t* pucEntete, int16_t sLongTotale) {
  using namespace sp;
  if (!L.demarre) return Echec(2);
  if (!pucEntete) return Echec(1);
  std::vector<uint8_t> cibles;
  for (uint8_t n = 1; n <= kPortMax; ++n) {
    if (n != ucPortSource && PH_Ouvert(ucType, n) && PH_Connecte(ucType, n)) cibles.push_back(n);
  }
  const int16_t total = std::max<int16_t>(sLongTotale, 3);
  // The block so far, sized once for the whole block: it never moves, so no
  // copy of its bytes is left behind in a released buffer.
  std::vector<uint8_t> bloc;
  bloc.reserve(static_cast<std::size_t>(total));
  bloc.assign(pucEntete, pucEntete + 3);
  std::array<uint8_t, 1024> tampon{};
  // Bytes written to each target port.
  std::vector<std::size_t> ecritsPar(cibles.size(), 0);
  struct TraceRelais {
    std::vector<uint8_t>& bloc;
    std::array<uint8_t, 1024>& tampon;
    const std::vector<std::size_t>& ecritsPar;
    ~TraceRelais() {
      const bool verifie = BlocVerifie(bloc);
      const std::span<const uint8_t> entete(bloc.data(), 3);
      if (const std::size_t lus = bloc.size() - 3) {
        if (verifie)
          TR_DumpBloc("Caracteres recus ", entete, bloc.data() + 3, static_cast<int16_t>(lus), true);
        else
          TR_DumpRebut("Caracteres recus ", lus);
      }
      for (const std::size_t n : ecritsPar) {
        if (n == 0) continue;
        if (verifie && n == bloc.size())
          TR_DumpBloc("Caracteres emis", {}, bloc.data(), static_cast<int16_t>(n), true);
        else
          TR_DumpRebut("Caracteres emis", n);
      }
      explicit_bzero(bloc.data(), bloc.size());
      explicit_bzero(tampon.data(), tampon.size());
    }
  } trace{bloc, tampon, ecritsPar};
  auto ecrire = [&](const uint8_t* o, int16_t n) -> uint16_t {
    for (std::size_t i = 0; i < cibles.size(); ++i) {
      int16_t ecrits = 0;
      if (usPH_EcrireCar(ucType, cibles[i], n, o, &ecrits, false) != 0) return 1;
      ecritsPar[i] += static_cast<std::size_t>(std::max<int16_t>(ecrits, 0));
      if (ecrits < n) return Echec(3);
    }
    return 0;
  };
  if (ecrire(pucEntete, 3) != 0) return 1;
  const uint8_t sauveType = L.portType, sauveNum = L.portNum;
  const bool sauvePort = L.aPort;
  L.portType = ucType;
  L.portNum = ucPortSource;
  L.aPort = true;
  uint16_t r = 0;
  int16_t lu = 3;
  while (lu < total) {
    int16_t attente = 0, aEmettre = 0, etat = 0;
    if (usPH_GetStatusPort(ucType, ucPortSource, &attente, &aEmettre, &etat) != 0) {
      r = 1;
      break;
    }
    while (LireCar(attente)) {
    }
    if (attente <= 0) break;  // nothing more within the character waiting time
    const int16_t piece = std::min<int16_t>(attente, static_cast<int16_t>(total - lu));
    int16_t lus = 0;
    if (usPH_LireCar(ucType, ucPortSource, piece, tampon.data(), &lus) != 0) {
      r = 1;
      break;
    }
    bloc.insert(bloc.end(), tampon.begin(), tampon.begin() + std::max<int16_t>(lus, 0));
    if (lus < piece) {
      r = Echec(4);
      break;
    }
    if (ecrire(tampon.data(), lus) != 0) {
      r = 1;
      break;
    }
    lu = static_cast<int16_t>(lu + lus);
  }
  L.portType = sauveType;
  L.portNum = sauveNum;
  L.aPort = sauvePort;
  return r;
}
