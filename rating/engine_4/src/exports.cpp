// The eight operations of the rating engine contract: thin wrappers over the
// engine's internal operations. No exception crosses them: running out of
// memory for an internal record is 0xDFEF.
#include <new>
#include <type_traits>

#include <korva/rating_engine.h>

#include "interne.h"
#include "trq4.h"

// Ties the exported entry points to the function types of the contract at compile time, then runs
// their work inside one guard that turns exceptions into status codes. Six entries pass their
// arguments straight to the internal operation of the same name; the two memory entries also write
// their own trace around the engine's allocator and release. Each entry picks the status that
// stands for a failed allocation, while other exceptions give kInterne. A signature that drifts
// from the contract stops the build here instead of failing at a call.
static_assert(std::is_same_v<decltype(&TRQ4_InitLIB), TRQ_FnInitLIB>);
static_assert(std::is_same_v<decltype(&TRQ4_TermLIB), TRQ_FnTermLIB>);
static_assert(std::is_same_v<decltype(&TRQ4_InitTrace), TRQ_FnInitTrace>);
static_assert(std::is_same_v<decltype(&TRQ4_Tarification), TRQ_FnTarification>);
static_assert(std::is_same_v<decltype(&TRQ4_Assistance), TRQ_FnAssistance>);
static_assert(std::is_same_v<decltype(&TRQ4_LireVersion), TRQ_FnLireVersion>);
static_assert(std::is_same_v<decltype(&TRQ4_AllouerZoneMem), TRQ_FnAllouerZoneMem>);
static_assert(std::is_same_v<decltype(&TRQ4_LibererZoneMem), TRQ_FnLibererZoneMem>);
// The engine's allocator is the growth callback of the zones it makes.
static_assert(std::is_same_v<decltype(&TRQ4_AllouerZoneMem), FNCT_REALLOC>);

using namespace trq4;

namespace {

// The status of f passes through unchanged; memoire is used only when std::bad_alloc is caught.
// The catch-all must stay: the function is noexcept, so an exception escaping it would end the
// process.
template <typename F>
[[nodiscard]] uint16_t sans_exception(uint16_t memoire, F&& f) noexcept {
  try {
    return f();
  } catch (const std::bad_alloc&) {
    return memoire;
  } catch (...) {
    return kInterne;
  }
}

}  // namespace

uint16_t TRQ4_InitLIB(const char* pcCheminIni) {
  return sans_exception(kMemoire, [&] { return usTRQ4_InitLIB(pcCheminIni); });
}

uint16_t TRQ4_TermLIB(void) {
  // kInterne is passed as the memory status too, so whatever is thrown gives the same code.
  return sans_exception(kInterne, [] { return usTRQ4_TermLIB(); });
}

uint16_t TRQ4_InitTrace(const char* pcNomFichier, const char* pcModeOuverture, uint16_t usModule, uint8_t ucNiveau) {
  return sans_exception(kMemoire, [&] { return usTRQ4_InitTrace(pcNomFichier, pcModeOuverture, usModule, ucNiveau); });
}

uint16_t TRQ4_Tarification(char cMotifAppel, void* pvZDonneesEntree, int iTailleDonneesEntree, void** ppvZDonneesSortie,
                           int* piTailleDonneesSortie) {
  return sans_exception(kMemoireInterne, [&] {
    return usTRQ4_Tarification(cMotifAppel, pvZDonneesEntree, iTailleDonneesEntree, ppvZDonneesSortie,
                               piTailleDonneesSortie);
  });
}

uint16_t TRQ4_Assistance(char cMotifAppel, uint16_t usPorteeAppel, void* pvZDonneesEntree, int iTailleDonneesEntree,
                         void** ppvZDonneesSortie, int* piTailleDonneesSortie) {
  return sans_exception(kMemoireInterne, [&] {
    return usTRQ4_Assistance(cMotifAppel, usPorteeAppel, pvZDonneesEntree, iTailleDonneesEntree, ppvZDonneesSortie,
                             piTailleDonneesSortie);
  });
}

uint16_t TRQ4_LireVersion(void** ppvZDonneesSortie, int* piTailleDonneesSortie) {
  return sans_exception(kInterne, [&] { return usTRQ4_LireVersion(ppvZDonneesSortie, piTailleDonneesSortie); });
}

uint16_t TRQ4_AllouerZoneMem(void** ppvZone, int iTaille) {
  return sans_exception(kMemoire, [&] {
    tracer_entete("TRQ4_AllouerZoneMem");
    tracer(1, "usTRQ4_AllouerZoneMem ppvZone=0x%08llX iTaille=%d", ptr(ppvZone), iTaille);
    // The same routine that usTRQ4_InitZones gives to the zones as their growth callback.
    const uint16_t cr = usTRQ4_AllouerReAllouerZoneMem(ppvZone, iTaille);
    if (cr) tracer(4, "ERREUR usTRQ4_AllouerZoneMem usCr=0x%04X", unsigned{cr});
    tracer(2, "usCr=0x%04X", unsigned{cr});
    return cr;
  });
}

void TRQ4_LibererZoneMem(void* pvZone) {
  // The release has no status to give back.
  static_cast<void>(sans_exception(0, [&]() -> uint16_t {
    tracer_entete("TRQ4_LibererZoneMem");
    tracer(1, "vTRQ4_LibererZoneMem pvZone=0x%08llX", ptr(pvZone));
    // A null pointer is skipped, but the allocation counters are still traced.
    if (pvZone) vTRQ4_free(pvZone);
    tracer(2, "ulG4NbAlloc=%u ulG4NbAllocErr=%u", g.ulG4NbAlloc, g.ulG4NbAllocErr);
    return 0;
  }));
}
