// Base layer: millisecond clock, 16 software timers, last error of any
// layer and the mapping of an exchange's result to the status words.
#include <time.h>

#include <array>
#include <limits>

#include "internal.h"

namespace sp {

// Gate for the timer calls below and for most entry points: usIS_Init raises it, and a failed
// ProInit lowers it again.
std::atomic<bool> gb_ISModuleInit{false};
std::atomic<int16_t> gs_Status{0};
std::atomic<uint16_t> gus_scStatus{0};

namespace {

// (module << 8) | error: one word so that a failure recorded by a second
// thread never tears the pair. An abort request records none: it neither
// takes the line nor touches the link.
std::atomic<uint16_t> g_derniereErreur{0};

// Null selects the system's monotonic clock. The pointer itself is kept, so an installed object
// must outlive its use.
const HorlogeTest* g_horlogeTest = nullptr;
bool g_refPrise = false;
uint64_t g_ref = 0;

// Marks a free slot. Zero could not serve, because it is a valid deadline that has already passed;
// hence the fill before first use.
constexpr uint64_t kLibre = std::numeric_limits<uint64_t>::max();
std::array<uint64_t, 16> gaul_Horloge = [] {
  std::array<uint64_t, 16> a{};
  a.fill(kLibre);
  return a;
}();

// The monotonic clock is used because setting the wall clock would otherwise shorten or stretch
// running timers.
uint64_t Monotone() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

uint64_t Brut() { return g_horlogeTest ? g_horlogeTest->maintenant() : Monotone(); }

[[nodiscard]] uint16_t Echec(uint8_t erreur) {
  IS_SetErr(kModBase, erreur);
  return 1;
}

}  // namespace

void IS_SetErr(uint8_t module, uint8_t erreur) {
  g_derniereErreur.store(static_cast<uint16_t>((module << 8) | erreur));
}

// With either pointer null, neither output is written, so callers preset their variables.
void IS_GetErr(uint8_t* module, uint8_t* erreur) {
  if (!module || !erreur) return;
  const uint16_t v = g_derniereErreur.load();
  *module = static_cast<uint8_t>(v >> 8);
  *erreur = static_cast<uint8_t>(v);
}

// The two clocks have unrelated origins, so the reference is dropped and the next reading restarts
// at 0. Timers already running keep deadlines on the old scale; install the clock before starting
// any.
void InstallerHorloge(const HorlogeTest* h) {
  g_horlogeTest = h;
  g_refPrise = false;
}

uint64_t MaintenantMs() {
  const uint64_t t = Brut();
  if (!g_refPrise) {
    g_ref = t;
    g_refPrise = true;
  }
  return t - g_ref;
}

// Wraps after 2^32 ms, about 49.7 days. Compare two readings by unsigned subtraction, not by
// order.
uint32_t dnr_GetMillisSecondes() { return static_cast<uint32_t>(MaintenantMs()); }

void Dormir(uint32_t ms) {
  if (ms == 0) return;
  if (g_horlogeTest) {
    g_horlogeTest->dormir(ms);
    return;
  }
  // Split because tv_nsec must stay below one second: 1500 ms gives 1 s and 500000000 ns.
  timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  // A signal ends nanosleep early and leaves the unslept time in ts, so looping on the same
  // variable completes the delay without lengthening it.
  while (nanosleep(&ts, &ts) != 0) {
  }
}

void dnr_RelacheMain() {}

// A repeated call frees all timers, so ids handed out earlier lapse.
uint16_t usIS_Init() {
  gb_ISModuleInit = true;
  gs_Status = 0;
  gaul_Horloge.fill(kLibre);
  return 0;
}

uint16_t usIS_StartHorloge(uint8_t* id, uint32_t ms) {
  if (!gb_ISModuleInit) return Echec(2);
  if (!id) return Echec(1);
  for (uint8_t i = 0; i < gaul_Horloge.size(); ++i) {
    if (gaul_Horloge[i] == kLibre) {
      // The slot holds an absolute deadline. The sum is 64 bits wide, so even the largest ms does
      // not wrap it.
      gaul_Horloge[i] = MaintenantMs() + ms + kMargeTimer;
      *id = i;
      return 0;
    }
  }
  return Echec(3);
}

uint16_t usIS_GetHorloge(uint8_t id, uint32_t* restant) {
  if (!gb_ISModuleInit) return Echec(2);
  if (!restant) return Echec(1);
  // The range test must come first, as it guards the array access after it.
  if (id >= gaul_Horloge.size() || gaul_Horloge[id] == kLibre) return Echec(5);
  const uint64_t t = MaintenantMs();
  // With a deadline of 1200, a reading at 1000 gives 200 and one at 1300 gives 0. An expired timer
  // keeps its slot until it is stopped.
  const uint64_t fin = gaul_Horloge[id];
  *restant = t >= fin ? 0u : static_cast<uint32_t>(std::min<uint64_t>(fin - t, UINT32_MAX));
  return 0;
}

uint16_t usIS_StopHorloge(uint8_t id) {
  if (!gb_ISModuleInit) return Echec(2);
  if (id >= gaul_Horloge.size() || gaul_Horloge[id] == kLibre) return Echec(5);
  gaul_Horloge[id] = kLibre;
  return 0;
}

uint16_t usIS_StopAllHorloges() {
  if (!gb_ISModuleInit) return Echec(2);
  gaul_Horloge.fill(kLibre);
  return 0;
}

namespace {
// Protocol status and status word of an exchange the link ended, by its
// final number.
struct Correspondance {
  Fin fin;
  int16_t statusProtocole;
  uint16_t mot;
};
constexpr Correspondance kFinsLien[] = {
    {Fin::InitLecteur, SERPROTO_PS_INIT_LECTEUR, SERPROTO_ABANDON_LECTEUR},
    {Fin::Abandon, SERPROTO_PS_ABANDON, SERPROTO_ABANDON_STATION},
    {Fin::AbandonLecteur, SERPROTO_PS_ABANDON_LECTEUR, SERPROTO_ABANDON_LECTEUR},
    {Fin::ExtensionRefusee, SERPROTO_PS_EXTENSION_REFUSEE, SERPROTO_TEMPS_DEPASSE},
    {Fin::NouveauMessage, SERPROTO_PS_NOUVEAU_MESSAGE, SERPROTO_ERREUR_LIGNE},
    {Fin::Sequence, SERPROTO_PS_SEQUENCE, SERPROTO_ERREUR_LIGNE},
    {Fin::RienRecu, SERPROTO_PS_RIEN_RECU, SERPROTO_SANS_REPONSE},
    {Fin::BlocInvalide, SERPROTO_PS_BLOCS_INVALIDES, SERPROTO_ERREUR_LIGNE},
    {Fin::BlocInattendu, SERPROTO_PS_BLOCS_INATTENDUS, SERPROTO_ERREUR_LIGNE},
    {Fin::TempsReponse, SERPROTO_PS_TEMPS_REPONSE, SERPROTO_SANS_REPONSE},
    {Fin::DureeMax, SERPROTO_PS_DUREE_MAX, SERPROTO_TEMPS_DEPASSE},
};
}  // namespace

StatusCalcule IS_Correspondance(uint16_t resultat) {
  int16_t ps = SERPROTO_PS_ECHEC;
  uint16_t mot = SERPROTO_ERREUR_LIGNE;
  switch (resultat) {
    case kTsOk:
      ps = SERPROTO_PS_OK;
      mot = SERPROTO_OK;
      break;
    case kTsLien: {
      Fin fin = Fin::Aucune;
      static_cast<void>(usLI_GetProtocolStatus(&fin));  // always 0: it only reads the end kept
      ps = SERPROTO_PS_NON_CONNECTE;                    // any other final number
      mot = SERPROTO_LOGICIEL;
      for (const auto& c : kFinsLien) {
        if (c.fin == fin) {
          ps = c.statusProtocole;
          mot = c.mot;
        }
      }
      break;
    }
    case kTsOccupe:
      ps = SERPROTO_PS_OCCUPE;
      mot = SERPROTO_ERREUR_LIGNE;
      break;
    case kTsAbandon:
      ps = SERPROTO_PS_ABANDON;
      mot = SERPROTO_ABANDON_STATION;
      break;
    // The detail comes from the last recorded error, so nothing may record another between the
    // failure and this call. Other errors keep the general failure set at the top.
    default: {
      uint8_t m = 0, e = 0;
      IS_GetErr(&m, &e);
      if (m == kModTransport && e == 4) {
        ps = SERPROTO_PS_TROP_LONG;
        mot = SERPROTO_TAILLE;
      } else if (m == kModPorts && e == 4) {
        ps = SERPROTO_PS_ECHEC;
        mot = SERPROTO_PORT;
      }
      break;
    }
  }
  return {ps, mot};
}

// Records each result it is given, kTsOccupe included, unlike the recording helper in entry.cpp.
void vIS_AnalyseRetour(uint16_t resultat, int16_t* statusProtocole) {
  const StatusCalcule s = IS_Correspondance(resultat);
  gs_Status = s.statusProtocole;
  gus_scStatus = s.mot;
  if (statusProtocole) *statusProtocole = s.statusProtocole;
}

}  // namespace sp
