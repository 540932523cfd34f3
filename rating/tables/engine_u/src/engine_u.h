#pragma once
// State and helpers of rating engine U shared by its start-up and rating code.
#include <cstdint>
#include <string>

#include "../../src/internal.h"
#include "trqu.h"

namespace trqu {

struct Etat {
  bool bGxInitDone = false;
  bool bGxTraceActive = false;
  T_CtxtPackage* pstGxPackage = nullptr;
  uint32_t ulGxNbAlloc = 0;
  uint32_t ulGxNbAllocErr = 0;
};
extern Etat g;

// Library codes passed on as engine codes.
[[nodiscard]] uint16_t usTRQx_TranscrireCRSI(uint16_t cr);
// The engine's FNCT_REALLOC, counted.
[[nodiscard]] uint16_t usTRQx_AllouerReAllouerZoneMem(void** ppvZone, int iTaille);
void vTRQx_free(void* p);

}  // namespace trqu

// Engine trace lines, written only while the engine's trace is on.
#define TRQU_TRACE(kind, ...)                                         \
  do {                                                                \
    if (trqu::g.bGxTraceActive) usTRQSItrc_Tracer(kind, __VA_ARGS__); \
  } while (0)
