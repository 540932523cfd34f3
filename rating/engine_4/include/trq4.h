#pragma once
/*
 * Rating engine 4 (librate4): rates invoices by selecting the complementary
 * insurer's coverage entries (DPC) read from the patient card's reserved zone,
 * or semi-manually from the invoice's own formula and amounts. It offers the
 * eight operations of the rating engine contract under the prefix TRQ4_; the
 * rating front is its only caller.
 *
 * Conventions of the whole interface:
 *  - every operation but TRQ4_LibererZoneMem returns an unsigned 16-bit code,
 *    0 for success;
 *  - an output zone (rating, help and version calls) is a new block of the
 *    engine's own allocator, released by the caller with TRQ4_LibererZoneMem;
 *    a failing call leaves no output and does not touch the output pointers;
 *    both output pointers must be given (0xF800 otherwise);
 *  - everything an invoice lacks or breaks is a diagnostic (group 3750) in a
 *    zone returned with code 0;
 *  - input zones stay the caller's and are never kept after the call;
 *  - the engine binds the rating table library of librateu from the process:
 *    one trace file, one depth limit, one package state for the whole family.
 *
 * Codes: 0xD600 not started, 0xD670 already started (warning), 0xD680 ini file
 * missing or not a regular file, or table directory missing, 0xD690 ini file
 * of another user than root or the running user, or writable by others,
 * 0xD612 / 0xD632 / 0xD642 / 0xD652 / 0xD662
 * package file, CRC, format, table, name, 0xD622 package version refused,
 * 0xF6F1 / 0xF6F2 version files (warnings), 0xF800 null pointer, 0xF801 no
 * memory, 0xF802 bad argument, 0xF803 empty input zone, 0xF810 malformed input
 * zone, 0xDFE2 internal error, 0xDFE3 unreadable text column, 0xDFEF no memory
 * for an internal record, 0xD201 trace file.
 */
#include <stdint.h>

#include <korva/export.h>

/* The package statuses, each the table library's own turned into the
 * engine's. */
#define TRQ4_CR_FICHIER 0xD612 /* package file cannot be opened or read */
#define TRQ4_CR_CRC 0xD632     /* package CRC wrong */
#define TRQ4_CR_FORMAT 0xD642  /* package or table malformed */
#define TRQ4_CR_TABLE 0xD652   /* table missing */
#define TRQ4_CR_NOM 0xD662     /* package name differs from its file's */

/* Start-up from the path of "korva.ini": reads [trq] repertoiretable and
 * [commun] repertoiretravail, loads "tables4.trq", writes "32.adm" and
 * "33.adm". */
KORVA_EXPORT uint16_t TRQ4_InitLIB(const char* pcCheminIni);
/* Shutdown; 0xD600 when not started. */
KORVA_EXPORT uint16_t TRQ4_TermLIB(void);
/* Trace switch: level 0 off, 1 depth 8, 2 and more depth 255 with the package
 * and zone detail; usModule is only written to the trace. */
KORVA_EXPORT uint16_t TRQ4_InitTrace(const char* pcNomFichier, const char* pcModeOuverture, uint16_t usModule,
                                     uint8_t ucNiveau);

/* Rates one invoice zone; cMotifAppel is only written to the trace. */
KORVA_EXPORT uint16_t TRQ4_Tarification(char cMotifAppel, void* pvZDonneesEntree, int iTailleDonneesEntree,
                                        void** ppvZDonneesSortie, int* piTailleDonneesSortie);
/* Help call: what the invoice would get; usPorteeAppel 0 for every act, else
 * the number of one act (0xF802 when no act of that number went through). */
KORVA_EXPORT uint16_t TRQ4_Assistance(char cMotifAppel, uint16_t usPorteeAppel, void* pvZDonneesEntree,
                                      int iTailleDonneesEntree, void** ppvZDonneesSortie, int* piTailleDonneesSortie);
/* One group 3780: "4", "0107", package version, variant, comment. */
KORVA_EXPORT uint16_t TRQ4_LireVersion(void** ppvZDonneesSortie, int* piTailleDonneesSortie);

/* Grows (or allocates, when *ppvZone is null) a block of the engine's
 * allocator to iTaille bytes: 0xF800 for a null pointer or a size of 0, 0xF801
 * when memory runs out (the block is unchanged). */
KORVA_EXPORT uint16_t TRQ4_AllouerZoneMem(void** ppvZone, int iTaille);
/* Releases a block of the engine's allocator; null is ignored. */
KORVA_EXPORT void TRQ4_LibererZoneMem(void* pvZone);
