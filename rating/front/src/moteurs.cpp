// The five rating engines behind the front, bound at link time through the
// engine contract, and their allocators as zone callbacks.
#include <type_traits>

#include "front.h"

// Each engine's eight operations, declared from the contract's types.
#define TRQI_DECLARER_MOTEUR(P)                                  \
  extern "C" {                                                   \
  std::remove_pointer_t<TRQ_FnInitLIB> P##InitLIB;               \
  std::remove_pointer_t<TRQ_FnTermLIB> P##TermLIB;               \
  std::remove_pointer_t<TRQ_FnInitTrace> P##InitTrace;           \
  std::remove_pointer_t<TRQ_FnTarification> P##Tarification;     \
  std::remove_pointer_t<TRQ_FnAssistance> P##Assistance;         \
  std::remove_pointer_t<TRQ_FnLireVersion> P##LireVersion;       \
  std::remove_pointer_t<TRQ_FnAllouerZoneMem> P##AllouerZoneMem; \
  std::remove_pointer_t<TRQ_FnLibererZoneMem> P##LibererZoneMem; \
  }
// Ties each engine's link-time symbols to two parallel tables, so that a request picks its engine
// by number instead of by name. The contract's pointer types, stripped of their pointer, declare
// the functions, and the prefix pasted onto each operation gives the symbol to link. A request
// takes the operations from one table and the allocator from the other at the same index, so both
// must keep one order.
TRQI_DECLARER_MOTEUR(TRQU_)
TRQI_DECLARER_MOTEUR(TRQ4_)
TRQI_DECLARER_MOTEUR(TRQ8_)
TRQI_DECLARER_MOTEUR(TRQM_)
TRQI_DECLARER_MOTEUR(TRQR_)

#define TRQI_MOTEUR(numero, P)                                                                        \
  TRQ_MoteurTarification {                                                                            \
    numero, #P, P##InitLIB, P##TermLIB, P##InitTrace, P##Tarification, P##Assistance, P##LireVersion, \
        P##AllouerZoneMem, P##LibererZoneMem                                                          \
  }

namespace trqi {

// Each entry is filled by position, so the macro's arguments must follow the member order of
// TRQ_MoteurTarification. moteur() subtracts 1 without a range check: 4 gives GMoteurs[3], the
// TRQM_ entry, and 0 would read before the array.
const TRQ_MoteurTarification GMoteurs[5] = {TRQI_MOTEUR(TRQ_MOTEUR_U, TRQU_), TRQI_MOTEUR(TRQ_MOTEUR_4, TRQ4_),
                                            TRQI_MOTEUR(TRQ_MOTEUR_8, TRQ8_), TRQI_MOTEUR(TRQ_MOTEUR_M, TRQM_),
                                            TRQI_MOTEUR(TRQ_MOTEUR_R, TRQR_)};

namespace {
// The engine's code and the block pointer pass through unchanged; usTRQI_AllouerBloc still tests
// for a null block after a 0 return.
[[nodiscard]] uint16_t usTRQI_TRQU_AllouerZoneMem(void** ppvZone, int iTaille) {
  return TRQU_AllouerZoneMem(ppvZone, iTaille);
}
[[nodiscard]] uint16_t usTRQI_TRQ4_AllouerZoneMem(void** ppvZone, int iTaille) {
  return TRQ4_AllouerZoneMem(ppvZone, iTaille);
}
[[nodiscard]] uint16_t usTRQI_TRQ8_AllouerZoneMem(void** ppvZone, int iTaille) {
  return TRQ8_AllouerZoneMem(ppvZone, iTaille);
}
[[nodiscard]] uint16_t usTRQI_TRQM_AllouerZoneMem(void** ppvZone, int iTaille) {
  return TRQM_AllouerZoneMem(ppvZone, iTaille);
}
[[nodiscard]] uint16_t usTRQI_TRQR_AllouerZoneMem(void** ppvZone, int iTaille) {
  return TRQR_AllouerZoneMem(ppvZone, iTaille);
}
}  // namespace

// Route 3 allocates through GAllocateurs[2] and releases through GMoteurs[2].LibererZoneMem, both
// TRQ8_; reordering one table alone would hand a block to another engine's release function.
const FNCT_REALLOC GAllocateurs[5] = {usTRQI_TRQU_AllouerZoneMem, usTRQI_TRQ4_AllouerZoneMem,
                                      usTRQI_TRQ8_AllouerZoneMem, usTRQI_TRQM_AllouerZoneMem,
                                      usTRQI_TRQR_AllouerZoneMem};

}  // namespace trqi
