#pragma once
/*
 * Rating table library of librateu: zones, packages, package tables, trace.
 *
 * Conventions of the whole interface:
 *  - codes are unsigned 16-bit, 0 for success; functions prefixed `b` answer a
 *    BOOLEEN (1 true, 0 false) and report their faults only in the trace;
 *  - library codes: the TRQSI_CR_ names below;
 *  - a zone context (`t_ZONE_TLV`) is held by the caller; the zone functions
 *    never free a buffer: the owner releases it with the release function that
 *    pairs with the allocator (`FNCT_REALLOC`) that made it;
 *  - package and table contexts are allocated here and released with
 *    `usTRQSIpkg_LibererPackage` / `vTRQSIpkg_FermerTable`;
 *  - the library exists once in the process: one trace file, one depth limit,
 *    one pair of package allocation counters, one zone and one package switch.
 */
#include <stddef.h>
#include <stdint.h>

#include <korva/export.h>

typedef uint8_t BOOLEEN;

/* Result codes of the library. */
#define TRQSI_OK 0x0000
#define TRQSI_CR_ARGUMENT 0xDFE0      /* argument missing or out of range */
#define TRQSI_CR_MEMOIRE 0xDFEF       /* no memory */
#define TRQSI_CR_FICHIER 0xD610       /* package file cannot be opened or read, or is not a regular file */
#define TRQSI_CR_CRC 0xD630           /* package CRC wrong */
#define TRQSI_CR_FORMAT 0xD640        /* package or table malformed */
#define TRQSI_CR_TABLE 0xD650         /* table missing */
#define TRQSI_CR_NOM 0xD660           /* package name differs from its file's */
#define TRQSI_CR_TRACE_FICHIER 0xD201 /* trace file cannot be opened, or is not a regular file of ours */
#define TRQSI_CR_ZONE_POINTEUR 0xF800 /* null buffer pointer or size of 0 */
#define TRQSI_CR_ZONE_MEMOIRE 0xF801  /* zone cannot grow */
#define TRQSI_CR_ZONE_VIDE 0xF803     /* zone without a buffer */
#define TRQSI_CR_ZONE_FORMAT 0xF810   /* malformed zone */

/* ---- Zones ---------------------------------------------------------------- */

typedef enum e_ZONE_ACCES { LECTURE_SEULE = 1, LECTURE_ECRITURE = 2 } e_ZONE_ACCES;

/* Grows (or allocates, given the address of a null pointer) a zone buffer to
 * iTaille bytes keeping its contents: 0, else 0xF800 / 0xF801 with the buffer
 * unchanged. */
typedef uint16_t (*FNCT_REALLOC)(void** ppvBuffer, int iTaille);

typedef struct t_ZONE_TLV {
  unsigned char* pcBuffer;
  uint32_t ulTailleBuffer;
  uint32_t ulTailleDonnees;
  e_ZONE_ACCES eModeAcces;
  uint16_t usIdentifiantGroupe;
  uint16_t usRangGroupe;
  uint32_t ulOffsetGroupe;
  uint32_t ulLongueurGroupe;
  uint8_t ucTailleEnteteGroupe;
  uint8_t ucNombreChamp;
  uint8_t ucRangChamp;
  uint8_t ucTailleLongueurChamp;
  uint32_t ulOffsetChamp;
  uint32_t ulLongueurChamp;
  FNCT_REALLOC pfReallocFct;
} t_ZONE_TLV;

KORVA_EXPORT uint16_t usTRQSIzon_CreerZone(t_ZONE_TLV* pstZone, int iTaille, FNCT_REALLOC pfFonctionAlloc);
KORVA_EXPORT uint16_t usTRQSIzon_ChargerZone(t_ZONE_TLV* pstZone, void* pcBuffer, int iTaille, e_ZONE_ACCES eModeAcces,
                                             FNCT_REALLOC pfFonctionAlloc);
