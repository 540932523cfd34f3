#ifndef KORVA_BILLSVC_H
#define KORVA_BILLSVC_H
/* libbillsvc: billing services.

   Conventions of the whole interface
   - Every function returns an unsigned 16-bit status: NKL_OK (0) for
     success, otherwise one of the codes below, a code of the common module
     (libcommod) or of the script module passed on as it came.
   - Start-up warnings NKL_AVERT_PAS_DE_REPERTOIRE_TRAVAIL and
     NKL_AVERT_VERSION_NON_ECRITE leave the library usable; they are returned
     only when every other step succeeded.
   - Start-up and shutdown: NKL_InitLIB before any service, NKL_TermLIB at the
     end; a start-up after a shutdown (complete or failed) starts over.
   - File codes of the common module (0xF600 to 0xF680) are raised by 2 for
     "tablebin.nkl" and by 3 for "scripts.nkl" (NKL_ERR_CRC_TABLES: CRC of
     the rule tables, NKL_ERR_SIGNATURE_SCRIPTS: signature of the scripts).
   - While the rule tables are not loaded every service returns the state of
     their load (NKL_ERR_TABLES_NON_CHARGEES before any start-up); reader
     services answer NKL_ERR_TREMO_ABSENT while the reader manager is not
     loaded.
   - Zones: input zones stay the caller's. An output zone is allocated by the
     library and released by the caller with NKL_LibererZoneMem; a service
     that fails frees its outputs and returns them null, except the statuses
     that come with an output (see each service).
   - Nothing is locked: the host serialises its calls.
*/
#include <stdint.h>

#include <korva/export.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Result codes ------------------------------------------------------- */
#define NKL_OK 0x0000
/* Warnings of the start-up. */
#define NKL_AVERT_PAS_DE_REPERTOIRE_TRAVAIL 0xF6F1 /* [commun] repertoiretravail absent */
#define NKL_AVERT_VERSION_NON_ECRITE 0xF6F2        /* a version file could not be written */
/* Errors. */
#define NKL_ERR_TABLES_NON_CHARGEES 0xF600     /* not started, or stopped */
#define NKL_ERR_VERSION_TABLES 0xF622          /* "tablebin.nkl" of a version not accepted */
#define NKL_ERR_CRC_TABLES 0xF632              /* CRC of "tablebin.nkl" wrong */
#define NKL_ERR_SIGNATURE_SCRIPTS 0xF633       /* signature of "scripts.nkl" wrong */
#define NKL_ERR_FORMAT_TABLE 0xF640            /* rows of a rule table malformed */
#define NKL_ERR_ENTETE_TABLE 0xF642            /* header of a rule table malformed */
#define NKL_ERR_NOMBRE_TABLES 0xF652           /* not exactly the 105 known rule tables */
#define NKL_ERR_DEJA_DEMARRE 0xF670            /* started already */
#define NKL_ERR_PAS_DE_REPERTOIRE_TABLES 0xF680 /* [nkl] repertoiretable absent */
#define NKL_ERR_TAILLE_RUNTIME 0xF6F3          /* script runtime size not readable */
#define NKL_ERR_SORTIE 0xF800                  /* an output pointer or count is missing */
#define NKL_ERR_MEMOIRE 0xF801                 /* no memory */
#define NKL_ERR_PARAMETRE 0xF802               /* missing or invalid argument */
#define NKL_ERR_ENTREE 0xF803                  /* input zone missing or of a bad size */
#define NKL_ERR_SERIE_EN_COURS 0xFF00          /* a lot series is open */
#define NKL_ERR_TREMO_ABSENT 0x8FFF            /* reader manager not loaded */
#define NKL_ERR_INTERNE 0xFFFF                 /* unexpected answer or state */

/* ---- Start-up and shutdown ---------------------------------------------- */
KORVA_EXPORT uint16_t NKL_InitLIB(void);
KORVA_EXPORT uint16_t NKL_TermLIB(void);

/* ---- Trace and memory ------------------------------------------------------ */
/* Switches the trace of the billing library (module 8) on for a submodule at
   a level; submodule 12 also switches module 1 submodules 1 to 8 on, 13
   module 1 and module 2 submodule 8. YUB_InitTrace does the same in append
   mode, then once more with the caller's mode. */
KORVA_EXPORT uint16_t NKL_InitTrace(const char* pcChemin, const char* pcMode, uint16_t usSousModule,
                                    uint8_t ucNiveau);
KORVA_EXPORT uint16_t YUB_InitTrace(const char* pcChemin, const char* pcMode, uint16_t usSousModule,
                                    uint8_t ucNiveau);
/* A block for the host (not zero-filled): NKL_ERR_SORTIE for a null pointer,
   NKL_ERR_MEMOIRE when memory runs out. */
KORVA_EXPORT uint16_t NKL_AllouerZoneMem(void** ppZone, uint32_t ulTaille);
/* Releases a block of the library (an output zone or NKL_AllouerZoneMem's). */
KORVA_EXPORT void NKL_LibererZoneMem(void* pZone);

/* ---- Installed base --------------------------------------------------------- */
/* After each invoice (ucSucces 1 when it succeeded): once an invoice carrying
   both the permanent and the provisional workstation identifiers went
   through, the provisional one is forgotten. Always NKL_OK. */
KORVA_EXPORT uint16_t VOR_NKLTraitementFacture(uint8_t ucSucces);

#ifdef __cplusplus
}
#endif

#endif /* KORVA_BILLSVC_H */
