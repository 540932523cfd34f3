#ifndef KORVA_BILLSVC_H
#define KORVA_BILLSVC_H
/* libbillsvc: billing services.

   Conventions of the whole interface
   - Every function returns an unsigned 16-bit status: NKL_OK (0) for
     success, otherwise one of the codes below, a code of the common module
     (libcommod) or of the script module passed on as it came.
   - Start-up warnings NKL_AVERT_PAS_DE_REPERTOIRE_TRAVAIL and
     NKL_AVERT_VERSION_NON_ECRITE leave the services usable (rule tables,
     scripts and reader manager are up). Raised by the common module's or
     the scripts' start-up, a warning is returned only when every later step
     succeeded. Raised by the installed-base steps, at the end of the
     start-up, it ends those steps: NKL_AVERT_PAS_DE_REPERTOIRE_TRAVAIL when
     [commun] repertoiretravail is absent or empty (no version file written,
     "tablebin.vor" not read), NKL_AVERT_VERSION_NON_ECRITE when a version
     file cannot be written (the installed-base steps after it are skipped).
     The installed-base steps also end the start-up with the status 1 when
     the portable-reader interface, or the reader-manager libraries it goes
     through, cannot be loaded or give no version (or when "tablebin.vor"
     names no installed-base state), and with the "tablebin.vor" codes
     below; the services stay usable then too.
   - Start-up and shutdown: NKL_InitLIB before any service, NKL_TermLIB at the
     end; a start-up after a shutdown (complete or failed) starts over.
   - File codes of the common module (0xF600 to 0xF680) are raised by 2 for
     "tablebin.nkl" and by 3 for "scripts.nkl" (NKL_ERR_CRC_TABLES: CRC of
     the rule tables, NKL_ERR_SIGNATURE_SCRIPTS: signature of the scripts).
     A verification key that is missing, unreadable or not safely kept
     (MC_CR_CLE_VERIFICATION, 0xF690, of the common module) comes unchanged.
   - While the rule tables are not loaded every service returns the state of
     their load (NKL_ERR_TABLES_NON_CHARGEES before any start-up); reader
     services answer NKL_ERR_TREMO_ABSENT while the reader manager is not
     loaded.
   - Zones: input zones stay the caller's. An output zone is allocated by the
     library and released by the caller with NKL_LibererZoneMem; a service
     that fails frees its outputs and returns them null, except those that
     hand their output over with a failure, which the caller releases all
     the same: NKL_LireDroitsBrenel, NKL_LireConfig, NKL_IdentifierTLA,
     NKL_TraduireARL and NKL_ChargerFacturesPdT whatever the status,
     NKL_FormaterFactures with 0xE310 and 0xC000 to 0xCFFF. Releasing every
     non-null output after every call, whatever its status, is always right.
   - Nothing is locked: the host serialises its calls. Every service goes
     through libcommod (its 100 process-wide zone slots, its allocator and
     trace), the scripts included, and NKL_InitLIB calls libcardsvc
     (ZRM_OuvertureSession, ZRM_InformationPoste, ZRM_FermetureSession) to
     record the installed base: serialise libbillsvc's calls together with
     the host's own libcommod calls (MC_...), as one library, and
     NKL_InitLIB with the host's libcardsvc calls too.

   Statuses by family (besides the named codes below)
   - 0xF000 + n: the reader's error code n. Among them 0xF022 (code 34: the
     reader does not know the request; the services fall back to the older
     request where there is one, so it reaches the host only when no older
     one exists or the older one is refused too).
   - 0xF0FF: a reader's answer empty, too short, of an unknown kind or
     otherwise malformed. 0xF100: the dialogue with the reader ended where it
     should not, or did not end where it should. 0xF101: a resource unknown,
     of the wrong slot, or card and reader resources not on one reader.
   - 0xF0F0: data the scripts find inconsistent (a beneficiary of the
     portable reader is left out with it; elsewhere it is the status).
   - 0xF810: an input or output zone malformed for the zone engine.
   - 0xFB04: the invoice to secure cannot be read whole from the input.
   - Input controls, each a family of codes that carries a rank n counted
     over the zone and stays at the family's last code for larger n: field n
     wrong (0x9000 to 0x9FFF); group n not admitted (0xA000 to 0xA7FF); group
     n of a wrong field count (0xA800 to 0xAFFF); a group missing or repeated,
     by its identifier (0xB000 to 0xBFFF); group n out of place (0xF900 to
     0xF9FF).
   - 0x9006 + n: the transmission file's regime code is not in the rule
     tables (n: the fields before the recipient group).
   - 1 from NKL_InitLIB: see the start-up above.
   - "tablebin.vor" (installed base), from NKL_InitLIB: 0xF610 unreadable,
     0xF620 version not accepted, 0xF630 CRC wrong, 0xF640 malformed, 0xF650
     not its tables, 0xF660 not its name.
   - Reader-manager statuses (below 0x8000, e.g. 0x0400 the reader did not
     answer, 0x0800 a session already open) come as the manager gave them.
   - A script's own error value comes as the script gave it.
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
#define NKL_ERR_TABLES_NON_CHARGEES 0xF600      /* not started, or stopped */
#define NKL_ERR_VERSION_TABLES 0xF622           /* "tablebin.nkl" of a version not accepted */
#define NKL_ERR_CRC_TABLES 0xF632               /* CRC of "tablebin.nkl" wrong */
#define NKL_ERR_SIGNATURE_SCRIPTS 0xF633        /* signature of "scripts.nkl" wrong */
#define NKL_ERR_FORMAT_TABLE 0xF640             /* rows of a rule table malformed */
#define NKL_ERR_ENTETE_TABLE 0xF642             /* header of a rule table malformed */
#define NKL_ERR_NOMBRE_TABLES 0xF652            /* not exactly the 105 known rule tables */
#define NKL_ERR_DEJA_DEMARRE 0xF670             /* started already */
#define NKL_ERR_PAS_DE_REPERTOIRE_TABLES 0xF680 /* [nkl] repertoiretable absent */
#define NKL_ERR_TAILLE_RUNTIME 0xF6F3           /* script runtime size not readable */
#define NKL_ERR_SORTIE 0xF800                   /* an output pointer or count is missing */
#define NKL_ERR_MEMOIRE 0xF801                  /* no memory */
#define NKL_ERR_PARAMETRE 0xF802                /* missing or invalid argument */
#define NKL_ERR_ENTREE 0xF803                   /* input zone missing or of a bad size */
#define NKL_ERR_SERIE_EN_COURS 0xFF00           /* a lot series is open */
#define NKL_ERR_TREMO_ABSENT 0x8FFF             /* reader manager not loaded */
#define NKL_ERR_INTERNE 0xFFFF                  /* unexpected answer or state */
/* Families (see "Statuses by family" above). */
#define NKL_DEMARRAGE_SANS_LECTEUR 0x0001 /* NKL_InitLIB: reader manager or portable-reader API not loaded */
#define NKL_ERR_LECTEUR 0xF000            /* + the reader's error code */
#define NKL_ERR_REQUETE_INCONNUE 0xF022   /* the reader does not know the request */
#define NKL_ERR_DONNEES_SCRIPTS 0xF0F0    /* data the scripts find inconsistent */
#define NKL_ERR_REPONSE_LECTEUR 0xF0FF    /* a reader's answer malformed */
#define NKL_ERR_DIALOGUE_LECTEUR 0xF100   /* the dialogue with the reader ended out of turn */
#define NKL_ERR_RESSOURCE 0xF101          /* resource unknown, of the wrong slot or not on one reader */
#define NKL_ERR_ZONE 0xF810               /* an input or output zone malformed */
#define NKL_ERR_FACTURE_ILLISIBLE 0xFB04  /* the invoice to secure cannot be read whole */
#define NKL_POS_CHAMP 0x9000              /* + field rank, at most 0x9FFF */
#define NKL_POS_REGIME 0x9006             /* + fields before the recipient group, at most 0x9FFF */
#define NKL_POS_GROUPE 0xA000             /* + group rank, at most 0xA7FF */
#define NKL_POS_NOMBRE_CHAMPS 0xA800      /* + group rank, at most 0xAFFF */
#define NKL_POS_GROUPE_ABSENT 0xB000      /* + group identifier, at most 0xBFFF */
#define NKL_POS_GROUPE_PLACE 0xF900       /* + group rank, at most 0xF9FF */

