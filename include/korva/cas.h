/* Platform services (libplatsvc): memory, a millisecond clock and sleep,
 * one-shot timers, the modal wait and the workstation description, declared
 * once for the libraries that call them and for the stand-in. */
#ifndef KORVA_CAS_H
#define KORVA_CAS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

void* CAS_MEM_ALLOC(uint32_t size);
uint16_t CAS_MEM_FREE(void* block);
void CAS_SLEEP(uint32_t ms);
uint32_t CAS_GETMILLISSECONDES(void);
/* Fills the workstation description into buf (capacity *len, at least 616):
 * texts at 0/32/64, line count at 96, 32-byte lines from 98, configuration
 * text size at 610, copied length at 612, text from 614. *len becomes the
 * filled length. */
uint16_t CAS_INFORMATION_POSTE(uint16_t* len, void* buf);

/* Modal wait: CAS_LOCK calls step(rec) until CAS_UNLOCK(rec) ran and fires
 * timer(0, rec) once an armed timer's deadline passed; 0 when ended by
 * CAS_UNLOCK. CAS_SET_TIMER arms a one-shot timer for the running wait of rec
 * and answers a non-zero handle, or 0. */
typedef void (*CAS_STEP_FN)(void* rec);
typedef void (*CAS_TIMER_FN)(void* ignored, void* rec);
uint16_t CAS_LOCK(void* rec, CAS_STEP_FN step, CAS_TIMER_FN timer);
void CAS_UNLOCK(void* rec);
uint32_t CAS_SET_TIMER(int one, uint32_t ms, void* rec);

#ifdef __cplusplus
}
#endif

#endif /* KORVA_CAS_H */
