#pragma once
// State and helpers of rating engine U shared by its start-up and rating code.
#include <cstdint>
#include <string>

#include "internal.h"
#include "trqu.h"

namespace trqu {

inline constexpr uint16_t kNonInit = 0xD600;
inline constexpr uint16_t kDejaInit = 0xD670;
inline constexpr uint16_t kIni = 0xD680;
inline constexpr uint16_t kVersionPkg = 0xD621;
inline constexpr uint16_t kFormat = 0xD641;
inline constexpr uint16_t kTable = 0xD651;
inline constexpr uint16_t kInterne = 0xDFE1;
inline constexpr uint16_t kMemoireDiag = 0xDFEF;
inline constexpr uint16_t kWarTravail = 0xF6F1;
inline constexpr uint16_t kWarAdm = 0xF6F2;
inline constexpr uint16_t kPointeur = 0xF800;
inline constexpr uint16_t kMemoire = 0xF801;
inline constexpr uint16_t kArgument = 0xF802;
inline constexpr uint16_t kZoneVide = 0xF803;

struct Etat {
  bool bGxInitDone = false;
  bool bGxTraceActive = false;
  T_CtxtPackage* pstGxPackage = nullptr;
  uint32_t ulGxNbAlloc = 0;
  uint32_t ulGxNbAllocErr = 0;
};
extern Etat g;

// Library codes passed on as engine codes.
uint16_t usTRQx_TranscrireCRSI(uint16_t cr);
// The engine's FNCT_REALLOC, counted.
uint16_t usTRQx_AllouerReAllouerZoneMem(void** ppvZone, int iTaille);
void vTRQx_free(void* p);

}  // namespace trqu

// Engine trace lines, written only while the engine's trace is on.
#define TRQU_TRACE(kind, ...)                                  \
  do {                                                         \
    if (trqu::g.bGxTraceActive) usTRQSItrc_Tracer(kind, __VA_ARGS__); \
  } while (0)