/* ---- Start-up and shutdown ---------------------------------------------- */
KORVA_EXPORT uint16_t NKL_InitLIB(void);
KORVA_EXPORT uint16_t NKL_TermLIB(void);

/* ---- Trace and memory ------------------------------------------------------ */
/* Switches the trace of the billing library (module 8) on for a submodule at
   a level; submodule 12 also switches module 1 submodules 1 to 8 on, 13
   module 1 and module 2 submodule 8. YUB_InitTrace does the same in append
   mode, then once more with the caller's mode. */
KORVA_EXPORT uint16_t NKL_InitTrace(const char* pcChemin, const char* pcMode, uint16_t usSousModule, uint8_t ucNiveau);
KORVA_EXPORT uint16_t YUB_InitTrace(const char* pcChemin, const char* pcMode, uint16_t usSousModule, uint8_t ucNiveau);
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

/* ---- Reader services ----------------------------------------------------- */
/* Card and reader resources are names of at most 8 characters of the reader
   manager's resources: the card slot (LAD 1) and the reader slot (LAD 0) of
   one reader. A cardholder code is null, empty or four digits; it is sent
   to the reader only and wiped from the library's buffers after each
   request. Reader errors come back as 0xF000 plus the reader's code; every
   reader service answers NKL_ERR_SERIE_EN_COURS while a lot series is open.
   Outputs are released with NKL_LibererZoneMem. */

