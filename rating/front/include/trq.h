#pragma once
/*
 * librate: the rating front. Checks an invoice zone against the front's
 * package "tablesi.trq", routes it to one of the five rating engines (U, 4,
 * 8, M, R), passes the engine the groups and fields the front lists, and marks
 * the engine's output with display and modification tops (group 3790).
 *
 * Conventions of the whole interface:
 *  - every function but TRQ_LibererZoneMem returns an unsigned 16-bit code, 0
 *    for success; the codes are named below;
 *  - TRQ_InitLIB before any request, version or session call (0xD600
 *    otherwise), TRQ_TermLIB at the end; TRQ_InitLIB reads "korva.ini" in the
 *    system configuration directory and starts the five engines; its warnings
 *    (0xD670, 0xF6F1, 0xF6F2) leave the front started;
 *  - zones are memory zones of groups (16-bit big-endian identifier, coded
 *    length, fields) passed as untyped pointers with unsigned 32-bit sizes;
 *    an input zone stays the caller's and is not kept after the call;
 *  - an output zone is a new block of the front's allocation that the caller
 *    releases with TRQ_LibererZoneMem; when a call fails its outputs are null
 *    and 0, and nothing is left to release;
 *  - every output pointer that is given is set to NULL (or 0) on entry, before
 *    any check, so that even an early failure leaves no old value in it;
 *  - an engine's own code (its start-up, rating or help failure) reaches the
 *    caller unchanged: the rating table library's codes carry the engine's
 *    number in their low digit (U 1, 4 2, 8 3, M 4, R 5);
 *  - positions in an input zone: 0x9000 + field rank, 0xA800 + group rank,
 *    0xB000 + group identifier, 0xE000 + number of act groups met, 0xF900 +
 *    group rank (ranks counted from 1 over the whole zone); a position never
 *    leaves its family: past the family's last code (0x9FFF, 0xAFFF, 0xBFFF,
 *    0xEFFF, 0xF9FF) it stays at that code, "at or beyond that position";
 *  - the session variants (_S) take a session number of the data-exchange
 *    service, read the input zone from it and hand the output zone to it; the
 *    service then owns the output and releases it through the front;
 *  - nothing is locked: the host serialises its calls.
 */
#include <stdint.h>

#include <korva/export.h>

/* ---- Result codes --------------------------------------------------------- */

#define TRQ_OK 0x0000
#define TRQ_GROUPE_SORTIE_INCONNU 0x0001 /* an engine output group TCHPZOUT does not list: no output */
#define TRQ_ERR_MODULE_TRACE 0xD200      /* TRQ_InitTrace: module number above 6 */
#define TRQ_ERR_NON_INITIALISE 0xD600    /* front not started */
#define TRQ_ERR_VERSION_PACKAGE 0xD620   /* "tablesi.trq" of a version the front does not accept */
#define TRQ_ERR_FORMAT_PACKAGE 0xD640    /* a front table of the wrong layout */
#define TRQ_ERR_TABLE_PACKAGE 0xD650     /* a front table missing or empty */
#define TRQ_WAR_DEJA_INITIALISE 0xD670   /* warning: already started */
/* "korva.ini" missing or not a regular file (a link, a FIFO, a device), or
   [trq] repertoiretable missing. */
#define TRQ_ERR_INI 0xD680
/* "korva.ini" refused: owned by another user than root or the running user,
   or writable by its group or others (it names the files the family writes). */
#define TRQ_ERR_INI_NON_PROTEGE 0xD690
#define TRQ_ERR_INTERNE 0xDFE0            /* a front table or routing field unusable */
#define TRQ_ERR_MEMOIRE_DIAGNOSTIC 0xDFEF /* no memory for a diagnostic label */
#define TRQ_WAR_REPERTOIRE_TRAVAIL 0xF6F1 /* warning: [commun] repertoiretravail missing */
#define TRQ_WAR_FICHIER_VERSION 0xF6F2    /* warning: a version file not written */
#define TRQ_ERR_POINTEUR_NUL 0xF800       /* null output pointer, or a size of 0 to allocate */
#define TRQ_ERR_MEMOIRE 0xF801            /* no memory */
#define TRQ_ERR_PARAMETRE 0xF802          /* call reason, scope, ini path, trace file name or mode */
#define TRQ_ERR_ZONE_VIDE 0xF803          /* no input zone */
/* A malformed input zone, or a malformed output of the engine (that output
   is released, none is returned). */
#define TRQ_ERR_ZONE_MALFORMEE 0xF810
/* Codes of the engines, returned to the caller as the engine gave them. n is
 * the engine's number (U 1, 4 2, 8 3, M 4, R 5), carried in the low digit of
 * the package and internal codes. An engine also gives the common codes above
 * (0xD600, 0xD670, 0xD680, 0xD690, 0xF6F1, 0xF6F2, 0xF800 to 0xF803, 0xF810). */
