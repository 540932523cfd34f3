#pragma once
// Bridge to the business-rule scripts: the script environment made at
// start-up, calls of script functions by name with integer and text
// arguments, numbered output parameters and zones published by name.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace nkl {

constexpr size_t kNombreScripts = 22;
// The scripts of "scripts.nkl", in load order.
extern const std::array<const char*, kNombreScripts> kListeScripts;

struct EnvironnementJS {
  void* runtime = nullptr;
  void* contexte = nullptr;
  void* global = nullptr;
  void* constantes = nullptr;
  void* routines = nullptr;
  std::array<void*, kNombreScripts> scripts{};
  bool complet = false;  // every script loaded
};
EnvironnementJS& environnement_js();

// An argument: an integer, or a text passed as its bytes.
struct ArgumentJS {
  bool estTexte = false;
  int32_t entier = 0;
  std::string_view texte;
  static ArgumentJS Entier(int32_t v) { return {false, v, {}}; }
  static ArgumentJS Texte(std::string_view t) { return {true, 0, t}; }
};

constexpr uint16_t kScriptNonExecute = 1;   // the function is not there
constexpr uint16_t kScriptErreur = 0xFFFF;  // it threw (cleared and traced)

// Runs global function `nom`: 0 with its returned integer, kScriptNonExecute
// or kScriptErreur (also for a result that is no number and converts to none).
[[nodiscard]] uint16_t usJSAppeler(const char* nom, std::span<const ArgumentJS> arguments, int32_t& resultat);
// The same with a text result (ISO 8859-1 bytes); null or undefined is an error.
[[nodiscard]] uint16_t usJSAppelerTexte(const char* nom, std::span<const ArgumentJS> arguments, std::string& resultat);
// Output parameter `index` of a "ParametresSortie" root as text; 0xFFFF when
// it is absent.
[[nodiscard]] uint16_t usJSLireParametreTexte(void* racine, uint16_t index, std::string& texte);

// The status of a script function's integer result: 0 is success; any other
// value is an error, its low 16 bits when they are not 0, else 0xFFFF (a
// result such as 65536 is no success).
[[nodiscard]] constexpr uint16_t usStatutScript(int32_t resultat) {
  if (resultat == 0) return 0;
  const auto bas = static_cast<uint16_t>(static_cast<uint32_t>(resultat) & 0xFFFFu);
  return bas != 0 ? bas : kScriptErreur;
}

// The common call pattern: "ParametresSortie" created, every output preset to
// 0, the function run, a non-zero result taken as the status (usStatutScript),
// the outputs read by index while the status is 0, the root released on every
// path. `execute` tells whether the function ran.
[[nodiscard]] uint16_t usJSAppelerAvecSorties(const char* nom, std::span<const ArgumentJS> arguments,
                                              std::span<int32_t> sorties, bool& execute);
// The same, where output i is read only when `lire(i, outputs read so far)`
// says so: an output the caller does not read may be left unset by the script.
[[nodiscard]] uint16_t usJSAppelerAvecSorties(const char* nom, std::span<const ArgumentJS> arguments,
                                              std::span<int32_t> sorties, bool& execute,
                                              bool (*lire)(size_t index, std::span<const int32_t> lues));
// The same pattern with text outputs (preset empty).
[[nodiscard]] uint16_t usJSAppelerAvecSortiesTexte(const char* nom, std::span<const ArgumentJS> arguments,
                                                   std::span<std::string> sorties, bool& execute);

// Gives a root back to the script module (and clears it).
void vJSRetirerRacine(void*& racine);

// A zone a script creates under a name ("ZoneSortie"): the name prepared
// before the call, the zone's number read as soon as the script has run,
// whatever it answered (an error, an output left unset, a throw). Until its
// buffer is handed on, the zone goes with its buffer wiped and freed, on
// every path: the common module's zone slots are process-wide, and one kept
// per refused call would end every service after about a hundred.
class ZoneCreeeParScript {
 public:
  ZoneCreeeParScript() = default;
  ZoneCreeeParScript(const ZoneCreeeParScript&) = delete;
  ZoneCreeeParScript& operator=(const ZoneCreeeParScript&) = delete;
  ~ZoneCreeeParScript() { abandonner(); }

  // Prepares the name (structured zone); the root is this object's.
  [[nodiscard]] uint16_t preparer(const char* nom);
  // After the script: takes the zone it made; 0 when there is one.
  [[nodiscard]] uint16_t reprendre();
  // The zone taken (0xFFFF: none).
  uint16_t zone() const { return zone_; }
  // Hands the buffer on (its data length in `lg`): the slot and the root are
  // released, the buffer is the caller's to free.
  [[nodiscard]] uint16_t ceder(uint8_t*& buffer, uint32_t& lg);
  // Releases the zone with its buffer wiped and freed, and the root.
  void abandonner();

 private:
  uint16_t zone_ = 0xFFFF;
  void* racine_ = nullptr;
};

// Wraps a buffer as a common-module zone and publishes it under a name; the
// first failure is returned (a zone taken before a failed publication stays
// the caller's to release; `zone` is set only when a zone was taken).
[[nodiscard]] uint16_t usScriptInitialiserZoneMemoire(void* buffer, uint32_t taille, bool structuree, const char* nom,
                                                      uint16_t& zone, void*& racine);
// Output size of function 24.
[[nodiscard]] uint16_t usScriptCalculerTailleSortie(uint8_t fonction, uint16_t argument, uint32_t& taille);
// Table 970: the script function of a library function number.
[[nodiscard]] uint16_t usScriptAExecuter(uint16_t fonction, std::string& nom, uint8_t& mode);
// Portable-reader invoice check.
[[nodiscard]] uint16_t usTLAControleFacturesPdT(std::string_view identifiant, uint16_t groupe, uint8_t mode,
                                                uint16_t& nombre, uint32_t& total);

}  // namespace nkl
