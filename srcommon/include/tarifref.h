#pragma once
/* libtarifref: the tariff referential (CCAM acts, their regulation and
 * pricing data, the user's own tariff modifications).
 *
 * Conventions of the whole interface
 * - Every function but VKD_LibererZoneMem returns an unsigned 16-bit status,
 *   VKD_OK (0) for success. Texts are NUL-terminated; dates are "YYYYMMDD"
 *   (or "YYYYMMDD0000"). Sizes are unsigned 32-bit.
 * - VKD_InitLIB starts the library from "korva.ini" of the configuration
 *   directory (section [VKD]); every service but VKD_InitTrace,
 *   VKD_AllouerZoneMem and VKD_LibererZoneMem answers VKD_ERR_NON_CHARGE
 *   until then. VKD_TermLIB frees the referential with its unsaved
 *   modifications.
 * - Services are named by the referential's grammar (the `identifiant`),
 *   which also gives the groups and fields of their input zones.
 * - Zones: a zone is groups (16-bit big-endian identifier, coded length,
 *   fields), a field a coded length and its bytes. An input zone stays the
 *   caller's and is never kept. An output zone is allocated by the library
 *   and released by the caller with VKD_LibererZoneMem. Every service that
 *   hands back an output sets each output pointer given to NULL (and its size
 *   to 0) on entry, before any check, even before start-up (only the yes/no
 *   answer of VKD_ControlerDonnees keeps its value until its control has
 *   run); a service that fails releases its output and leaves them so,
 *   except for the warnings that come with an output:
 *   VKD_AVERT_REGLE_1 and VKD_AVERT_REGLE_2 (rule), VKD_CONTROLE_NIVEAU_1
 *   and VKD_CONTROLE_NIVEAU_2 (complete control).
 * - A fault in an input zone is located: VKD_ERR_CHAMP + the field's
 *   ordinal in the zone (from 1), VKD_ERR_GROUPE + the group's ordinal (a
 *   group not expected there; ordinal + 1 of the last group read when data
 *   are left over), VKD_ERR_NB_CHAMPS + the group's ordinal (too many or too
 *   few fields), VKD_ERR_OCCURRENCES + a group identifier (too many
 *   occurrences, or a required group missing). A code never leaves its
 *   family: past the family's last code it stays at that code (0x9FFF from
 *   field 4095 on, 0xA7FF and 0xAFFF from group 2047 on, 0xBFFF), which
 *   means "at or beyond that position".
 * - Session variants (_S) take the session number of the data-exchange
 *   service instead of zones: they read their input with MBZ_LireZoneIn
 *   and hand their output to MBZ_EcrireZoneOut with VKD_LibererZoneMem, both
 *   bound from the process (which must hold libexchange); a failing
 *   exchange function's status is returned as it stands.
 * - The library is not re-entrant: the host serialises its calls. Accesses
 *   that would wait are refused at once (VKD_ERR_ACCES).
 * - Files. The referential "tablebin.vkd" lies in the [VKD] repertoiretable
 *   directory and stays open from VKD_InitLIB to VKD_TermLIB; the user's
 *   modifications "modifref.vkd" in repertoireModification (the table
 *   directory by default). A refused start-up names its file by the low
 *   digit of its status: 0 for "tablebin.vkd", 1 for "modifref.vkd"
 *   (VKD_ERR_FICHIER_REF to VKD_ERR_NB_TABLES_MODIF). Each save keeps the
 *   previous generation of the modifications in "modif~.vkd" of the same
 *   directory: copying it over "modifref.vkd" goes back one save.
 * - Several processes on one modifications directory (two programs sharing
 *   one korva.ini): their saves are serialised by the lock file
 *   "modifref.vkd.korva-lock" of that directory, made 0600 by the running
 *   user and removed by its last holder; a save waits up to 10 s for
 *   another's to end. A lock file that is a link, another user's or open to
 *   other users is refused: the save answers VKD_ERR_ECRITURE and the trace
 *   names it. On a file system without locks (a network share without its
 *   lock service) saves go on unserialised, the trace saying so at each
 *   save. A save never writes over modifications another process saved
 *   since this one started or last saved (the bytes of "modifref.vkd" are
 *   compared): VKD_SauvegarderReferentiel then answers VKD_ERR_ECRITURE,
 *   traces that another process saved meanwhile, writes nothing and keeps
 *   this process's modifications pending (they are not merged: restart,
 *   which loads the other's, and make them again). A save killed midway
 *   leaves the previous generation in "modif~.vkd" once the next start-up
 *   or save has put its files right. Files the library did not make, such
 *   as copies named "modifref.vkd.<anything>" by hand, are never removed;
 *   only its own temporaries left by a killed save are. A host that forks
 *   after VKD_InitLIB may consult from both processes.
 * - The yes/no controls (VKD_ControlerDonnees) write 'O' or 'N' into
 *   *resultat once the control has run, even when it then fails; the
 *   complete control gives its output zone with VKD_CONTROLE_NIVEAU_1 and
 *   VKD_CONTROLE_NIVEAU_2 (errors found in the invoice) as well as with
 *   VKD_OK. Read the status first: the answer means what it says only with
 *   VKD_OK (yes/no) or one of those three statuses (complete control).
 * - Zone statuses that reach the host from a service: VKD_ERR_ZONE_PLEINE,
 *   VKD_ERR_ZONE_FIN, VKD_ERR_ZONE_OCCURRENCE, VKD_ERR_ZONE_SANS_GROUPE (an
 *   output the library could not build, or an input zone walked past its
 *   end), VKD_ERR_ZONE (a malformed input zone).
 */
