#ifndef KORVA_MS_H
#define KORVA_MS_H
// Script module (libscript): the MS_ functions the billing library calls, declared once for
// it and for the stand-in.
//
// Every function returns an unsigned 16-bit status, 0 for success:
// 0xF801 no memory, 0xF802 bad argument or no environment, 0xF805 script not
// in the container, 0xFFFF the script could not be compiled or run, or the
// value asked for is not there.
//
// The environment: `runtime` is the engine's runtime, `context` its JSContext
// and `global` a rooted global object (JS::PersistentRootedObject*); the
// context has entered the global's realm, so a caller holding the context can
// call the global's functions directly. The engine is initialised once per
// process, on the first environment, and shut down at process exit; one
// environment (one context) lives at a time and is destroyed at its release.
//
// Roots and compiled scripts handed out (JS::PersistentRootedObject* /
// JS::PersistentRootedScript*) are the module's: the caller gives them back
// with MS_usRetirerRacine / MS_usDetruireScript, and whatever is left is
// released with the environment.
//
// Zones are the common module's zones, by number. A script sees a published
// zone as an object with the property `numero` and the methods
//   lireChamp(groupe, occurrence, champ) -> text of the field, or null
//   ajouterGroupe(groupe) -> status;  ajouterChamp(texte) -> status
//   creer(taille) -> status (zones prepared by MS_usCreerZoneMemoire)
//   lireOctets(offset, n) -> the bytes of a raw zone, or null
//   ecrireOctets(offset, texte) -> status; writes the text's bytes into a raw
//     zone in place (a zone wrapped over a caller's buffer changes that
//     buffer); the bytes must fit the zone's size
//   longueur() -> length of the data the zone holds
// Output parameters are stored by the script as ParametresSortie[i].
// Texts cross as ISO 8859-1 bytes, one character per byte.
#include <stdint.h>

#include <korva/export.h>

#ifdef __cplusplus
extern "C" {
#endif

KORVA_EXPORT uint16_t MS_usInitLIB(const char** ppcVersion, const char** ppcVersionMoteur);
KORVA_EXPORT uint16_t MS_usTermLIB(void);

KORVA_EXPORT uint16_t MS_usInitialiserEnvironnement(uint32_t ulTaille, void** ppvRuntime, void** ppvContexte,
                                                    void** ppvGlobal);
KORVA_EXPORT uint16_t MS_usLibererEnvironnement(void* pvRuntime, void* pvContexte, void* pvGlobal);

// "CONSTANTES" and "ROUTINES" come from the module itself.
KORVA_EXPORT uint16_t MS_usChargerScriptCommun(void* pvContexte, void* pvGlobal, const char* pcNom, void** ppvScript);
// Reads the table named after the script in the open container (one coded-
// length text of source), compiles it and runs it once on the global.
KORVA_EXPORT uint16_t MS_usChargerScript(void* pvContexte, void* pvGlobal, uint16_t usFichier, const char* pcNom,
                                         void** ppvScript);

KORVA_EXPORT uint16_t MS_usInitialiserZoneMemoire(void* pvContexte, void* pvGlobal, const char* pcNom, uint16_t usZone,
                                                  void** ppvRacine);
KORVA_EXPORT uint16_t MS_usCreerZoneMemoire(void* pvContexte, void* pvGlobal, const char* pcNom, uint16_t usStructuree,
                                            void** ppvRacine);
KORVA_EXPORT uint16_t MS_usLireNumeroZoneMemoire(void* pvContexte, void* pvRacine, uint16_t* pusZone);

KORVA_EXPORT uint16_t MS_usCreerParametresSortie(void* pvContexte, void* pvGlobal, const char* pcNom, void** ppvRacine);
// Output parameter `index` converted to a 32-bit integer.
KORVA_EXPORT uint16_t MS_usLireParametreSortie(void* pvContexte, void* pvRacine, uint16_t usIndex, int32_t* plValeur);

// The engine's "remove root" and "destroy script".
KORVA_EXPORT uint16_t MS_usRetirerRacine(void* pvContexte, void* pvRacine);
KORVA_EXPORT uint16_t MS_usDetruireScript(void* pvContexte, void* pvScript);

#ifdef __cplusplus
}
#endif

#endif  // KORVA_MS_H