KORVA_EXPORT uint16_t usTRQSIzon_ObtenirZone(t_ZONE_TLV* pstZone, void** ppcBuffer, int* piTaille);
KORVA_EXPORT uint16_t usTRQSIzon_VerifierFormatZone(const void* pcBuffer, uint32_t ulTaille);
KORVA_EXPORT void vTRQSIzon_DupliquerContexte(t_ZONE_TLV* pstDestination, const t_ZONE_TLV* pstSource);
KORVA_EXPORT void vTRQSIzon_PositionnerDebutZone(t_ZONE_TLV* pstZone);
KORVA_EXPORT BOOLEEN bTRQSIzon_EstDernierGroupe(const t_ZONE_TLV* pstZone);
KORVA_EXPORT BOOLEEN bTRQSIzon_AtteindreGroupe(t_ZONE_TLV* pstZone, uint16_t usIdentifiant, uint8_t* pucNombreChamps);
KORVA_EXPORT BOOLEEN bTRQSIzon_AvancerGroupeSuivant(t_ZONE_TLV* pstZone, uint16_t* pusIdentifiant,
                                                    uint8_t* pucNombreChamps);
KORVA_EXPORT BOOLEEN bTRQSIzon_LireChamp(t_ZONE_TLV* pstZone, uint8_t ucChamp, void* pcDestination,
                                         uint32_t ulTailleDestination, uint32_t* pulLongueur);
KORVA_EXPORT uint16_t usTRQSIzon_AjouterGroupe(t_ZONE_TLV* pstZone, uint16_t usIdentifiant, uint8_t ucNombreChamps);
KORVA_EXPORT uint16_t usTRQSIzon_CopierGroupe(t_ZONE_TLV* pstZoneCopie, t_ZONE_TLV* pstZoneSource);
KORVA_EXPORT uint16_t usTRQSIzon_ModifierChamp(t_ZONE_TLV* pstZone, uint8_t ucChamp, const void* pcDonnees,
                                               uint32_t ulLongueur);
KORVA_EXPORT void vTRQSIzon_DemarrerTrace(void);
KORVA_EXPORT void vTRQSIzon_ArreterTrace(void);
/* Decodes at most 4 length bytes; a marker above 0x84 gives a size of 0. */
KORVA_EXPORT void vTRQSIzon_ZoneDecoderLongueur(const unsigned char* pcLongueur, uint32_t* pulLongueur,
                                                uint8_t* pucTaille);
KORVA_EXPORT void vTRQSIzon_TailleLongueur(uint32_t ulLongueur, uint8_t* pucTaille, unsigned char* pcOctets);
KORVA_EXPORT void vTRQSIzon_PositionnerDebutGroupe(t_ZONE_TLV* pstZone);
KORVA_EXPORT BOOLEEN bTRQSIzon_AvancerChampsSuivant(t_ZONE_TLV* pstZone);
KORVA_EXPORT uint16_t usTRQSIzon_ReAllouer(void** ppvBuffer, int iTaille);
KORVA_EXPORT void vTRQSIzon_Liberer(void* pvBuffer);

/* ---- Packages ------------------------------------------------------------- */

typedef struct T_EnTeteTable {
  char acNom[11];
  uint32_t ulTaille;
  uint32_t ulNombreLignes;
  uint32_t ulTailleLigne;
  uint8_t ucNombreColonnesFixe;
  uint8_t ucNombreColonnesVariable;
  uint8_t ucColonneIndex;
  char* pcTypeColonne;        /* one letter per column */
  uint32_t* pulTailleColonne; /* one size per column */
  uint32_t ulOffsetDonnees;   /* file offset of the first data byte */
} T_EnTeteTable;

typedef struct T_InfoTable {
  T_EnTeteTable stEnTeteTable;
  unsigned char* pcTablePreChargee;
  uint32_t* pulIndexLignes;  /* 256 entries or null */
  uint32_t* pulIndexOffsets; /* 256 entries (tables with variable columns) or null */
  struct T_InfoTable* pstSuivante;
} T_InfoTable;

typedef struct T_EnTetePackage {
  uint32_t ulDateCreation; /* year << 16 | month << 8 | day */
  char* pcCommentaires;    /* null when the package has no comment */
  uint16_t usVersion;      /* major << 8 | minor */
  uint16_t usVersionMinAMC;
  uint16_t usCRC; /* 0 for "TEST" */
  char acNom[13];
  char acVariante[11];
  char acRUF1[6];
  char acRUF2[6];
} T_EnTetePackage;