#include <stdint.h>

#include <korva/export.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Statuses */
#define VKD_OK 0x0000u
#define VKD_ERR_CHAMP 0x9000u          /* + field ordinal */
#define VKD_ERR_GROUPE 0xA000u         /* + group ordinal */
#define VKD_ERR_NB_CHAMPS 0xA800u      /* + group ordinal */
#define VKD_ERR_OCCURRENCES 0xB000u    /* + group identifier */
#define VKD_ERR_SERVICE 0xD000u        /* no such service (consult, modify, cancel) */
#define VKD_ERR_AUCUN_ACTE 0xD001u     /* a search found no act */
#define VKD_ERR_CLE_ABSENTE 0xD002u    /* a searched key is absent */
#define VKD_ERR_DATE 0xD003u           /* nothing valid at the reference date */
#define VKD_ERR_DATE_EFFET 0xD004u     /* effect date refused */
#define VKD_ERR_RIEN_A_ANNULER 0xD005u /* nothing recorded to cancel */
#define VKD_ERR_CAISSE_DOM 0xD006u     /* fund code not an overseas one */
#define VKD_ERR_REGROUPEMENT_INCONNU 0xD007u
#define VKD_ERR_REGROUPEMENT_EXISTANT 0xD008u
#define VKD_ERR_REGROUPEMENT_NATURE 0xD009u
#define VKD_ERR_REGLE_SERVICE 0xD100u /* no such service (control, rule, complete control) */
#define VKD_ERR_REGLE_CLE 0xD102u
#define VKD_ERR_REGLE_DATE 0xD103u
#define VKD_ERR_RATTACHEMENT 0xD106u     /* travel fee: no line before it, or another date */
#define VKD_ERR_MODIFICATEURS 0xD107u    /* a hole in the list of modifiers */
#define VKD_ERR_DENTS 0xD108u            /* a tooth given twice, or a hole in the list of teeth */
#define VKD_ERR_NATURE_ASSURANCE 0xD109u /* complete control: no nature-of-insurance group, or several */
#define VKD_ERR_CODAGE_CCAM 0xD110u      /* C_Ccam: the nature of service must be coded as a CCAM act */
#define VKD_ERR_ASSOCIATION 0xD111u      /* C_Association: two acts of an association are incompatible */
#define VKD_AVERT_REGLE_1 0xD112u        /* rule result valid, with its output */
#define VKD_ERR_NAISSANCE 0xD113u        /* date of the act before the birth date */
#define VKD_ERR_BASE_THEORIQUE 0xD114u   /* complete control: CCAM detail without theoretical base */
#define VKD_AVERT_REGLE_2 0xD115u
#define VKD_CONTROLE_NIVEAU 0xD120u   /* complete control: + worst error level (1 or 2), output valid */
#define VKD_CONTROLE_NIVEAU_1 0xD121u /* complete control: worst error level 1, output valid */
#define VKD_CONTROLE_NIVEAU_2 0xD122u /* complete control: worst error level 2, output valid */
#define VKD_ERR_MODULE_TRACE 0xD200u
#define VKD_ERR_TRACE 0xD201u
#define VKD_ERR_DEJA_CHARGE 0xD600u
/* Start-up: low digit 0 for "tablebin.vkd", 1 for "modifref.vkd". */
#define VKD_ERR_FICHIER_REF 0xD610u   /* "tablebin.vkd" not opened (missing, unreadable) */
#define VKD_ERR_FICHIER_MODIF 0xD611u /* "modifref.vkd" present but not opened, or not closed */
#define VKD_ERR_VERSION_REF 0xD620u   /* referential too old for the library, or the library for it */
#define VKD_ERR_VERSION_MODIF 0xD621u
#define VKD_ERR_CRC_REF 0xD630u /* the file's CRC does not match its bytes */
#define VKD_ERR_CRC_MODIF 0xD631u
#define VKD_ERR_FORMAT_REF 0xD640u /* malformed content (also an act record read later) */
#define VKD_ERR_FORMAT_MODIF 0xD641u
#define VKD_ERR_NB_TABLES_REF 0xD650u /* fewer tables than expected */
#define VKD_ERR_NB_TABLES_MODIF 0xD651u
/* korva.ini missing, not a regular file (a link, a FIFO, a device), or no [VKD] repertoiretable */
#define VKD_ERR_CONFIGURATION 0xD680u
/* korva.ini owned by another user than root or the running user, or writable by others: not read */
#define VKD_ERR_CONFIGURATION_DROITS 0xD681u
#define VKD_ERR_ECRITURE 0xD700u
#define VKD_ERR_NON_CHARGE 0xDF00u
#define VKD_ERR_INI_OUVERTURE 0xDF10u    /* korva.ini cannot be opened */
#define VKD_ERR_INI_SYNTAXE 0xDF11u      /* a line of korva.ini malformed */
#define VKD_ERR_INI_HORS_SECTION 0xDF12u /* keys of a refused section line dropped */
#define VKD_ERR_INI_MAXIMUM 0xDF13u      /* more keys in a section than are kept */
#define VKD_ERR_INI_DROITS 0xDF14u       /* korva.ini owned by another user, or writable by others */
#define VKD_ERR_ACCES 0xDF01u            /* another access is active */
#define VKD_ERR_ECHANGE 0xDF02u          /* session variant: MBZ_LireZoneIn or MBZ_EcrireZoneOut not in the process */
#define VKD_ERR_MEMOIRE 0xDFFCu
#define VKD_ERR_DONNEES 0xDFFEu        /* invalid data or parameter in the referential */
#define VKD_ERR_SANS_OPERATION 0xDFFFu /* service number bound to no operation */
#define VKD_AVERT_REPERTOIRE 0xF6F1u   /* started; [COMMUN] repertoiretravail missing */
#define VKD_AVERT_VERSION 0xF6F2u      /* started; a version file not written */
#define VKD_ERR_POINTEUR 0xF800u       /* null output pointer */
#define VKD_ERR_ALLOCATION 0xF801u
#define VKD_ERR_PARAMETRE 0xF802u
#define VKD_ERR_ZONE_VIDE 0xF803u        /* null input buffer or size 0 */
#define VKD_ERR_ZONE_PLEINE 0xF804u      /* an output zone cannot hold a group or field */
#define VKD_ERR_ZONE_FIN 0xF805u         /* end of the zone or group reached */
#define VKD_ERR_ZONE_OCCURRENCE 0xF806u  /* a later occurrence of a group sought past the zone's end */
#define VKD_ERR_ZONE_SANS_GROUPE 0xF809u /* a field appended without a current group */
#define VKD_ERR_ZONE 0xF810u             /* malformed zone */
#define VKD_ERR_PRESTATION 0xE000u       /* + line: a repeated service number differs */
#define VKD_ERR_NB_LIGNES 0xE100u        /* more lines than a rule service (200) or the complete control (199) takes */

