/* Stand-in rating engines 8 and M (librate8.so, libratem.so), for tests and
 * the sample host.
 *
 * Both libraries are built from one source: each exports the eight operations
 * of the rating engine contract (include/korva/rating_engine.h) under its
 * prefix (TRQ8_, TRQM_) and the test controls below under "SIM_" followed by
 * the prefix (SIM_TRQ8_ForcerCode, SIM_TRQM_ForcerCode, ...).
 *
 * Behaviour: InitLIB needs a readable ini path (0xF802 null or empty, 0xD680
 * unreadable, 0xD670 a second time); TermLIB answers 0xD600 when stopped;
 * InitTrace follows the contract's levels on the shared rating trace;
 * Tarification and Assistance check their arguments (0xD600, 0xF803, 0xF800,
 * 0xF810 malformed input) and answer with the output zone fixed by the test
 * (SIM_..._FixerSortie), by default one group 1450 {letter, "0100"}; the
 * output is a block of the engine's allocator; LireVersion gives one group
 * 3780 {letter, "0100", "0100", "SIMULE", comment}. */
#ifndef KORVA_RATE_SIMULE_H
#define KORVA_RATE_SIMULE_H

#include <stdint.h>

#include <korva/export.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Operations whose answer a test can force. */
enum {
  SIM_TRQ_OP_INITLIB = 1,
  SIM_TRQ_OP_TERMLIB = 2,
  SIM_TRQ_OP_INITTRACE = 3,
  SIM_TRQ_OP_TARIFICATION = 4,
  SIM_TRQ_OP_ASSISTANCE = 5,
  SIM_TRQ_OP_LIREVERSION = 6,
  SIM_TRQ_OP_ALLOUER = 7
};

/* Forgets forced answers, the fixed output and the request log (the engine
 * stays started or stopped; the allocation counters stay). */
typedef void (*SIM_TRQ_FnReinitialiser)(void);
/* From now on the operation answers usCode (0: its own answer again). A forced
 * InitLIB warning (0xD670, 0xF6F1, 0xF6F2) starts the engine; any other forced
 * InitLIB code leaves it stopped; a forced TermLIB code stops it. Tarification
 * and Assistance then leave no output. */
typedef void (*SIM_TRQ_FnForcerCode)(uint16_t usOperation, uint16_t usCode);
/* The bytes (copied, not checked) that rating and help calls answer with;
 * null gives back the default answer. 0xF801 when they cannot be kept. */
typedef uint16_t (*SIM_TRQ_FnFixerSortie)(const void* pvZone, uint32_t ulTaille);
/* The input zone of the last rating or help call (kept until the next one)
 * with its call reason and scope (0 for a rating); result: the number of
 * rating and help calls since the library was loaded. */
typedef uint32_t (*SIM_TRQ_FnDerniereEntree)(const void** ppvZone, uint32_t* pulTaille, char* pcMotif,
                                             uint16_t* pusPortee);
/* Allocator counters: blocks live, blocks released, faults (failed
 * allocations). Null pointers are skipped. */
typedef void (*SIM_TRQ_FnCompteurs)(uint32_t* pulVivants, uint32_t* pulLiberations, uint32_t* pulFautes);
/* Level asked by the last InitTrace call (0 when none); pulAppels receives
 * the number of InitTrace calls. */
typedef uint8_t (*SIM_TRQ_FnNiveauTrace)(uint32_t* pulAppels);

/* The operations and controls of the stand-in of prefix P (TRQ8_, TRQM_). */
#define SIM_TRQ_DECLARER(P) SIM_TRQ_DECLARER_(P)
#define SIM_TRQ_DECLARER_(P)                                                                                           \
  KORVA_EXPORT uint16_t P##InitLIB(const char* pcCheminIni);                                                           \
  KORVA_EXPORT uint16_t P##TermLIB(void);                                                                              \
  KORVA_EXPORT uint16_t P##InitTrace(const char* pcNomFichier, const char* pcModeOuverture, uint16_t usModule,         \
                                     uint8_t ucNiveau);                                                                \
  KORVA_EXPORT uint16_t P##Tarification(char cMotifAppel, void* pvZDonneesEntree, int iTailleDonneesEntree,            \
                                        void** ppvZDonneesSortie, int* piTailleDonneesSortie);                         \
  KORVA_EXPORT uint16_t P##Assistance(char cMotifAppel, uint16_t usPorteeAppel, void* pvZDonneesEntree,                \
                                      int iTailleDonneesEntree, void** ppvZDonneesSortie, int* piTailleDonneesSortie); \
  KORVA_EXPORT uint16_t P##LireVersion(void** ppvZDonneesSortie, int* piTailleDonneesSortie);                          \
  KORVA_EXPORT uint16_t P##AllouerZoneMem(void** ppvZone, int iTaille);                                                \
  KORVA_EXPORT void P##LibererZoneMem(void* pvZone);                                                                   \
  KORVA_EXPORT void SIM_##P##Reinitialiser(void);                                                                      \
  KORVA_EXPORT void SIM_##P##ForcerCode(uint16_t usOperation, uint16_t usCode);                                        \
  KORVA_EXPORT uint16_t SIM_##P##FixerSortie(const void* pvZone, uint32_t ulTaille);                                   \
  KORVA_EXPORT uint32_t SIM_##P##DerniereEntree(const void** ppvZone, uint32_t* pulTaille, char* pcMotif,              \
                                                uint16_t* pusPortee);                                                  \
  KORVA_EXPORT void SIM_##P##Compteurs(uint32_t* pulVivants, uint32_t* pulLiberations, uint32_t* pulFautes);           \
  KORVA_EXPORT uint8_t SIM_##P##NiveauTrace(uint32_t* pulAppels);

SIM_TRQ_DECLARER(TRQ8_)
SIM_TRQ_DECLARER(TRQM_)

#ifdef __cplusplus
}
#endif

#endif /* KORVA_RATE_SIMULE_H */
