#pragma once
/* Data-exchange service stand-in (libexchange): the MBZ_ functions of
   <korva/mbz.h> over sessions held in the process, and the host side that
   tests and the sample host drive.

   The host opens a session, deposits an input zone into it, runs a session
   variant of a service (which reads the input with MBZ_LireZoneIn and hands
   its output over with MBZ_EcrireZoneOut), reads the output and closes the
   session. An output zone is released through its release function when the
   output is replaced, the session closed or the process ends. */
#include <stdint.h>

#include <korva/export.h>
#include <korva/mbz.h>

#ifdef __cplusplus
extern "C" {
#endif

KORVA_EXPORT uint16_t SIM_MBZ_OuvrirSession(uint16_t* pusSession);
/* Copies the zone into the session (replacing an earlier input). */
KORVA_EXPORT uint16_t SIM_MBZ_DeposerZoneIn(uint16_t usSession, const void* pvZone, uint32_t ulTaille);
/* The session's output as the service handed it over (null/0 when none); it
   stays the service's until the session is closed. */
KORVA_EXPORT uint16_t SIM_MBZ_LireZoneOut(uint16_t usSession, const void** ppvZone, uint32_t* pulTaille);
/* Releases the output through its release function and forgets the session. */
KORVA_EXPORT uint16_t SIM_MBZ_FermerSession(uint16_t usSession);
/* Number of release-function calls made since the process started. */
KORVA_EXPORT uint32_t SIM_MBZ_NombreLiberations(void);
/* The next ulFois calls of "MBZ_LireZoneIn" or "MBZ_EcrireZoneOut" answer
   usStatut without doing their work: no input is given, an output is refused
   and stays the caller's. */
KORVA_EXPORT void SIM_MBZ_InjecterStatut(const char* pcFonction, uint16_t usStatut, uint32_t ulFois);
/* Calls of "MBZ_LireZoneIn" or "MBZ_EcrireZoneOut" since the process started. */
KORVA_EXPORT uint32_t SIM_MBZ_NombreAppels(const char* pcFonction);

#ifdef __cplusplus
}
#endif
