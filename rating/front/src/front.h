#pragma once
// State and helpers of the rating front shared by its start-up, request and
// session code.
#include <korva/rating_engine.h>

#include <cstdint>
#include <string>

#include "trq.h"
#include "trqsi.h"

// Pointers go to the trace as 64-bit numbers.
#define TRQI_PTR(p) (static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)))

// Front trace lines, written only while the front traces (module 0 on).
#define TRQI_TRACE(kind, ...)                                        \
  do {                                                               \
    if (trqi::g.GITraceActive) usTRQSItrc_Tracer(kind, __VA_ARGS__); \
  } while (0)

namespace trqi {

inline constexpr uint16_t kNonInit = TRQ_ERR_NON_INITIALISE;
inline constexpr uint16_t kVersionPkg = TRQ_ERR_VERSION_PACKAGE;
inline constexpr uint16_t kFormatPkg = TRQ_ERR_FORMAT_PACKAGE;
inline constexpr uint16_t kTablePkg = TRQ_ERR_TABLE_PACKAGE;
inline constexpr uint16_t kDejaInit = TRQ_WAR_DEJA_INITIALISE;
inline constexpr uint16_t kIni = TRQ_ERR_INI;
inline constexpr uint16_t kIniNonProtege = TRQ_ERR_INI_NON_PROTEGE;
inline constexpr uint16_t kInterne = TRQ_ERR_INTERNE;
inline constexpr uint16_t kMemoireDiag = TRQ_ERR_MEMOIRE_DIAGNOSTIC;
inline constexpr uint16_t kWarTravail = TRQ_WAR_REPERTOIRE_TRAVAIL;
inline constexpr uint16_t kWarAdm = TRQ_WAR_FICHIER_VERSION;
inline constexpr uint16_t kPointeur = TRQ_ERR_POINTEUR_NUL;
inline constexpr uint16_t kMemoire = TRQ_ERR_MEMOIRE;
inline constexpr uint16_t kParametre = TRQ_ERR_PARAMETRE;
inline constexpr uint16_t kZoneVide = TRQ_ERR_ZONE_VIDE;
inline constexpr uint16_t kZone = TRQ_ERR_ZONE_MALFORMEE;
inline constexpr uint16_t kModuleTrace = TRQ_ERR_MODULE_TRACE;

inline constexpr int kNombreModules = 6;  // the front (0) and engines 1 to 5
inline constexpr uint8_t kTousModules = 6;

struct Etat {
  bool GIInitDone = false;
  bool GITraceActive = false;
  T_CtxtPackage* pstGFrontPackage = nullptr;
  uint32_t ulGFrontNbAlloc = 0;
  uint32_t ulGFrontNbAllocErr = 0;
  uint8_t tabNiveauModule[kNombreModules] = {};
  std::string nomFichierTrace;  // shared by every module once one traces
};
extern Etat g;

// The five engines in start order U, 4, 8, M, R (index + 1 = engine number).
extern const TRQ_MoteurTarification GMoteurs[5];
// Their allocators as zone callbacks, one forwarder each.
extern const FNCT_REALLOC GAllocateurs[5];
inline const TRQ_MoteurTarification& moteur(uint16_t numero) { return GMoteurs[numero - 1]; }

// Counted allocator of the front's zones.
void* pvTRQI_malloc(size_t taille);
void* pvTRQI_realloc(void* bloc, size_t taille);
void vTRQI_free(void* bloc);
[[nodiscard]] uint16_t usTRQI_AllouerReAllouerZoneMem(void** ppvZone, int iTaille);

// One request (function 0 rating, 1 help).
[[nodiscard]] uint16_t usTRQI_AppelFonctionsTRQ(uint8_t fonction, char cMotifAppel, uint16_t usPorteeAppel,
                                                void* entree, uint32_t taille, void** sortie, uint32_t* taille_sortie);

// Trace level of module 0.
[[nodiscard]] uint16_t usTRQI_InitTrace(const char* nom, const char* mode, uint8_t niveau);

}  // namespace trqi