/* The professional card's data as output groups (reader function 20); the
   output is null on failure. */
KORVA_EXPORT uint16_t NKL_LireCartePS(const char* pcNomRessourcePS, const char* pcNomRessourceLecteur,
                                      const char* pcCodePorteur, void** pZDataOut, uint32_t* pszTailleDataOut);
/* The rights held on the patient's card on a date (YYYYMMDD). The output is
   handed over whatever the status, possibly with a size of 0. */
KORVA_EXPORT uint16_t NKL_LireDroitsBrenel(const char* pcNomRessourcePS, const char* pcNomRessourceLecteur,
                                           const char* pcCodePorteur, const char* pcDate, void** pZDataOut,
                                           uint32_t* pszTailleDataOut);
/* The head of the configuration, every reader's configuration and state, and
   the installed-base components. The output is handed over whatever the
   status; 0x0400: a reader did not answer, the others are there. */
KORVA_EXPORT uint16_t NKL_LireConfig(void** pZDataOut, uint32_t* pszTailleDataOut);

/* ---- Portable reader --------------------------------------------------------- */
/* The patients the portable reader holds, for an identifier of 1 to 9
   characters; the outputs are cleared on failure. */
KORVA_EXPORT uint16_t NKL_DechargerBeneficiaires(const char* pcNomRessourcePS, const char* pcNomRessourceLecteur,
                                                 const char* pcCodePorteur, const char* pcIdentifiant,
                                                 int16_t* psNbZDataOut, unsigned char** TZDataOut,
                                                 uint32_t* TTailleZoneOut);
/* Erases one kind of data of the portable reader: "PDT", "BEN" or "TLA". */
KORVA_EXPORT uint16_t NKL_EffacerTLA(const char* pcNomRessourcePS, const char* pcNomRessourceLecteur,
                                     const char* pcCodePorteur, const char* pcIdentifiant, const char* pcGenre);
/* The identification of one reader, or of every reader when the resource is
   null; pcNumVersionCDC holds at most 8 characters. The output is handed over
   whatever the status, possibly with a size of 0. */
KORVA_EXPORT uint16_t NKL_IdentifierTLA(const char* pcNomRessourceLecteur, const char* pcNumVersionCDC,
                                        void** pZDataOut, uint32_t* pszTailleDataOut);
