#pragma once
/* Portable-reader API stand-in (libqevapi): only the version call the billing
   library makes at start-up, with a status tests can inject. */
#include <stdint.h>

#include <korva/export.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Copies the API's version text (at most 50 bytes with its NUL) into the
   caller's buffer: 0, 0xF800 for a null buffer, or the injected status. */
KORVA_EXPORT uint16_t usLireVersionAPI(char* pcVersion);

/* Tests: the status the next calls return (0: normal answer). */
KORVA_EXPORT void SIM_QEV_FixerStatut(uint16_t usStatut);

#ifdef __cplusplus
}
#endif
