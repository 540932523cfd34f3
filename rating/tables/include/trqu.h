#pragma once
/*
 * Rating engine U of librateu: the eight operations of the rating engine
 * contract under the prefix TRQU_.
 *
 * Every operation but TRQU_LibererZoneMem returns an unsigned 16-bit code, 0
 * for success. Output zones are allocated by TRQU_AllouerZoneMem and released
 * by the caller with TRQU_LibererZoneMem; a failing call leaves no output.
 * Engine codes: the rating table library's codes with the low digit 1
 * (0xD611, 0xD631, 0xD641, 0xD651, 0xD661, 0xDFE1), 0xD600 not started, 0xD670
 * already started (warning), 0xD680 ini file or table directory missing,
 * 0xD621 package version refused, 0xDFEF no memory for a diagnostic, 0xF6F1 /
 * 0xF6F2 version files (warnings), 0xF800 null pointer, 0xF801 no memory,
 * 0xF802 bad argument, 0xF803 empty input zone.
 */
#include <stdint.h>

#include <korva/export.h>

#ifdef __cplusplus
#define TRQU_API KORVA_EXPORT
#else
#define TRQU_API extern KORVA_EXPORT
#endif

TRQU_API uint16_t TRQU_InitLIB(const char* pcCheminIni);
TRQU_API uint16_t TRQU_TermLIB(void);
TRQU_API uint16_t TRQU_InitTrace(const char* pcNomFichier, const char* pcModeOuverture, uint16_t usModule,
                                 uint8_t ucNiveau);
TRQU_API uint16_t TRQU_Tarification(char cMotifAppel, void* pvZDonneesEntree, int iTailleDonneesEntree,
                                    void** ppvZDonneesSortie, int* piTailleDonneesSortie);
TRQU_API uint16_t TRQU_Assistance(char cMotifAppel, uint16_t usPorteeAppel, void* pvZDonneesEntree,
                                  int iTailleDonneesEntree, void** ppvZDonneesSortie, int* piTailleDonneesSortie);
TRQU_API uint16_t TRQU_LireVersion(void** ppvZDonneesSortie, int* piTailleDonneesSortie);
TRQU_API uint16_t TRQU_AllouerZoneMem(void** ppvZone, int iTaille);
TRQU_API void TRQU_LibererZoneMem(void* pvZone);
