#pragma once
/* libcommod: the common data module of the billing side.

   Conventions of the whole interface
   - Every function named MC_us... returns an unsigned 16-bit status: MC_OK
     (0) for success, otherwise one of the MC_CR_ codes below. Functions named
     MC_st... return an unsigned 32-bit size (MC_stDecoderLongueur: a status
     in 32 bits). Functions named MC_b... or b... return a 32-bit boolean: 1
     true, 0 false.
   - Memory: blocks handed to the caller (copies, paths, created zone
     buffers) come from MC_Allouer and are released with MC_Liberer only.
   - Zones: 100 process-wide slots, numbered 0 to 99 (0xFFFF: no zone). A
     wrapped buffer stays the caller's; a created zone's buffer is never freed
     by releasing the zone: take it with MC_pucLireBuffer and free it with
     MC_Liberer.
   - Zone byte format: a group is a 16-bit big-endian identifier (1 to
     65535), a coded length of its contents, then its fields; a field is a
     coded length and its bytes. Coded length written: 0-127 one byte;
     128-254 0x81 n; 255-65534 0x82 + 2 bytes; 65535-16777214 0x83 + 3 bytes;
     above 0x84 + 4 bytes (big-endian). Read: a first byte up to 0x80 is the
     length itself; 0x81-0x84 announce 1-4 big-endian bytes.
   - Trace: one trace file per process, switched on by MC_usActiverTrace;
     texts are ISO 8859-1 bytes. A format is always the caller's literal.
   - Nothing is locked: callers serialise their calls. libbillsvc (the NKL_
     and YUB_ services, their scripts included) works through this module's
     zones, allocator and trace: a host serialises its calls to libbillsvc
     and to this module together, as one library (one thread on the zones
     and another on the services would give one slot two zones).
*/
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>

#include <korva/export.h>

/* ---- Status codes ---------------------------------------------------- */

#define MC_OK 0x0000

/* Common to every part of the module. */
#define MC_CR_SORTIE_NULLE 0xF800    /* a required output pointer is null */
#define MC_CR_MEMOIRE 0xF801         /* no memory, or no free zone slot */
#define MC_CR_PARAMETRE 0xF802       /* invalid argument; file: bad coded length */
#define MC_CR_TROP_PETIT 0xF804      /* buffer too small */
#define MC_CR_FIN 0xF805             /* end reached, or not found */
#define MC_CR_OCCURRENCE 0xF806      /* the identifier occurs, not that occurrence */
#define MC_CR_NUMERO 0xF807          /* zone or file number unknown */
#define MC_CR_PLUS_DE_FICHIER 0xF80A /* all 100 file numbers in use */
#define MC_CR_MALFORMEE 0xF810       /* malformed zone */
#define MC_CR_MAUVAIS_TYPE 0xF811    /* wrong zone kind; file not open for writing */
#define MC_CR_POSITION 0xFFFE        /* position beyond the current field */

/* Files, start-up and version files. */
/* A file cannot be opened, read, written or positioned; also a file that is
   no regular file (a FIFO, a device, a directory, a link: answered at once),
   a version file (.adm) over 4096 bytes (MC_usLireVersionComposant), and a
   table file that another user owns when it is to be written. */
#define MC_CR_FICHIER 0xF610
#define MC_CR_VERSION 0xF620     /* the module's version is outside the file's range */
#define MC_CR_CONTROLE 0xF630    /* CRC or signature does not match */
#define MC_CR_FORMAT 0xF640      /* a file ends early or breaks its format */
#define MC_CR_NOM_FICHIER 0xF660 /* the header line names another file */
/* "korva.ini" or the signature verification key cannot be trusted.
   MC_usInitLIB: "korva.ini" of the configuration directory is there but is
   no regular file (a link, a FIFO, a device), is owned by another user than
   root or the running user, or is writable by others than its owner; the
   start-up stops. (The ...Korva readers read such a file as no file.)
   Signed files: the key's file is missing, unreadable or no 1024-bit RSA
   public key, lies outside the configuration directory, is a link, or it or
   "korva.ini" breaks the rule above. The trace names the file and the
   reason. */
