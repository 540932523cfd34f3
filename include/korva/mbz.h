/* Data-exchange service (libexchange): what the session variants of the
 * services call, declared once for them and for the stand-in.
 *
 * A session variant reads its input zone with MBZ_LireZoneIn and hands its
 * output over with MBZ_EcrireZoneOut. Statuses: 0 success, 0xF801 no internal
 * buffer, 0xF807 session not valid or no input zone. An output zone handed
 * over with status 0 belongs to the service, which releases it exactly once
 * through the release function given with it. */
#ifndef KORVA_MBZ_H
#define KORVA_MBZ_H

#include <stdint.h>

#include <korva/export.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*MBZ_FonctionLiberation)(void*);

KORVA_EXPORT uint16_t MBZ_LireZoneIn(uint16_t usSession, void** ppvZone, uint32_t* pulTaille);
KORVA_EXPORT uint16_t MBZ_EcrireZoneOut(uint16_t usSession, void* pvZone, uint32_t ulTaille,
                                        MBZ_FonctionLiberation pfLiberer);

/* Types of the same functions, for libraries that bind them from the process. */
typedef uint16_t (*MBZ_LireZoneInFn)(uint16_t, void**, uint32_t*);
typedef uint16_t (*MBZ_EcrireZoneOutFn)(uint16_t, void*, uint32_t, MBZ_FonctionLiberation);

#ifdef __cplusplus
}
#endif

#endif /* KORVA_MBZ_H */
