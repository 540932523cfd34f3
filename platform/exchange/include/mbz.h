#pragma once
// Data-exchange service (test and integration stand-in).
//
// The host opens a session, deposits an input zone into it, runs a session
// variant of a service (which reads the input with MBZ_LireZoneIn and hands its
// output over with MBZ_EcrireZoneOut), reads the output and closes the session.
// Statuses: 0 success, 0xF801 no internal buffer, 0xF807 session not valid or
// no input zone. An output zone handed over with status 0 belongs to the
// service, which releases it exactly once through the release function given
// with it (when the output is replaced, the session closed or the process ends).
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*MBZ_FonctionLiberation)(void*);

// Service side (what the libraries call).
uint16_t MBZ_LireZoneIn(uint16_t usSession, void** ppvZone, uint32_t* pulTaille);
uint16_t MBZ_EcrireZoneOut(uint16_t usSession, void* pvZone, uint32_t ulTaille,
                           MBZ_FonctionLiberation pfLiberer);

// Host side, for tests and the sample host.
uint16_t SIM_MBZ_OuvrirSession(uint16_t* pusSession);
// Copies the zone into the session (replacing an earlier input).
uint16_t SIM_MBZ_DeposerZoneIn(uint16_t usSession, const void* pvZone, uint32_t ulTaille);
// The session's output as the service handed it over (null/0 when none); it
// stays the service's until the session is closed.
uint16_t SIM_MBZ_LireZoneOut(uint16_t usSession, const void** ppvZone, uint32_t* pulTaille);
// Releases the output through its release function and forgets the session.
uint16_t SIM_MBZ_FermerSession(uint16_t usSession);
// Number of release-function calls made since the process started.
uint32_t SIM_MBZ_NombreLiberations(void);

#ifdef __cplusplus
}
#endif