#define MC_CR_CLE_VERIFICATION 0xF690
#define MC_CR_SANS_REPERTOIRE_TABLES 0xF680  /* [commun] repertoiretable missing */
#define MC_CR_SANS_REPERTOIRE_TRAVAIL 0xF6F1 /* warning: [commun] repertoiretravail missing */
#define MC_CR_VERSION_NON_ECRITE 0xF6F2      /* warning: a version file not written */
#define MC_CR_DEMARRAGE_MEMOIRE 0xFFFB       /* no memory at start-up */

/* Trace file. */
#define MC_CR_TRACE_SOUS_MODULE 0xD000  /* module 1 with a submodule outside 1-8 */
#define MC_CR_TRACE_OUVERTURE 0xD201    /* the trace file cannot be opened */
#define MC_CR_TRACE_TABLE_PLEINE 0xD202 /* 100 module pairs in use */
#define MC_CR_TRACE_FERMETURE 0xFFFF    /* the trace file cannot be closed */

/* Dictionary control: position of the first fault in the zone (n from 1).
   A code never leaves its family: past the family's last code the control
   answers that last code (field 4095 and beyond: 0x9FFF; group 2047 and
   beyond: 0xA7FF, 0xAFFF), meaning "at or beyond that position". The macros
   give the exact code for n up to 4095 (fields) or 2047 (groups) only. */
#define MC_CR_CHAMP(n) (0x9000 + (n))     /* field n of the zone is wrong */
#define MC_CR_GROUPE(n) (0xA000 + (n))    /* group n is unknown or misplaced */
#define MC_CR_NB_CHAMPS(n) (0xA800 + (n)) /* group n has a wrong field count */

/* ---- Memory zones ---------------------------------------------------- */

/* Slots and buffers (any zone kind). */
KORVA_EXPORT uint16_t MC_usCreerZoneMemoire(uint32_t taille, int32_t structuree, uint16_t* zone);
KORVA_EXPORT uint16_t MC_usInitialiserZoneMemoire(void* buffer, uint32_t taille, uint16_t* zone, int32_t structuree);
KORVA_EXPORT uint16_t MC_usInitialiserZoneMemoireNonPlein(void* buffer, uint32_t taille, uint32_t tailleDonnees,
                                                          uint16_t* zone, int32_t structuree);
KORVA_EXPORT uint16_t MC_usLibererZoneMemoire(uint16_t zone);
KORVA_EXPORT uint16_t MC_usRedimensionner(uint16_t zone, uint32_t taille);
KORVA_EXPORT uint16_t MC_pucLireBuffer(uint16_t zone, uint32_t* tailleDonnees, uint8_t** buffer);

/* Position and walking (structured zones). Null outputs are not written. */
KORVA_EXPORT uint16_t MC_usPositionnerDebut(uint16_t zone);
KORVA_EXPORT uint16_t MC_usPositionnerFin(uint16_t zone, int32_t parcourirChamps);
KORVA_EXPORT uint16_t MC_usFinZone(uint16_t zone, int32_t* fin);
KORVA_EXPORT uint16_t MC_usFinGroupe(uint16_t zone, int32_t* fin);
KORVA_EXPORT uint16_t MC_usFinDonnees(uint16_t zone, int32_t* fin);
KORVA_EXPORT uint16_t MC_usAvancerGroupeSuivant(uint16_t zone, uint16_t n, int32_t parcourirChamps,
                                                uint16_t* identifiant);
KORVA_EXPORT uint16_t MC_usAvancerChampSuivant(uint16_t zone, uint16_t n, uint16_t* numero, uint8_t** donnees,
                                               uint32_t* longueur);
KORVA_EXPORT uint16_t MC_usRechercherGroupeSuivant(uint16_t zone, uint16_t identifiant, uint16_t occurrence,
                                                   int32_t parcourirChamps);
KORVA_EXPORT uint16_t MC_usRechercherGroupe(uint16_t zone, uint16_t identifiant, uint16_t occurrence,
                                            int32_t parcourirChamps);
