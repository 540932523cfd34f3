#pragma once
/* libcommod: the common data module of the billing side.

   Conventions of the whole interface
   - Every function named MC_us... returns an unsigned 16-bit status: 0 for
     success, otherwise one of the codes below. Functions named MC_st... return
     an unsigned 32-bit size (MC_stDecoderLongueur: a status in 32 bits).
     Functions named MC_b... or b... return a 32-bit boolean: 1 true, 0 false.
   - Common codes: 0xF800 null output pointer, 0xF801 no memory or no free
     slot, 0xF802 invalid argument, 0xF804 buffer too small, 0xF805 end
     reached or not found, 0xF806 occurrence not found, 0xF807 bad zone
     number, 0xF810 malformed zone, 0xF811 wrong zone kind, 0xFFFE position
     beyond the current field.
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
   - Nothing is locked: callers serialise their calls.
*/
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>

#include <korva/export.h>

/* ---- Memory zones ---------------------------------------------------- */

/* Slots and buffers (any zone kind). */
KORVA_EXPORT uint16_t MC_usCreerZoneMemoire(uint32_t taille, int32_t structuree, uint16_t* zone);
KORVA_EXPORT uint16_t MC_usInitialiserZoneMemoire(void* buffer, uint32_t taille, uint16_t* zone,
                                                  int32_t structuree);
KORVA_EXPORT uint16_t MC_usInitialiserZoneMemoireNonPlein(void* buffer, uint32_t taille,
                                                          uint32_t tailleDonnees, uint16_t* zone,
                                                          int32_t structuree);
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
KORVA_EXPORT uint16_t MC_usAvancerChampSuivant(uint16_t zone, uint16_t n, uint16_t* numero,
                                               uint8_t** donnees, uint32_t* longueur);
KORVA_EXPORT uint16_t MC_usRechercherGroupeSuivant(uint16_t zone, uint16_t identifiant,
                                                   uint16_t occurrence, int32_t parcourirChamps);
KORVA_EXPORT uint16_t MC_usRechercherGroupe(uint16_t zone, uint16_t identifiant, uint16_t occurrence,
                                            int32_t parcourirChamps);
KORVA_EXPORT uint16_t MC_usRechercherChamp(uint16_t zone, uint16_t identifiant, uint16_t occurrence,
                                           uint16_t numero, int32_t parcourirChamps,
                                           uint8_t** donnees, uint32_t* longueur);
KORVA_EXPORT uint16_t MC_usLireGroupeSuivant(uint16_t zone, int32_t parcourirChamps,
                                             uint16_t* identifiant, uint16_t* occurrence);
KORVA_EXPORT uint16_t MC_usLireCompteurGroupe(uint16_t zone, uint16_t* compteur);
KORVA_EXPORT uint16_t MC_usLireCompteurChamp(uint16_t zone, uint16_t* compteur);

/* Building and changing (structured zones). */
KORVA_EXPORT uint16_t MC_usAjouterGroupe(uint16_t zone, uint16_t identifiant);
KORVA_EXPORT uint16_t MC_usAjouterChamp(uint16_t zone, const void* donnees, uint32_t longueur);
KORVA_EXPORT uint16_t MC_usModifierChamp(uint16_t zone, const void* donnees, uint32_t position,
                                         uint32_t longueur, int32_t agrandissement);
KORVA_EXPORT uint16_t MC_usExtraireChamp(uint16_t zone, uint8_t** pointeur, uint32_t position,
                                         uint32_t longueur);

/* Raw zones. MC_usLireZoneMemoire copies into the area *destination points to. */
KORVA_EXPORT uint16_t MC_usLireZoneMemoire(uint16_t zone, uint32_t offset, uint8_t** destination,
                                           uint32_t longueur);
KORVA_EXPORT uint16_t MC_usEcrireZoneMemoire(uint16_t zone, uint32_t offset, const void* donnees,
                                             uint32_t longueur);

/* Length and header coders (no zone: they work on a buffer). The coders
   write at (*buffer + offset) without a bound: the caller has made room. */
KORVA_EXPORT uint32_t MC_stCalculerTailleLongueur(uint32_t l);
KORVA_EXPORT uint32_t MC_stCalculerTailleChamp(uint32_t l);
KORVA_EXPORT uint32_t MC_stCalculerTailleEnteteGroupe(uint32_t l);
KORVA_EXPORT uint32_t MC_stCalculerTailleGroupe2(uint32_t l);
/* n further arguments of type uint32_t: the data lengths of n fields. */
KORVA_EXPORT uint32_t MC_stCalculerTailleGroupe1(uint16_t n, ...);
KORVA_EXPORT uint32_t MC_stCoderLongueur(uint32_t l, uint32_t offset, uint8_t** buffer);
KORVA_EXPORT uint32_t MC_stCoderEnteteGroupe(uint16_t identifiant, uint32_t l, uint32_t offset,
                                             uint8_t** buffer);
/* 0, 0xF810 (more than 4 length bytes, or bytes reaching borne) or 0xF802
   (offset at or beyond borne). */
KORVA_EXPORT uint32_t MC_stDecoderLongueur(const uint8_t* buffer, uint32_t borne, uint32_t offset,
                                           uint32_t* longueur, uint32_t* nbOctets);
KORVA_EXPORT uint16_t MC_usDecoderEnteteGroupe(const uint8_t* buffer, uint32_t borne, uint32_t offset,
                                               uint16_t* identifiant, uint32_t* longueur,
                                               uint32_t* tailleEntete);

