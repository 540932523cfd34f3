#pragma once
// Stand-in for the platform services library (libplatsvc): the functions of
// <korva/cas.h> (memory, a millisecond clock and sleep, one-shot timers, a
// modal wait and the workstation description) and SIM_ functions for tests.
// Built with default visibility: exports.txt says what it exports.
//
// The clock is a driven clock: it starts at 1000000 ms and moves only when
// CAS_SLEEP or SIM_PlatAdvance/SIM_PlatSetClock move it, so that waits run in
// tests without real sleeping. The description may add lines after the
// counted ones; CAS_INFORMATION_POSTE answers 0 or the injected result.
#include <stdint.h>

#include <korva/cas.h>

#ifdef __cplusplus
extern "C" {
#endif

// ---- test control ----
// Back to the initial state: clock 1000000, counters 0, no injected failure,
// default workstation description.
void SIM_PlatReset(void);
void SIM_PlatSetClock(uint32_t ms);
void SIM_PlatAdvance(uint32_t ms);
uint32_t SIM_PlatSleepTotal(void);  // ms slept through CAS_SLEEP since reset
uint32_t SIM_PlatSleepCount(void);  // CAS_SLEEP calls since reset
// The n-th CAS_MEM_ALLOC from now (1 = the next) answers NULL; 0 disarms.
void SIM_PlatFailAlloc(uint32_t n);
// The n-th CAS_MEM_FREE from now answers 1 (the block is still released).
void SIM_PlatFailFree(uint32_t n);
int32_t SIM_PlatLiveBlocks(void);
uint32_t SIM_PlatAllocCount(void);
uint32_t SIM_PlatLastAllocSize(void);
// CAS_LOCK answers this value without running the wait (0: runs normally).
void SIM_PlatFailLock(uint16_t result);
// CAS_SET_TIMER answers 0 (no timer) when set.
void SIM_PlatFailTimer(int fail);
// Result of the next CAS_INFORMATION_POSTE calls (0: success).
void SIM_PlatSetInfoResult(uint16_t result);
void SIM_PlatSetInfoTexts(const char* t0, const char* t32, const char* t64);
void SIM_PlatSetInfoConfig(const char* text, uint16_t declared_size);
// Lines the description adds after the counted ones (count texts).
void SIM_PlatSetInfoLines(const char* const* lines, uint16_t count);
// Called at each CAS_SLEEP after the clock moved (tests script events).
// Counts the blocks given back to CAS_MEM_FREE that still hold these bytes
// (a secret that should have been wiped). Setting a watch resets the count.
void SIM_PlatWatchFreed(const void* bytes, uint32_t len);
uint32_t SIM_PlatWatchHits(void);
typedef void (*SIM_SLEEP_HOOK)(uint32_t now_ms, void* user);
void SIM_PlatOnSleep(SIM_SLEEP_HOOK hook, void* user);

#ifdef __cplusplus
}
#endif