KORVA_EXPORT uint16_t MC_usRechercherChamp(uint16_t zone, uint16_t identifiant, uint16_t occurrence, uint16_t numero,
                                           int32_t parcourirChamps, uint8_t** donnees, uint32_t* longueur);
KORVA_EXPORT uint16_t MC_usLireGroupeSuivant(uint16_t zone, int32_t parcourirChamps, uint16_t* identifiant,
                                             uint16_t* occurrence);
KORVA_EXPORT uint16_t MC_usLireCompteurGroupe(uint16_t zone, uint16_t* compteur);
KORVA_EXPORT uint16_t MC_usLireCompteurChamp(uint16_t zone, uint16_t* compteur);

/* Building and changing (structured zones). */
KORVA_EXPORT uint16_t MC_usAjouterGroupe(uint16_t zone, uint16_t identifiant);
KORVA_EXPORT uint16_t MC_usAjouterChamp(uint16_t zone, const void* donnees, uint32_t longueur);
KORVA_EXPORT uint16_t MC_usModifierChamp(uint16_t zone, const void* donnees, uint32_t position, uint32_t longueur,
                                         int32_t agrandissement);
KORVA_EXPORT uint16_t MC_usExtraireChamp(uint16_t zone, uint8_t** pointeur, uint32_t position, uint32_t longueur);

/* Raw zones. MC_usLireZoneMemoire copies into the area *destination points to. */
KORVA_EXPORT uint16_t MC_usLireZoneMemoire(uint16_t zone, uint32_t offset, uint8_t** destination, uint32_t longueur);
KORVA_EXPORT uint16_t MC_usEcrireZoneMemoire(uint16_t zone, uint32_t offset, const void* donnees, uint32_t longueur);

/* Length and header coders (no zone: they work on a buffer). The coders
   write at (*buffer + offset) without a bound: the caller has made room. */
KORVA_EXPORT uint32_t MC_stCalculerTailleLongueur(uint32_t l);
KORVA_EXPORT uint32_t MC_stCalculerTailleChamp(uint32_t l);
KORVA_EXPORT uint32_t MC_stCalculerTailleEnteteGroupe(uint32_t l);
KORVA_EXPORT uint32_t MC_stCalculerTailleGroupe2(uint32_t l);
/* n further arguments of type uint32_t: the data lengths of n fields. The
   count is 16 bits wide: only the low 16 bits of n are used (it is declared
   with its promoted type, which a variable argument list needs). */
KORVA_EXPORT uint32_t MC_stCalculerTailleGroupe1(unsigned int n, ...);
KORVA_EXPORT uint32_t MC_stCoderLongueur(uint32_t l, uint32_t offset, uint8_t** buffer);
KORVA_EXPORT uint32_t MC_stCoderEnteteGroupe(uint16_t identifiant, uint32_t l, uint32_t offset, uint8_t** buffer);
/* MC_OK, MC_CR_MALFORMEE (more than 4 length bytes, or bytes reaching borne)
   or MC_CR_PARAMETRE (offset at or beyond borne). */
KORVA_EXPORT uint32_t MC_stDecoderLongueur(const uint8_t* buffer, uint32_t borne, uint32_t offset, uint32_t* longueur,
                                           uint32_t* nbOctets);
KORVA_EXPORT uint16_t MC_usDecoderEnteteGroupe(const uint8_t* buffer, uint32_t borne, uint32_t offset,
                                               uint16_t* identifiant, uint32_t* longueur, uint32_t* tailleEntete);

/* Checking. */
KORVA_EXPORT uint16_t MC_usControlerSyntaxeZoneMemoire(uint16_t zone);

/* ---- Trace file ------------------------------------------------------ */

/* Codes: MC_CR_PARAMETRE bad path or mode ("w", "wb", "a", "ab"), and the
   MC_CR_TRACE_ codes. Level 0 closes the file; levels above 2 count as 2. */
KORVA_EXPORT uint16_t MC_usActiverTrace(const char* chemin, const char* mode, uint16_t module, uint16_t sousModule,
                                        uint8_t niveau);
/* Kinds: 0 service entry (time stamp), 1 one-line block, 2 block opening,
   3 block closing, 4 detail, 5 error. */