/* ---- Library */
KORVA_EXPORT uint16_t VKD_InitLIB(void);
KORVA_EXPORT uint16_t VKD_TermLIB(void);
/* Module 0 to 9, level 0 (off) to 255; mode "w" or "a". */
KORVA_EXPORT uint16_t VKD_InitTrace(const char* nomFichier, const char* modeOuverture, uint16_t module, uint8_t niveau);
KORVA_EXPORT uint16_t VKD_AllouerZoneMem(void** zone, uint32_t tailleZone);
/* A NULL zone is ignored. */
KORVA_EXPORT void VKD_LibererZoneMem(void* zone);
/* Group 3600: referential version, CCAM base version, date of last
 * modification, variant, comment, revision, software version. */
KORVA_EXPORT uint16_t VKD_LireVersion(void** zoneOut, uint32_t* tailleOut);

/* ---- Services */
KORVA_EXPORT uint16_t VKD_ConsulterDonnee(const char* identifiant, const char* dateReference, void* zoneIn,
                                          uint32_t tailleIn, void** zoneOut, uint32_t* tailleOut);
/* Acts whose code begins with the filter (0 to 4 letters A-Z): group 3000,
 * the count then the codes. */
KORVA_EXPORT uint16_t VKD_RechercherParFiltre(const char* filtre, void** zoneOut, uint32_t* tailleOut);
/* Acts indexed under a keyword; cadreRecherche 0 searches every frame. */
KORVA_EXPORT uint16_t VKD_RechercherParMotCle(const char* motCle, uint32_t cadreRecherche, void** zoneOut,
                                              uint32_t* tailleOut);