/* The reader's clock as YYYYMMDDHHMM and a NUL into a buffer of 13 bytes at
   least; the buffer is untouched on failure. */
KORVA_EXPORT uint16_t NKL_LireDateLecteur(const char* pcNomRessourceLecteur, char* pcDate);
/* Sets the reader's clock to a valid date YYYYMMDDHHMM. */
KORVA_EXPORT uint16_t NKL_MajDateLecteur(const char* pcNomRessourceLecteur, const char* pcDate);
/* ---- Invoices ----------------------------------------------------------------
   Invoices are runs of 128-byte B2 records: the record type at offset 0, its
   complement at offset 35, the last 32 bytes the certificate area. */
/* Builds the invoices of one care episode from the input zone's groups:
   cTypeFactures '1' an FSE, '2' a DRE, '3' both; cModeSecur one of the
   securing modes ('0' none; '1', '3', '4', '5' ciphered and certified by the
   reader on the professional-card resource and the reader resource of one
   reader; '2' certificate fields without the reader). The cardholder code may
   be null. 0xE310 (a DRE the reader could not certify) and 0xC000 to 0xCFFF
   come with the output; any other failure gives a null output. */
#define NKL_AVERT_DRE_NON_CERTIFIEE 0xE310
#define NKL_ERR_LECTEUR_SANS_CHIFFREMENT 0xE300
KORVA_EXPORT uint16_t NKL_FormaterFactures(const char* pcRessourcePS, const char* pcRessourceLecteur,
                                           const char* pcCodePorteur, char cTypeFactures, char cModeSecur,
                                           const void* pZDataIn, int32_t szTailleDataIn, void** pZDataOut,
                                           uint32_t* pszTailleDataOut);

/* Secures, through the reader, an invoice built without securing: a control
   script finds it in the input (pcTexteControle, at most 19 characters, is
   given to it); the output is the lot report the scripts make around the
   secured invoice. */
KORVA_EXPORT uint16_t NKL_SecuriserFacture(const char* pcRessourcePS, const char* pcRessourceLecteur,
                                           const char* pcCodePorteur, char cNologSituation, const char* pcTexteControle,
                                           const void* pZDataIn, int32_t szTailleDataIn, void** pZDataOut,
                                           uint32_t* pszTailleDataOut);

/* The groups of an invoice given as B2 records, back: the input holds the
   records in a group the translation script names; the output holds the
   groups the translation tables (or a script) make. */
KORVA_EXPORT uint16_t NKL_TraduireFSE(const void* pZDataIn, int32_t szTailleDataIn, void** pZDataOut,
                                      uint32_t* pszTailleDataOut);

/* ---- Return receipts -----------------------------------------------------------
   The text of the return receipts (group 30, field 1, of the one input zone)
   into one group 31 of 10 fields per receipt. The output comes whatever the
   status: NKL_ARL_AUCUN, NKL_ARL_ENDOMMAGE + n (damaged after n good
   receipts, which the output holds), NKL_ARL_AVERTISSEMENT (fields replaced
   by '?'). */
#define NKL_ARL_AUCUN 0xFD00
#define NKL_ARL_ENDOMMAGE 0xFD01
#define NKL_ARL_AVERTISSEMENT 0xFE00
KORVA_EXPORT uint16_t NKL_TraduireARL(int16_t sNbZDataIn, void* const* TZDataIn, const uint32_t* TTailleZoneIn,
                                      void** pZDataOut, uint32_t* pszTailleDataOut);

/* ---- Lots and transmission files ----------------------------------------------
   A lot goes into NKL_FormaterLot as the one input zone, which the lot scripts
   read: its type, its rank in a series (first, current, last, or single; a
   network series apart), whether it is secured and its invoices. Consecutive
   lots form a series from a first lot to a last one; a secured lot is
   certified by the professional's card through the reader, in one reader
   session and exclusivity kept from the first secured lot of the series to
   its last lot. While a series is open the reader services answer
   NKL_ERR_SERIE_EN_COURS; NKL_TermLIB ends a series left open. The outputs
   are freed and cleared on failure. */