KORVA_EXPORT void MC_TraceEcrire(uint16_t module, uint16_t sousModule, uint16_t type, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
KORVA_EXPORT void MC_TraceEcrire2(uint16_t module, uint16_t sousModule, uint16_t type, const char* format,
                                  va_list arguments) __attribute__((format(printf, 4, 0)));
KORVA_EXPORT void MC_TraceEcrireBinaire(uint16_t module, uint16_t sousModule, const char* nom, const uint8_t* octets,
                                        uint16_t nombre);
KORVA_EXPORT int32_t MC_bTraceActive(void);

/* ---- Utilities and allocation counters ------------------------------- */

/* Running total of the bytes requested from MC_Allouer (failed requests
   included; MC_Liberer never lowers it) and its largest value. */
KORVA_EXPORT uint32_t ulMemAllouee;
KORVA_EXPORT uint32_t ulMaxAlloue;

KORVA_EXPORT void* MC_Allouer(uint32_t taille);
KORVA_EXPORT void MC_Liberer(void* bloc);

/* Character classes of the current locale; an empty text passes, null fails. */
KORVA_EXPORT int32_t MC_bEstNumerique(const char* texte);
KORVA_EXPORT int32_t MC_bEstAlphaNumerique(const char* texte);
KORVA_EXPORT int32_t MC_bEstAlphabetique(const char* texte);
KORVA_EXPORT int32_t MC_bCompareChaine(const char* texte1, const char* texte2);

/* Dates: texts YYMMDD, YYYYMMDD, YYYYMMDDhhmm. */
KORVA_EXPORT int32_t bOUTILSEstDateValide(uint16_t annee, uint8_t mois, uint8_t jour, uint8_t heure, uint8_t minute);
KORVA_EXPORT int32_t MC_bEstDateNumeriqueValide(uint16_t annee, uint8_t mois, uint8_t jour);
KORVA_EXPORT int32_t bOUTILSEstDate6(const char* texte);
KORVA_EXPORT int32_t bOUTILSEstDate8(const char* texte);
KORVA_EXPORT int32_t bOUTILSEstDate12(const char* texte);
KORVA_EXPORT int32_t MC_bEstDateChaineValide(const char* texte);
KORVA_EXPORT int32_t MC_bDateChaineANumerique(const char* texte, uint16_t* annee, uint8_t* mois, uint8_t* jour);
/* The text area holds longueur + 1 bytes; a part too wide for its digits is refused. */
KORVA_EXPORT int32_t MC_bDateNumeriqueAChaine(uint16_t annee, uint8_t mois, uint8_t jour, uint8_t longueur,
                                              char* texte);

/* Writes the decimal text of valeur (sign included) when it takes at most
   chiffres characters; the area holds chiffres + 1 bytes. */
KORVA_EXPORT int32_t MC_bLongAChaine(int32_t valeur, char* texte, uint32_t chiffres);

/* Reductions by dictionary type (the type letter in the low byte of type):
   'A' capitals, digits, blanks; 'L' capitals, blanks; 'N' digits; 'D' date. */
KORVA_EXPORT int32_t MC_bReduireChaine(char* texte, uint32_t longueur, uint32_t type, uint32_t* longueurReduite);
KORVA_EXPORT int32_t bChaineCtrlFormat(const void* octets, uint32_t longueur, uint32_t type,
                                       uint32_t* longueurSignificative);
KORVA_EXPORT int32_t MC_bReduireChaineCtrl(const void* octets, char** copie, uint32_t longueur, uint32_t type,
                                           uint32_t* longueurReduite);

/* Folds a text to capitals, digits and blanks into a new block. */
KORVA_EXPORT int32_t MC_bConvertirEtenduEnAlpha(const char* texte, char** copie, uint32_t* longueur, int32_t supprimer);

/* Files. */
KORVA_EXPORT uint16_t MC_usLongueurFichier(FILE* flux, uint32_t* longueur);
KORVA_EXPORT uint16_t MC_usCreerNomCompletFichier(const char* repertoire, const char* nom, char** chemin);

/* The rest of the module (dictionary control, start-up, binary table files,
   signatures, ini files). */
#include "commod_files.h"
