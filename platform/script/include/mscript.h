#pragma once
/* Script module stand-in (libscript, on SpiderMonkey 102): the MS_ functions
   of <korva/ms.h>, plus what tests use to look inside. */
#include <stdint.h>

#include <korva/export.h>
#include <korva/ms.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Tests: number of roots and scripts still held, and whether an environment lives. */
KORVA_EXPORT uint32_t SIM_MS_NombreRacines(void);
KORVA_EXPORT int32_t SIM_MS_EnvironnementActif(void);

#ifdef __cplusplus
}
#endif
