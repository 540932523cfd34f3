#pragma once
/*
 * Rating engine U of librateu: the eight operations of the rating engine
 * contract under the prefix TRQU_.
 *
 * Every operation but TRQU_LibererZoneMem returns an unsigned 16-bit code, 0
 * for success. Output zones are allocated by TRQU_AllouerZoneMem and released
 * by the caller with TRQU_LibererZoneMem; a failing call leaves no output.
 */
#include <stdint.h>

#include <korva/export.h>

/* Result codes of engine U. The rating table library's codes come out with
 * the engine's number (1) in their low digit. */
#define TRQU_OK 0x0000
#define TRQU_CR_NON_INIT 0xD600        /* engine not started */
#define TRQU_WAR_DEJA_INIT 0xD670      /* warning: engine already started */
#define TRQU_CR_INI 0xD680             /* ini file missing or not a regular file, or table directory missing */
#define TRQU_CR_INI_NON_PROTEGE 0xD690 /* ini file of another user, or writable by others */
#define TRQU_CR_FICHIER 0xD611         /* package file cannot be opened or read */
#define TRQU_CR_VERSION_PKG 0xD621     /* package version refused */
#define TRQU_CR_CRC 0xD631             /* package CRC wrong */
#define TRQU_CR_FORMAT 0xD641          /* package or table malformed */
#define TRQU_CR_TABLE 0xD651           /* table missing or empty */
#define TRQU_CR_NOM 0xD661             /* package name differs from its file's */
#define TRQU_CR_INTERNE 0xDFE1         /* internal error or search miss */
#define TRQU_CR_MEMOIRE_DIAG 0xDFEF    /* no memory for a diagnostic */
#define TRQU_WAR_TRAVAIL 0xF6F1        /* warning: no working directory for the version files */
#define TRQU_WAR_ADM 0xF6F2            /* warning: a version file cannot be written */
#define TRQU_CR_POINTEUR 0xF800        /* null pointer (or size of 0) */
#define TRQU_CR_MEMOIRE 0xF801         /* no memory */
#define TRQU_CR_ARGUMENT 0xF802        /* bad argument */
#define TRQU_CR_ZONE_VIDE 0xF803       /* empty input zone */

KORVA_EXPORT uint16_t TRQU_InitLIB(const char* pcCheminIni);
KORVA_EXPORT uint16_t TRQU_TermLIB(void);
KORVA_EXPORT uint16_t TRQU_InitTrace(const char* pcNomFichier, const char* pcModeOuverture, uint16_t usModule,
                                     uint8_t ucNiveau);
KORVA_EXPORT uint16_t TRQU_Tarification(char cMotifAppel, void* pvZDonneesEntree, int iTailleDonneesEntree,
                                        void** ppvZDonneesSortie, int* piTailleDonneesSortie);
KORVA_EXPORT uint16_t TRQU_Assistance(char cMotifAppel, uint16_t usPorteeAppel, void* pvZDonneesEntree,
                                      int iTailleDonneesEntree, void** ppvZDonneesSortie, int* piTailleDonneesSortie);
KORVA_EXPORT uint16_t TRQU_LireVersion(void** ppvZDonneesSortie, int* piTailleDonneesSortie);
KORVA_EXPORT uint16_t TRQU_AllouerZoneMem(void** ppvZone, int iTaille);
KORVA_EXPORT void TRQU_LibererZoneMem(void* pvZone);
