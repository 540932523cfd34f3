/* The rating engine contract: the eight operations that every rating engine
 * library exports under its own prefix (TRQU_ engine U, TRQ4_ engine 4, TRQ8_
 * engine 8, TRQM_ engine M, TRQR_ engine R) and that the rating front calls.
 * Declared once here for the front, the engines and the stand-in engines; each
 * engine's public header writes its eight names out and its sources check them
 * against these types.
 *
 * Every operation but LibererZoneMem returns an unsigned 16-bit code, 0 for
 * success. An output zone comes from the engine's AllouerZoneMem and goes back
 * through the same engine's LibererZoneMem; a failing call leaves no output.
 * AllouerZoneMem grows the block *ppvZone points to (allocates one when it is
 * null): 0xF800 for a null pointer or a size of 0, 0xF801 when memory runs out. */
#ifndef KORVA_RATING_ENGINE_H
#define KORVA_RATING_ENGINE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Engine numbers: routing result and trace module number; the front is 0. */
enum { TRQ_MODULE_FRONT = 0, TRQ_MOTEUR_U = 1, TRQ_MOTEUR_4 = 2, TRQ_MOTEUR_8 = 3, TRQ_MOTEUR_M = 4, TRQ_MOTEUR_R = 5 };

typedef uint16_t (*TRQ_FnInitLIB)(const char* pcCheminIni);
typedef uint16_t (*TRQ_FnTermLIB)(void);
typedef uint16_t (*TRQ_FnInitTrace)(const char* pcNomFichier, const char* pcModeOuverture, uint16_t usModule,
                                    uint8_t ucNiveau);
typedef uint16_t (*TRQ_FnTarification)(char cMotifAppel, void* pvZDonneesEntree, int iTailleDonneesEntree,
                                       void** ppvZDonneesSortie, int* piTailleDonneesSortie);
typedef uint16_t (*TRQ_FnAssistance)(char cMotifAppel, uint16_t usPorteeAppel, void* pvZDonneesEntree,
                                     int iTailleDonneesEntree, void** ppvZDonneesSortie, int* piTailleDonneesSortie);
typedef uint16_t (*TRQ_FnLireVersion)(void** ppvZDonneesSortie, int* piTailleDonneesSortie);
typedef uint16_t (*TRQ_FnAllouerZoneMem)(void** ppvZone, int iTaille);
typedef void (*TRQ_FnLibererZoneMem)(void* pvZone);

/* One engine as the front holds it. */
typedef struct TRQ_MoteurTarification {
  uint16_t usNumero;     /* TRQ_MOTEUR_x */
  const char* pcPrefixe; /* "TRQU_", ... */
  TRQ_FnInitLIB InitLIB;
  TRQ_FnTermLIB TermLIB;
  TRQ_FnInitTrace InitTrace;
  TRQ_FnTarification Tarification;
  TRQ_FnAssistance Assistance;
  TRQ_FnLireVersion LireVersion;
  TRQ_FnAllouerZoneMem AllouerZoneMem;
  TRQ_FnLibererZoneMem LibererZoneMem;
} TRQ_MoteurTarification;

#ifdef __cplusplus
}
#endif

#endif /* KORVA_RATING_ENGINE_H */