/* The package file as instancing checked it, held open from the instancing
 * to the release: every table read later goes through this descriptor, so a
 * file renamed over the package changes nothing; a read of a file changed in
 * place since the check (its size or modification time) answers 0xD610. */
typedef struct T_FichierPackage {
  int iDescripteur; /* -1 when none */
  int64_t llTaille;
  int64_t llModifSecondes;
  int64_t llModifNanosecondes;
} T_FichierPackage;

typedef struct T_CtxtPackage {
  char* pcCheminFichier;
  T_EnTetePackage stEnTetePackage;
  T_InfoTable* pstInfoTable;
  uint8_t ucNombreTables;
  T_FichierPackage stFichier;
} T_CtxtPackage;

typedef struct T_Marqueur {
  uint32_t ulLigne;  /* from 1; 0 before the first line */
  uint32_t ulOffset; /* within the table's data */
} T_Marqueur;

typedef struct T_Cache {
  unsigned char* pcCache;
  uint32_t ulTailleCache;
  uint32_t ulOffsetBase;
  void* pFd; /* null: a cached table reads through its package's descriptor */
} T_Cache;

typedef struct T_CtxtTable {
  T_CtxtPackage* pstCtxtPackage;
  T_InfoTable* pstInfoTable;
  T_Cache stCache;
  T_Marqueur stMarqueur;
  uint32_t* pulTailleColonneLigne; /* entry [0] is column 1 */
  uint32_t* pulOffsetColonneLigne;
  uint32_t ulTailleLigne;
} T_CtxtTable;

/* Process-wide state of the package module. */
KORVA_EXPORT BOOLEEN bGPkgTraceActive;
KORVA_EXPORT BOOLEEN bGPkgLittleEndian;
KORVA_EXPORT uint32_t ulGPkgNbAlloc;
KORVA_EXPORT uint32_t ulGPkgNbAllocErr;

/* A package is read only from a regular file, never through a link, of at
 * most 2 GiB - 1 bytes (0xD640 beyond); the tables read later read that same
 * file, checked whole at instancing (T_FichierPackage). */
KORVA_EXPORT uint16_t usTRQSIpkg_InstancierPackage(const char* pcNomPackage, T_CtxtPackage** ppstCPackage);
KORVA_EXPORT uint16_t usTRQSIpkg_LibererPackage(T_CtxtPackage** ppstCPackage);
/* 0 while the package's file is the one instancing checked, unchanged in
 * place since (size and modification time, by fstat on the descriptor held
 * from the instancing to the release); else 0xD610, with an error line of
 * the trace naming the package. 0xDFE0 for a null context. */
KORVA_EXPORT uint16_t usTRQSIpkg_ControlerFichier(T_CtxtPackage* pstCPackage);
KORVA_EXPORT uint16_t usTRQSIpkg_ConsulterTable(const char* pcNomTable, T_CtxtPackage* pstCPackage, BOOLEEN* pbExiste,
                                                uint32_t* pulNombreLignes);
KORVA_EXPORT void vTRQSIpkg_DemarrerTrace(void);
KORVA_EXPORT void vTRQSIpkg_ArreterTrace(void);
KORVA_EXPORT void* pvTRQSIpkg_malloc(size_t ulTaille);
KORVA_EXPORT void vTRQSIpkg_free(void* pvBloc);
/* The steps of the instancing; pFd is the package's FILE*. */
KORVA_EXPORT BOOLEEN bTRQSIpkg_ControlCRC(void* pFd);
KORVA_EXPORT uint16_t usTRQSIpkg_ChargerEnTetePackage(void* pFd, T_CtxtPackage* pstCPackage);
KORVA_EXPORT uint16_t usTRQSIpkg_ChargerEnTeteFixeTable(void* pFd, T_InfoTable* pstInfoTable);
KORVA_EXPORT uint16_t usTRQSIpkg_ChargerEnTeteVarTable(void* pFd, T_InfoTable* pstInfoTable);
KORVA_EXPORT uint16_t usTRQSIpkg_ControlerDonneesTable(void* pFd, T_InfoTable* pstInfoTable);
KORVA_EXPORT uint16_t usTRQSIpkg_IndexerTable(void* pFd, T_InfoTable* pstInfoTable);