#define NKL_ERR_SECUR_LOT 0xFB05   /* series rule broken, or the reader held elsewhere */
#define NKL_ERR_LECTEUR_LOT 0xFB07 /* a lot only the newer readers certify, on an older one */
KORVA_EXPORT uint16_t NKL_FormaterLot(const char* pcNomRessourcePS, const char* pcNomRessourceLecteur,
                                      const char* pcCodePorteur, int16_t sNbZDataIn, void* const* TZDataIn,
                                      const uint32_t* TTailleZoneIn, int16_t* psNbZDataOut, unsigned char** TZDataOut,
                                      uint32_t* TTailleZoneOut);
/* A transmission file: its description (the one input zone) checked by the
   file scripts and against the file report, its output groups made. Not
   refused during a lot series; no reader work. */
#define NKL_ERR_CRF 0xFC01 /* a file report portion differs from its input field */
KORVA_EXPORT uint16_t NKL_FormaterFichier(const void* pZDataIn, int32_t szTailleDataIn, void** pZDataOut,
                                          uint32_t* pszTailleDataOut);
/* ---- Portable reader: invoices, software and data --------------------------- */
/* Invoices of groups 152 (kind 1) and 162 (kind 2) of the one input zone,
   ciphered by the reader and masked, loaded into the portable reader on the
   reader resource for an identifier of 1 to 9 characters. The output (one
   entry per invoice, made by the scripts) is handed over whatever the
   status. */
#define NKL_ERR_CHARGEMENT_TLA 0xC300 /* invoices this reader cannot take */
KORVA_EXPORT uint16_t NKL_ChargerFacturesPdT(const char* pcNomRessourceLecteur, const char* pcIdentifiant,
                                             int16_t sNbZDataIn, void* const* TZDataIn, const uint32_t* TTailleZoneIn,
                                             int16_t* psNbZDataOut, unsigned char** TZDataOut,
                                             uint32_t* TTailleZoneOut);
/* The invoices the workstation had loaded, back from the portable reader
   (the input holds the workstation's record of them, groups 156 and 166);
   the outputs are cleared on failure, and empty when the reader holds none. */
KORVA_EXPORT uint16_t NKL_DechargerFacturesPdT(const char* pcNomRessourcePS, const char* pcNomRessourceLecteur,
                                               const char* pcCodePorteur, const char* pcIdentifiant, int16_t sNbZDataIn,
                                               void* const* TZDataIn, const uint32_t* TTailleZoneIn,
                                               int16_t* psNbZDataOut, unsigned char** TZDataOut,
                                               uint32_t* TTailleZoneOut);
/* The invoices made on the portable reader: one group 72 per invoice. */
KORVA_EXPORT uint16_t NKL_DechargerFSETLA(const char* pcNomRessourcePS, const char* pcNomRessourceLecteur,
                                          const char* pcCodePorteur, const char* pcIdentifiant, int16_t* psNbZDataOut,
                                          unsigned char** TZDataOut, uint32_t* TTailleZoneOut);
/* A software file (NKL_ChargerAppli) or a data file (NKL_ChargerDonneesTLA)
   of the one input zone sent to the portable reader on the reader resource,
   in blocks of the size the reader gives. */
KORVA_EXPORT uint16_t NKL_ChargerAppli(const char* pcNomRessourceLecteur, int16_t sNbZDataIn, void* const* TZDataIn,
                                       const uint32_t* TTailleZoneIn);
KORVA_EXPORT uint16_t NKL_ChargerDonneesTLA(const char* pcNomRessourceLecteur, int16_t sNbZDataIn,
                                            void* const* TZDataIn, const uint32_t* TTailleZoneIn);