/* Checking. */
KORVA_EXPORT uint16_t MC_usControlerSyntaxeZoneMemoire(uint16_t zone);

/* ---- Trace file ------------------------------------------------------ */

/* Codes: 0xF802 bad path or mode ("w", "wb", "a", "ab"), 0xD201 open
   failed, 0xD202 100 pairs in use, 0xD000 module 1 with a submodule outside
   1-8, 0xFFFF close failed. Level 0 closes the file; levels above 2 count as 2. */
KORVA_EXPORT uint16_t MC_usActiverTrace(const char* chemin, const char* mode, uint16_t module,
                                        uint16_t sousModule, uint8_t niveau);
/* Kinds: 0 service entry (time stamp), 1 one-line block, 2 block opening,
   3 block closing, 4 detail, 5 error. */
KORVA_EXPORT void MC_TraceEcrire(uint16_t module, uint16_t sousModule, uint16_t type,
                                 const char* format, ...) __attribute__((format(printf, 4, 5)));
KORVA_EXPORT void MC_TraceEcrire2(uint16_t module, uint16_t sousModule, uint16_t type,
                                  const char* format, va_list arguments)
    __attribute__((format(printf, 4, 0)));
KORVA_EXPORT void MC_TraceEcrireBinaire(uint16_t module, uint16_t sousModule, const char* nom,
                                        const uint8_t* octets, uint16_t nombre);
KORVA_EXPORT int32_t MC_bTraceActive(void);

/* ---- Utilities and allocation counters ------------------------------- */

/* Running total of the bytes requested from MC_Allouer (failed requests
   included; MC_Liberer never lowers it) and its largest value. */
#ifdef __cplusplus
extern "C" {
#endif
extern __attribute__((visibility("default"))) uint32_t ulMemAllouee;
extern __attribute__((visibility("default"))) uint32_t ulMaxAlloue;
#ifdef __cplusplus
}
#endif

KORVA_EXPORT void* MC_Allouer(uint32_t taille);
KORVA_EXPORT void MC_Liberer(void* bloc);

/* Character classes of the current locale; an empty text passes, null fails. */
KORVA_EXPORT int32_t MC_bEstNumerique(const char* texte);
KORVA_EXPORT int32_t MC_bEstAlphaNumerique(const char* texte);
KORVA_EXPORT int32_t MC_bEstAlphabetique(const char* texte);
KORVA_EXPORT int32_t MC_bCompareChaine(const char* texte1, const char* texte2);

/* Dates: texts YYMMDD, YYYYMMDD, YYYYMMDDhhmm. */
KORVA_EXPORT int32_t bOUTILSEstDateValide(uint16_t annee, uint8_t mois, uint8_t jour, uint8_t heure,
                                          uint8_t minute);
KORVA_EXPORT int32_t MC_bEstDateNumeriqueValide(uint16_t annee, uint8_t mois, uint8_t jour);
KORVA_EXPORT int32_t bOUTILSEstDate6(const char* texte);
KORVA_EXPORT int32_t bOUTILSEstDate8(const char* texte);
KORVA_EXPORT int32_t bOUTILSEstDate12(const char* texte);
KORVA_EXPORT int32_t MC_bEstDateChaineValide(const char* texte);
KORVA_EXPORT int32_t MC_bDateChaineANumerique(const char* texte, uint16_t* annee, uint8_t* mois,
                                              uint8_t* jour);
/* The text area holds longueur + 1 bytes; a part too wide for its digits is refused. */
KORVA_EXPORT int32_t MC_bDateNumeriqueAChaine(uint16_t annee, uint8_t mois, uint8_t jour,
                                              uint8_t longueur, char* texte);

/* Writes the decimal text of valeur (sign included) when it takes at most
   chiffres characters; the area holds chiffres + 1 bytes. */
KORVA_EXPORT int32_t MC_bLongAChaine(int32_t valeur, char* texte, uint32_t chiffres);

/* Reductions by dictionary type (the type letter in the low byte of type):
   'A' capitals, digits, blanks; 'L' capitals, blanks; 'N' digits; 'D' date. */
KORVA_EXPORT int32_t MC_bReduireChaine(char* texte, uint32_t longueur, uint32_t type,
                                       uint32_t* longueurReduite);
KORVA_EXPORT int32_t bChaineCtrlFormat(const void* octets, uint32_t longueur, uint32_t type,
                                       uint32_t* longueurSignificative);
KORVA_EXPORT int32_t MC_bReduireChaineCtrl(const void* octets, char** copie, uint32_t longueur,
                                           uint32_t type, uint32_t* longueurReduite);

/* Folds a text to capitals, digits and blanks into a new block. */
KORVA_EXPORT int32_t MC_bConvertirEtenduEnAlpha(const char* texte, char** copie, uint32_t* longueur,
                                                int32_t supprimer);

/* Files. */
KORVA_EXPORT uint16_t MC_usLongueurFichier(FILE* flux, uint32_t* longueur);
KORVA_EXPORT uint16_t MC_usCreerNomCompletFichier(const char* repertoire, const char* nom,
                                                  char** chemin);

/* The rest of the module (dictionary control, start-up, binary table files,
   signatures, ini files). */
#if __has_include("commod_files.h")
#include "commod_files.h"
#endif