KORVA_EXPORT uint16_t VKD_ModifierDonnee(const char* identifiant, const char* dateEffet, void* zoneIn,
                                         uint32_t tailleIn);
KORVA_EXPORT uint16_t VKD_AnnulerModification(const char* identifiant, void* zoneIn, uint32_t tailleIn);
/* *resultat receives 'O' or 'N' once the control has run, whatever its status. */
KORVA_EXPORT uint16_t VKD_ControlerDonnees(const char* identifiant, const char* dateReference, void* zoneIn,
                                           uint32_t tailleIn, char* resultat);
KORVA_EXPORT uint16_t VKD_AppliquerRegle(const char* identifiant, void* zoneIn, uint32_t tailleIn, void** zoneOut,
                                         uint32_t* tailleOut);
KORVA_EXPORT uint16_t VKD_ControleComplet(void* zoneIn, uint32_t tailleIn, void** zoneOut, uint32_t* tailleOut);
/* Writes the modifications file; commentaire (at most 200 characters, no
 * CR, LF or 0x1A) may be NULL. */
KORVA_EXPORT uint16_t VKD_SauvegarderReferentiel(const char* commentaire);

/* ---- Session variants */
KORVA_EXPORT uint16_t VKD_RechercherParMotCle_S(const char* motCle, uint32_t cadreRecherche, uint16_t numeroSession);
KORVA_EXPORT uint16_t VKD_RechercherParFiltre_S(const char* filtre, uint16_t numeroSession);
KORVA_EXPORT uint16_t VKD_ConsulterDonnee_S(const char* identifiant, const char* dateReference, uint16_t numeroSession);
KORVA_EXPORT uint16_t VKD_ModifierDonnee_S(const char* identifiant, const char* dateEffet, uint16_t numeroSession);
KORVA_EXPORT uint16_t VKD_AnnulerModification_S(const char* identifiant, uint16_t numeroSession);
KORVA_EXPORT uint16_t VKD_ControlerDonnees_S(const char* identifiant, const char* dateReference, uint16_t numeroSession,
                                             char* resultat);
KORVA_EXPORT uint16_t VKD_AppliquerRegle_S(const char* identifiant, uint16_t numeroSession);
KORVA_EXPORT uint16_t VKD_ControleComplet_S(uint16_t numeroSession);
KORVA_EXPORT uint16_t VKD_LireVersion_S(uint16_t numeroSession);

#ifdef __cplusplus
}
#endif
