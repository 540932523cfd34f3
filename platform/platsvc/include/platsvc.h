#pragma once
// Stand-in for the platform services library (libplatsvc): memory, a
// millisecond clock and sleep, one-shot timers, a modal wait and the
// workstation description.
//
// The clock is a driven clock: it starts at 1000000 ms and moves only when
// CAS_SLEEP or SIM_PlatAdvance/SIM_PlatSetClock move it, so that waits run in
// tests without real sleeping. The SIM_ functions are for tests only.
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

void* CAS_MEM_ALLOC(uint32_t size);
uint16_t CAS_MEM_FREE(void* block);
void CAS_SLEEP(uint32_t ms);
uint32_t CAS_GETMILLISSECONDES(void);
// Fills the workstation description into buf (capacity *len, at least 616):
// texts at 0/32/64, line count at 96, 32-byte lines from 98 (it may add lines
// after the counted ones), configuration text size at 610, copied length at
// 612, text from 614. *len becomes the filled length. 0, or the injected result.
uint16_t CAS_INFORMATION_POSTE(uint16_t* len, void* buf);
typedef void (*CAS_STEP_FN)(void* rec);
typedef void (*CAS_TIMER_FN)(void* ignored, void* rec);
// Calls step(rec) until CAS_UNLOCK(rec) ran; fires timer(0, rec) once the
// driven clock passed an armed timer's deadline. 0 when ended by CAS_UNLOCK.
uint16_t CAS_LOCK(void* rec, CAS_STEP_FN step, CAS_TIMER_FN timer);
void CAS_UNLOCK(void* rec);
// One-shot timer for the running wait of rec; a non-zero handle or 0.
uint32_t CAS_SET_TIMER(int one, uint32_t ms, void* rec);

// ---- test control ----
// Back to the initial state: clock 1000000, counters 0, no injected failure,
// default workstation description.
void SIM_PlatReset(void);
void SIM_PlatSetClock(uint32_t ms);
void SIM_PlatAdvance(uint32_t ms);
uint32_t SIM_PlatSleepTotal(void);   // ms slept through CAS_SLEEP since reset
uint32_t SIM_PlatSleepCount(void);   // CAS_SLEEP calls since reset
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