#define TRQ_ERR_MOTEUR_FICHIER 0xD610 /* + n: a package or table cannot be opened or read */
#define TRQ_ERR_MOTEUR_VERSION 0xD620 /* + n: versions of the engine and of its package do not agree */
#define TRQ_ERR_MOTEUR_CRC 0xD630     /* + n: package CRC wrong */
#define TRQ_ERR_MOTEUR_FORMAT 0xD640  /* + n: package or table malformed */
#define TRQ_ERR_MOTEUR_TABLE 0xD650   /* + n: a required table absent or empty */
#define TRQ_ERR_MOTEUR_NOM 0xD660     /* + n: package file name wrong */
#define TRQ_ERR_MOTEUR_PACKAGE 0xD800 /* engine R: the package of the practitioner's family is not loaded */
/* + n: the engine's own fault (a table it cannot use, a full diagnostic
   list): 0xDFE1 U (also an amount out of range), 0xDFE2 engine 4, 0xDFE5 R. */
#define TRQ_ERR_MOTEUR_INTERNE 0xDFE0
#define TRQ_ERR_MOTEUR_TEXTE 0xDFE3   /* engine 4: an extended text of its package cannot be read */
#define TRQ_ERR_MOTEUR_MEMOIRE 0xDFEF /* an engine has no memory for a text or a record */

/* Bases of the positions in an input zone. */
#define TRQ_POS_CHAMP 0x9000              /* + field rank: a bad field */
#define TRQ_POS_NOMBRE_CHAMPS 0xA800      /* + group rank: fields of a group that do not match */
#define TRQ_POS_GROUPE_OBLIGATOIRE 0xB000 /* + group identifier: mandatory group missing, single one repeated */
#define TRQ_POS_PRESTATION 0xE000         /* + act groups met: child group not coherent with its act */
#define TRQ_POS_GROUPE_PLACE 0xF900       /* + group rank: group out of place or excluded */

/* Trace modules of TRQ_InitTrace and of [trq] modulestrace. */
#define TRQ_TRACE_FRONT 0
#define TRQ_TRACE_MOTEUR_U 1
#define TRQ_TRACE_MOTEUR_4 2
#define TRQ_TRACE_MOTEUR_8 3
#define TRQ_TRACE_MOTEUR_M 4
#define TRQ_TRACE_MOTEUR_R 5
#define TRQ_TRACE_TOUS 6

/* ---- Start-up, shutdown, trace -------------------------------------------- */

/* Reads "korva.ini", checks and preloads "tablesi.trq", writes "25.adm" and
 * "26.adm", applies [trq] fichiertrace/modetrace/modulestrace and starts the
 * engines U, 4, 8, M, R (stopping at the first error; on any error every
 * engine is stopped again and the front stays stopped). */
KORVA_EXPORT uint16_t TRQ_InitLIB(void);
/* Stops the front and the five engines; 0xD600 when not started. */
KORVA_EXPORT uint16_t TRQ_TermLIB(void);
/* Level ucNiveau for module usModule (0 front, 1 to 5 the engines, 6 all); a
 * level of 0 switches every module off. The file name and mode are taken only
 * while no module traces; later calls reuse the stored name. */
KORVA_EXPORT uint16_t TRQ_InitTrace(const char* pcNomFichier, const char* pcModeOuverture, uint16_t usModule,
                                    uint8_t ucNiveau);

/* ---- Requests ------------------------------------------------------------- */

/* cMotifAppel 'P' or 'E'; the output is the engine's answer (or the front's
 * diagnostic), each group followed by its group 3790. */
KORVA_EXPORT uint16_t TRQ_Tarification(char cMotifAppel, void* pvZDonneesEntree, uint32_t iTailleDonneesEntree,
                                       void** ppvZDonneesSortie, uint32_t* piTailleDonneesSortie);
/* Help request; usPorteeAppel 0 to 9999. */
KORVA_EXPORT uint16_t TRQ_Assistance(char cMotifAppel, uint16_t usPorteeAppel, void* pvZDonneesEntree,
                                     uint32_t iTailleDonneesEntree, void** ppvZDonneesSortie,
                                     uint32_t* piTailleDonneesSortie);
/* One zone of version groups 3780: the front's, then engines U, 4, 8, M, R. */
KORVA_EXPORT uint16_t TRQ_LireVersion(void** ppvZDonneesSortie, uint32_t* piTailleDonneesSortie);

/* ---- Memory --------------------------------------------------------------- */

/* A new block of iTaille bytes of the front's allocation (*ppvZone is not
 * read, and is NULL after a failure): 0xF800 for a null pointer or a size of
 * 0, 0xF801 out of memory. */
KORVA_EXPORT uint16_t TRQ_AllouerZoneMem(void** ppvZone, uint32_t iTaille);
/* Releases a block of the front's allocation; null is ignored. */
KORVA_EXPORT void TRQ_LibererZoneMem(void* pvZone);

/* ---- Session variants over the data-exchange service ---------------------- */

KORVA_EXPORT uint16_t TRQ_Tarification_S(char cMotifAppel, uint16_t usNumeroSession);
KORVA_EXPORT uint16_t TRQ_Assistance_S(char cMotifAppel, uint16_t usPorteeAppel, uint16_t usNumeroSession);
KORVA_EXPORT uint16_t TRQ_LireVersion_S(uint16_t usNumeroSession);