/* ---- Package tables ------------------------------------------------------- */

KORVA_EXPORT uint16_t usTRQSIpkg_PreChargerTable(const char* pcNomTable, T_CtxtPackage* pstCPackage);
KORVA_EXPORT uint16_t usTRQSIpkg_DeChargerTable(const char* pcNomTable, T_CtxtPackage* pstCPackage);
KORVA_EXPORT uint16_t usTRQSIpkg_OuvrirTable(const char* pcNomTable, uint8_t ucCouvertureCache,
                                             T_CtxtPackage* pstCPackage, T_CtxtTable** ppstCTable);
KORVA_EXPORT void vTRQSIpkg_FermerTable(T_CtxtTable** ppstCTable);
KORVA_EXPORT BOOLEEN bTRQSIpkg_AtteindreLigne(T_CtxtTable* pstCTable, uint32_t ulLigne, const T_Marqueur* pstMarqueurIn,
                                              T_Marqueur* pstMarqueurOut);
KORVA_EXPORT BOOLEEN bTRQSIpkg_RechercherLigne(T_CtxtTable* pstCTable, uint8_t ucColonne, const void* pcValeur,
                                               uint32_t ulTailleValeur, const T_Marqueur* pstMarqueurIn,
                                               T_Marqueur* pstMarqueurOut);
KORVA_EXPORT BOOLEEN bTRQSIpkg_LireLigne(T_CtxtTable* pstCTable, uint8_t ucColonne, void* pcBuffer,
                                         uint32_t ulTailleBuffer, uint32_t* pulLongueur);
KORVA_EXPORT uint16_t usTRQSIpkg_ChargerPageCache(T_CtxtTable* pstCTable, uint32_t ulOffset);
KORVA_EXPORT void vTRQSIpkg_AnalyserLigneTable(T_CtxtTable* pstCTable);
KORVA_EXPORT void vTRQSIpkg_RealigneDonnee(void* pcDonnee, uint32_t ulTaille);
KORVA_EXPORT uint16_t usTRQSIpkg_TranscrireUShort(const void* pcOctets, uint32_t ulTaille);
KORVA_EXPORT uint32_t ulTRQSIpkg_TranscrireULong(const void* pcOctets, uint32_t ulTaille);
KORVA_EXPORT int16_t sTRQSIpkg_TranscrireShort(const void* pcOctets, uint32_t ulTaille);
KORVA_EXPORT int32_t lTRQSIpkg_TranscrireLong(const void* pcOctets, uint32_t ulTaille);
KORVA_EXPORT void vTRQSIpkg_TranscrireUPourTable(uint32_t ulNombre, void* pcOctets, uint32_t ulTaille);
KORVA_EXPORT void vTRQSIpkg_TranscrirePourTable(int32_t lNombre, void* pcOctets, uint32_t ulTaille);

/* ---- Trace ---------------------------------------------------------------- */

enum { TRQSI_TRC_LIGNE = 0, TRQSI_TRC_OUVRE = 1, TRQSI_TRC_FERME = 2, TRQSI_TRC_OUVRE_FERME = 3, TRQSI_TRC_ERREUR = 4 };

/* The trace file is created 0600 and never through a link; an existing file
 * is taken only when it is a regular file of the running user (it is then
 * made 0600, and emptied for "w" only after these checks). */
KORVA_EXPORT uint16_t usTRQSItrc_ConfigTrace(const char* pcNomFichier, const char* pcMode, uint8_t ucProfondeur);
KORVA_EXPORT uint16_t usTRQSItrc_TracerEnTeteFonction(const char* pcFormat, ...) __attribute__((format(printf, 1, 2)));
KORVA_EXPORT uint16_t usTRQSItrc_Tracer(uint8_t ucType, const char* pcFormat, ...)
    __attribute__((format(printf, 2, 3)));
KORVA_EXPORT uint16_t usTRQSItrc_TracerBinaire(uint8_t ucType, const char* pcTitre, const void* pcOctets,
                                               uint16_t usNombre);
/* Prefix and suffix buffers of 256 characters; deep nesting is clamped. */
KORVA_EXPORT uint16_t usIndenter(uint8_t ucType, char* pcPrefixe, char* pcSuffixe);