/* ---- Session variants ------------------------------------------------------
   Each YUB_ twin runs its NKL_ service on the zones of a session of the
   data-exchange service (libexchange): the input is the session's input zone,
   the output is handed to the session with NKL_LibererZoneMem as its release
   function, also after a failure when the service keeps its output. The
   session number is the last argument; the others are the service's, without
   its zone arguments. Besides the service's statuses: 0xF801 the exchange
   service has no internal buffer, 0xF807 the session is not valid or has no
   input zone (the service is then not run), or the output was refused (it is
   then freed); an output refused with any other code is freed too, and that
   code is the twin's status. YUB_MajDateLecteur, YUB_LireDateLecteur and YUB_EffacerTLA take
   no session. */
KORVA_EXPORT uint16_t YUB_LireCartePS(const char* pcNomRessourcePS, const char* pcNomRessourceLecteur,
                                      const char* pcCodePorteur, uint16_t usSession);
KORVA_EXPORT uint16_t YUB_LireDroitsBrenel(const char* pcNomRessourcePS, const char* pcNomRessourceLecteur,
                                           const char* pcCodePorteur, const char* pcDate, uint16_t usSession);
KORVA_EXPORT uint16_t YUB_LireConfig(uint16_t usSession);
KORVA_EXPORT uint16_t YUB_IdentifierTLA(const char* pcNomRessourceLecteur, const char* pcNumVersionCDC,
                                        uint16_t usSession);
KORVA_EXPORT uint16_t YUB_DechargerBeneficiaires(const char* pcNomRessourcePS, const char* pcNomRessourceLecteur,
                                                 const char* pcCodePorteur, const char* pcIdentifiant,
                                                 uint16_t usSession);
KORVA_EXPORT uint16_t YUB_FormaterFactures(const char* pcRessourcePS, const char* pcRessourceLecteur,
                                           const char* pcCodePorteur, char cTypeFactures, char cModeSecur,
                                           uint16_t usSession);
KORVA_EXPORT uint16_t YUB_SecuriserFacture(const char* pcRessourcePS, const char* pcRessourceLecteur,
                                           const char* pcCodePorteur, char cNologSituation, const char* pcTexteControle,
                                           uint16_t usSession);
KORVA_EXPORT uint16_t YUB_TraduireFSE(uint16_t usSession);
KORVA_EXPORT uint16_t YUB_TraduireARL(uint16_t usSession);
KORVA_EXPORT uint16_t YUB_FormaterFichier(uint16_t usSession);
KORVA_EXPORT uint16_t YUB_FormaterLot(const char* pcNomRessourcePS, const char* pcNomRessourceLecteur,
                                      const char* pcCodePorteur, uint16_t usSession);
KORVA_EXPORT uint16_t YUB_ChargerFacturesPdT(const char* pcNomRessourceLecteur, const char* pcIdentifiant,
                                             uint16_t usSession);
KORVA_EXPORT uint16_t YUB_DechargerFacturesPdT(const char* pcNomRessourcePS, const char* pcNomRessourceLecteur,
                                               const char* pcCodePorteur, const char* pcIdentifiant,
                                               uint16_t usSession);
KORVA_EXPORT uint16_t YUB_DechargerFSETLA(const char* pcNomRessourcePS, const char* pcNomRessourceLecteur,
                                          const char* pcCodePorteur, const char* pcIdentifiant, uint16_t usSession);
KORVA_EXPORT uint16_t YUB_ChargerAppli(const char* pcNomRessourceLecteur, uint16_t usSession);
KORVA_EXPORT uint16_t YUB_ChargerDonneesTLA(const char* pcNomRessourceLecteur, uint16_t usSession);
KORVA_EXPORT uint16_t YUB_MajDateLecteur(const char* pcNomRessourceLecteur, const char* pcDate);
KORVA_EXPORT uint16_t YUB_LireDateLecteur(const char* pcNomRessourceLecteur, char* pcDate);
KORVA_EXPORT uint16_t YUB_EffacerTLA(const char* pcNomRessourcePS, const char* pcNomRessourceLecteur,
                                     const char* pcCodePorteur, const char* pcIdentifiant, const char* pcGenre);

#ifdef __cplusplus
}
#endif

#endif /* KORVA_BILLSVC_H */
