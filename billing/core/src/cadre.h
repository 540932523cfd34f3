#pragma once
// The entry frame every NKL_ service shares: entry trace, refusal while the
// library is not usable, output and input checks, refusal of reader services
// during a lot series, publication of the input to the scripts, the main step,
// hand-over or clearing of the outputs, and release of what the call took.
// The nineteen services differ only by the row of their table.
#include <cstdint>
#include <functional>
#include <span>

#include "zdata.h"

namespace nkl {

enum class Service : uint8_t {
  SecuriserFacture,
  LireCartePS,
  DechargerFacturesPdT,
  DechargerFSETLA,
  FormaterFactures,
  TraduireARL,
  LireConfig,
  LireDroitsBrenel,
  ChargerAppli,
  ChargerDonneesTLA,
  ChargerFacturesPdT,
  DechargerBeneficiaires,
  EffacerTLA,
  FormaterFichier,
  FormaterLot,
  IdentifierTLA,
  LireDateLecteur,
  MajDateLecteur,
  TraduireFSE,
};
constexpr size_t kNombreServices = 19;

enum class Forme : uint8_t { Aucune, Mono, Multi };
// What happens to the outputs when the main step fails.
enum class SurEchec : uint8_t {
  Effacer,               // freed and cleared
  Garder,                // handed over whatever the status
  GarderAvertissements,  // handed over for 0xE310 and 0xC000 to 0xCFFF only
};
// Where the lot-series refusal stands.
enum class Serie : uint8_t {
  Non,         // the service is not refused
  Entree,      // at entry, after the parameter checks
  Principale,  // inside the main step (or by a mode the main step checks)
};
// Order of the entry checks.
enum class Ordre : uint8_t {
  Standard,      // outputs, inputs, series
  EntreeDAbord,  // inputs (outputs cleared when they fail), outputs, series
  EtatEtSerie,   // state and series only: the main step checks its texts
};
// How the input is published to the scripts at entry.
enum class Publication : uint8_t {
  Aucune,
  FactureDesynchro,   // the mono input wrapped and published, "ParametresSortie" made
  ZoneEntree,         // the first input zone
  CopieZoneEntree,    // a copy of the mono input, freed at the end
  ZoneEntreeFichier,  // the mono input
};

struct DefService {
  Service service;
  const char* nom;       // the export's name
  const char* nomTrace;  // the name in the entry trace
  Forme entree, sortie;
  bool razEtape2;  // outputs cleared when the library is not usable
  SurEchec surEchec;
  Serie serie;
  Ordre ordre;
  Publication publication;
};
std::span<const DefService> services();
const DefService& definition(Service s);

// What the exported entry received (only the members of its forms are used).
struct ArgumentsService {
  void** pZDataOut = nullptr;
  uint32_t* pszTailleDataOut = nullptr;
  int16_t* psNbZDataOut = nullptr;
  unsigned char** TZDataOut = nullptr;
  uint32_t* TTailleZoneOut = nullptr;
  const void* pZDataIn = nullptr;
  int32_t szTailleDataIn = 0;
  int16_t sNbZDataIn = 0;
  void* const* TZDataIn = nullptr;
  const uint32_t* TTailleZoneIn = nullptr;

  // The arguments of a service with an input and outputs in blocks.
  static ArgumentsService blocs(int16_t sNbZDataIn, void* const* TZDataIn, const uint32_t* TTailleZoneIn,
                                int16_t* psNbZDataOut, unsigned char** TZDataOut, uint32_t* TTailleZoneOut) {
    ArgumentsService a;
    a.sNbZDataIn = sNbZDataIn;
    a.TZDataIn = TZDataIn;
    a.TTailleZoneIn = TTailleZoneIn;
    a.psNbZDataOut = psNbZDataOut;
    a.TZDataOut = TZDataOut;
    a.TTailleZoneOut = TTailleZoneOut;
    return a;
  }
  // The same with outputs only.
  static ArgumentsService blocs_sortie(int16_t* psNbZDataOut, unsigned char** TZDataOut, uint32_t* TTailleZoneOut) {
    return blocs(0, nullptr, nullptr, psNbZDataOut, TZDataOut, TTailleZoneOut);
  }
};

constexpr uint16_t kAucuneZone = 0xFFFF;  // zone numbers run from 0 to 99

// What the main step works on.
struct AppelService {
  T_MatriceZData entree;                 // the input as one block (empty without input)
  T_MatriceZData sortie;                 // the outputs: the caller's variables or arrays
  uint16_t zoneEntree = kAucuneZone;     // common-module zone of the published input
  void* racineEntree = nullptr;          // its script root
  void* racineParametres = nullptr;      // "ParametresSortie" (securing only)
  unsigned char* copieEntree = nullptr;  // the copy published (building only)
  uint32_t tailleCopieEntree = 0;
};

using EtapePrincipale = std::function<uint16_t(AppelService&)>;
// Runs a service's entry frame around its main step.
[[nodiscard]] uint16_t usExecuterService(Service s, const ArgumentsService& a, const EtapePrincipale& etape);

}  // namespace nkl
