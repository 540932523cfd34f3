/* Reader-access manager: the client (libtremocl) and information (libtremoin)
 * functions the system calls, declared once for the libraries that call them
 * and for the stand-in that provides them.
 *
 * Every call answers the manager's 16-bit status word: 0 success; 0x0004
 * exclusivity held, 0x0010 size, 0x0020 no context, 0x0040 abort by the
 * reader, 0x0100 time exceeded, 0x0400 no answer, 0x0800 session already open,
 * 0x1000 unknown session or exclusivity, 0x2000 resource not configured,
 * 0x4000 bad parameter, 0x8020 no context. */
#ifndef KORVA_TREMO_H
#define KORVA_TREMO_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TremoVersion {
  uint32_t id; /* 100 server, 101 client, 102 information library, 0 protocol */
  char ver[4]; /* "0402"; first byte 0 = empty entry */
} TremoVersion;

/* ---- client (libtremocl) ---- */
uint16_t OuvrirSession(const char* app, const char* resource, uint16_t* session, uint8_t* fu);
uint16_t FermerSession(uint16_t session, uint16_t* handle);
/* name "%u:%u" (session, mode); t17/t9 receive at most 16 and 8 characters. */
uint16_t DebutExclusivite(const char* name, char* t17, char* t9, uint16_t* handle);
uint16_t FinExclusivite(uint16_t handle);
uint16_t LitContexte(uint16_t kind, uint16_t session, void* buf, uint16_t* len);
uint16_t EcritContexte(uint16_t kind, uint16_t session, const void* buf, uint16_t* len);
uint16_t Echange(uint16_t session, uint16_t seconds, const void* msg, uint32_t* msg_len, void* ans, uint32_t* ans_len);
uint16_t LireVersion(char* general, uint16_t* count, TremoVersion* table);
uint16_t usDump(uint16_t kind, uint16_t session, uint16_t* more, uint16_t* len, void* page);

/* ---- information (libtremoin) ---- */
uint16_t InitTremoInf(void);
uint16_t LitNombreResources(uint16_t* count);
uint16_t LitTableResources(void* buf, uint16_t* size);
uint16_t DonneNombreRessources(uint16_t* count);
uint16_t DonneTableRessources(void* buf, uint16_t* size);
uint16_t Vox_LireVersion(char* text);

/* Types of the same functions, for callers that bind them by name at run time. */
typedef uint16_t (*TremoOuvrirSessionFn)(const char*, const char*, uint16_t*, uint8_t*);
typedef uint16_t (*TremoFermerSessionFn)(uint16_t, uint16_t*);
typedef uint16_t (*TremoDebutExclusiviteFn)(const char*, char*, char*, uint16_t*);
typedef uint16_t (*TremoFinExclusiviteFn)(uint16_t);
typedef uint16_t (*TremoLitContexteFn)(uint16_t, uint16_t, void*, uint16_t*);
typedef uint16_t (*TremoEcritContexteFn)(uint16_t, uint16_t, const void*, uint16_t*);
typedef uint16_t (*TremoEchangeFn)(uint16_t, uint16_t, const void*, uint32_t*, void*, uint32_t*);
typedef uint16_t (*TremoLireVersionFn)(char*, uint16_t*, TremoVersion*);
typedef uint16_t (*TremoDumpFn)(uint16_t, uint16_t, uint16_t*, uint16_t*, void*);
typedef uint16_t (*TremoInitTremoInfFn)(void);
typedef uint16_t (*TremoDonneNombreRessourcesFn)(uint16_t*);
typedef uint16_t (*TremoDonneTableRessourcesFn)(void*, uint16_t*);
typedef uint16_t (*TremoVoxLireVersionFn)(char*);

#ifdef __cplusplus
}
#endif

#endif /* KORVA_TREMO_H */
