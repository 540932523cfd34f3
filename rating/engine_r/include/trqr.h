#pragma once
/*
 * Rating engine R (librater): the eight operations of the rating engine
 * contract under the prefix TRQR_. Engine R rates by practitioner family and
 * insurance regime from its packages ("tablesr.trq" and up to nine family
 * packages) or from the contract written in the patient card's
 * complementary zone.
 *
 * Every operation but TRQR_LibererZoneMem returns an unsigned 16-bit code, 0
 * for success. Output zones are allocated by TRQR_AllouerZoneMem and released
 * by the caller with TRQR_LibererZoneMem; a failing call leaves no output.
 */
#include <stdint.h>

#include <korva/export.h>

/* Result codes of engine R. The rating table library's codes come out with
 * the engine's number (5) in their low digit. */
#define TRQR_OK 0x0000
#define TRQR_CR_NON_INIT 0xD600        /* engine not started */
#define TRQR_CR_FICHIER 0xD615         /* a package or table cannot be opened or read */
#define TRQR_CR_VERSION 0xD625         /* versions of engine and packages do not agree */
#define TRQR_CR_CRC 0xD635             /* package CRC wrong */
#define TRQR_CR_FORMAT 0xD645          /* package or table malformed */
#define TRQR_CR_TABLE 0xD655           /* required table absent or empty */
#define TRQR_CR_NOM 0xD665             /* package file name wrong */
#define TRQR_WAR_DEJA_INIT 0xD670      /* warning: engine already started */
#define TRQR_CR_INI 0xD680             /* ini file missing or not a regular file, or table directory missing */
#define TRQR_CR_INI_NON_PROTEGE 0xD690 /* ini file of another user, or writable by others */
#define TRQR_CR_PACKAGE 0xD800         /* the practitioner family's package is not loaded */
#define TRQR_CR_INTERNE 0xDFE5         /* internal error (a failing table read, ...) */
#define TRQR_CR_MEMOIRE 0xDFEF         /* no memory for a string */
#define TRQR_WAR_TRAVAIL 0xF6F1        /* warning: no working directory, no version files */
#define TRQR_WAR_ADM 0xF6F2            /* warning: a version file not written */
#define TRQR_CR_POINTEUR 0xF800        /* null output address, or null block address or size 0 */
#define TRQR_CR_ZONE_MEMOIRE 0xF801    /* no memory for a zone block */
#define TRQR_CR_ARGUMENT 0xF802        /* bad argument (ini path, trace, call reason) */
#define TRQR_CR_ZONE_VIDE 0xF803       /* null input zone or length 0 */
#define TRQR_CR_ZONE_FORMAT 0xF810     /* malformed input zone */

KORVA_EXPORT uint16_t TRQR_InitLIB(const char* pcCheminIni);
KORVA_EXPORT uint16_t TRQR_TermLIB(void);
KORVA_EXPORT uint16_t TRQR_InitTrace(const char* pcNomFichier, const char* pcModeOuverture, uint16_t usModule,
                                     uint8_t ucNiveau);
KORVA_EXPORT uint16_t TRQR_Tarification(char cMotifAppel, void* pvZDonneesEntree, int iTailleDonneesEntree,
                                        void** ppvZDonneesSortie, int* piTailleDonneesSortie);
KORVA_EXPORT uint16_t TRQR_Assistance(char cMotifAppel, uint16_t usPorteeAppel, void* pvZDonneesEntree,
                                      int iTailleDonneesEntree, void** ppvZDonneesSortie, int* piTailleDonneesSortie);
KORVA_EXPORT uint16_t TRQR_LireVersion(void** ppvZDonneesSortie, int* piTailleDonneesSortie);
KORVA_EXPORT uint16_t TRQR_AllouerZoneMem(void** ppvZone, int iTaille);
KORVA_EXPORT void TRQR_LibererZoneMem(void* pvZone);
