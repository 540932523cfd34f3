// The front's counted allocator: live blocks and faults (failed allocations,
// releases of a null pointer), written to the trace with every call.
#include <cstdlib>

#include "front.h"

namespace trqi {

namespace {
void tracer(const char* appel, unsigned long long bloc) {
  TRQI_TRACE(0, "%s bloc=0x%08llX ulGFrontNbAlloc=%u ulGFrontNbAllocErr=%u", appel, bloc, g.ulGFrontNbAlloc,
             g.ulGFrontNbAllocErr);
}
}  // namespace

void* pvTRQI_malloc(size_t taille) {
  void* p = std::malloc(taille);
  if (p)
    ++g.ulGFrontNbAlloc;
  else
    ++g.ulGFrontNbAllocErr;
  tracer("pvTRQI_malloc", TRQI_PTR(p));
  return p;
}

void* pvTRQI_realloc(void* bloc, size_t taille) {
  void* p = std::realloc(bloc, taille);
  if (!p)
    ++g.ulGFrontNbAllocErr;
  else if (!bloc)
    ++g.ulGFrontNbAlloc;
  tracer("pvTRQI_realloc", TRQI_PTR(p));
  return p;
}

void vTRQI_free(void* bloc) {
  const unsigned long long adresse = TRQI_PTR(bloc);
  if (bloc) {
    std::free(bloc);
    --g.ulGFrontNbAlloc;
  } else {
    ++g.ulGFrontNbAllocErr;
  }
  tracer("vTRQI_free", adresse);
}

uint16_t usTRQI_AllouerReAllouerZoneMem(void** ppvZone, int iTaille) {
  if (!ppvZone || iTaille <= 0) return kPointeur;
  void* p = pvTRQI_realloc(*ppvZone, static_cast<size_t>(iTaille));
  if (!p) return kMemoire;
  *ppvZone = p;
  return 0;
}

}  // namespace trqi
