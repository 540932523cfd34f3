// Portable-reader API stand-in: only the version call the billing library
// makes at start-up, with a status tests can inject.
#include "qevapi.h"

#include <cstdint>
#include <cstring>

namespace {
uint16_t g_statut = 0;
// The caller's buffer holds 50 bytes.
constexpr char kVersion[] = "QEVAPI-01.00";
static_assert(sizeof kVersion <= 50);
}  // namespace

uint16_t usLireVersionAPI(char* pcVersion) {
  if (!pcVersion) return 0xF800;
  if (g_statut != 0) return g_statut;
  std::memcpy(pcVersion, kVersion, sizeof kVersion);
  return 0;
}

void SIM_QEV_FixerStatut(uint16_t usStatut) { g_statut = usStatut; }
