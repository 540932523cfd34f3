#pragma once
/* libcardsvc: the professional-card services.
 *
 * Conventions of the whole interface
 * - Every function returns an unsigned 16-bit code: 0 success; 1 service
 *   stopped (the card changed, or the context is missing or foreign); 2 reader
 *   unknown; 3 session not open; 4 session already open; 5 reader silent; 6
 *   transmission error or answer of the wrong length; 7 card not powered; 8 no
 *   card; 9 card not recognised; 10 card blocked; 11 cardholder code required;
 *   12 card not meant for this service (refused); 13 reader held by another
 *   application; 14 reader manager or memory exhausted; 15 bad call
 *   parameters; 16 software error; 17 card invalidated; 18 file invalidated;
 *   19/20 workstation description failed (ZRM_InformationPoste only); 128
 *   reader-manager configuration error; 255 the card's check failed (wrong
 *   code, wrong value).
 * - Every ZRM_ operation fills the caller's StatusService record (eight
 *   16-bit words in host order): a null record answers 15 and nothing is
 *   written anywhere. Any other null pointer or bad value answers 15 with the
 *   record filled and word 5 = 10.
 * - Arguments: the session number first, then inputs and outputs, then the
 *   StatusService record, then (operations on the card) the card state word
 *   EtatCarte that receives the state kept by the reader manager.
 * - An in/out length holds the capacity of the caller's buffer on entry and
 *   the bytes written on return. Nothing is ever written past a capacity; a
 *   card answer is copied only as far as it really goes.
 * - Text records (InfosCarte, InfosPorteur, InfosPS, InfosPS2, SituationPS,
 *   SitFacturation, applications, topology) are filled with spaces first and
 *   carry no terminating NUL.
 * - The caller owns every buffer. The library keeps nothing between calls but
 *   the presence cache of ZRM_TestPresenceCarte; one thread at a time.
 * - Cardholder and unblocking codes are used for the one call only: they are
 *   never logged or kept, and every copy the library makes is wiped.
 * - EtatCarte: bit 0 card present, 1 powered, 2 cardholder code presented,
 *   3 invalidated, 4-7 cardholder-code tries left, 8-11 third counter,
 *   12-15 unblocking tries left (counters capped at 15).
 */
#include <korva/export.h>
#include <stdint.h>

#include "cardsvc_crypto.h" /* result codes ZRM_OK ... and the computational half */

#ifdef __cplusplus
extern "C" {
#endif

typedef struct StatusService {
  uint16_t usVersionAPIs;        /* 0x0503 */
  uint16_t usVersionAPI;         /* version of the operation */
  uint16_t usNumeroAPI;          /* operation number */
  uint16_t usStatusAPI;          /* detail code */
  uint16_t usStatusGestionnaire; /* reader-manager status word (or wait value) */
  uint16_t usStatusInterne;      /* step reached */
  uint16_t usStatusLecteur;      /* reader status byte */
  uint16_t usStatusCarte;        /* SW1 << 8 | SW2 */
} StatusService;

/* Record sizes. */
#define ZRM_TAILLE_CONTEXTE 1076u
#define ZRM_TAILLE_INFOSCARTE 39u
#define ZRM_TAILLE_INFOSPORTEUR 172u
#define ZRM_TAILLE_INFOSPS 86u
#define ZRM_TAILLE_INFOSPS2 100u
#define ZRM_TAILLE_SITUATIONPS 120u
#define ZRM_TAILLE_SITFACTURATION 208u
#define ZRM_TAILLE_LECTUREFICHIER 1068u
#define ZRM_TAILLE_APPLICATIONS 658u
#define ZRM_TAILLE_TOPOLOGIE 1921u
#define ZRM_TAILLE_MIN_INFOSPOSTE 616u
/* ZRM_InstructionCarte(Excl): the answer buffer must hold 258 bytes (256
 * bytes of data and SW1 SW2). */
#define ZRM_TAILLE_REPONSE_CARTE 258u

/* ---- Sessions, insertion, removal and presence ---- */
KORVA_EXPORT uint16_t ZRM_OuvertureSession(const char* pcNomLecteur, const char* pcNomAppli, StatusService* pst,
                                           uint16_t* pusSession, uint8_t* pucNumLAD);
KORVA_EXPORT uint16_t ZRM_FermetureSession(uint16_t usSession, StatusService* pst);
/* pc9: 9-byte buffer, pc17: 17-byte buffer; both returned NUL-terminated. */
KORVA_EXPORT uint16_t ZRM_TestSession(uint16_t usSession, StatusService* pst, char* pc9, char* pc17);
/* usDelai: 0 one attempt, 1-65534 seconds, 65535 no limit. *pusLgAtr: ATR
 * capacity on entry (not 0). */
KORVA_EXPORT uint16_t ZRM_IntroductionCarte(uint16_t usSession, uint16_t usDelai, StatusService* pst,
                                            uint16_t* pusEtatCarte, uint16_t* pusLgAtr, uint8_t* pucAtr);
KORVA_EXPORT uint16_t ZRM_RetraitCarte(uint16_t usSession, uint16_t usDelai, StatusService* pst,
                                       uint16_t* pusEtatCarte);
/* Step and timer functions of the insertion and removal waits, run by the
 * platform's modal wait (CAS_LOCK) on the operation's own wait record. */
KORVA_EXPORT void IntroCarte_STEP(void* pvAttente);
KORVA_EXPORT void IntroCarte_TIMER(void* pvIgnore, void* pvAttente);
KORVA_EXPORT void RetraitCarte_STEP(void* pvAttente);
KORVA_EXPORT void RetraitCarte_TIMER(void* pvIgnore, void* pvAttente);
/* cMode 'O': the cardholder code must have been presented. */
KORVA_EXPORT uint16_t ZRM_TestPresenceCarte(uint16_t usSession, char cMode, StatusService* pst, uint16_t* pusEtatCarte,
                                            uint16_t* pusLgAtr, uint8_t* pucAtr);

/* ---- Card, holder and professional records ---- */
KORVA_EXPORT uint16_t ZRM_InformationsCarte(uint16_t usSession, char* pcInfosCarte, StatusService* pst,
                                            uint16_t* pusEtatCarte);
KORVA_EXPORT uint16_t ZRM_InformationsPorteur(uint16_t usSession, char* pcInfosPorteur, StatusService* pst,
                                              uint16_t* pusEtatCarte);
KORVA_EXPORT uint16_t ZRM_InformationsPS(uint16_t usSession, char* pcInfosPS, StatusService* pst,
                                         uint16_t* pusEtatCarte);
KORVA_EXPORT uint16_t ZRM_InformationsPS2(uint16_t usSession, char* pcInfosPS2, StatusService* pst,
                                          uint16_t* pusEtatCarte);

/* ---- Professional and billing situations ---- */
/* pusRepertoire: 16 identifiers (0xFFFF when unused). */
KORVA_EXPORT uint16_t ZRM_DirSituationPS(uint16_t usSession, uint16_t* pusNombre, uint16_t* pusRepertoire,
                                         StatusService* pst, uint16_t* pusEtatCarte);
KORVA_EXPORT uint16_t ZRM_LecSituationPS(uint16_t usSession, uint16_t usIdSituation, uint16_t* pusEtatFichier,
                                         char* pcSituationPS, StatusService* pst, uint16_t* pusEtatCarte);
KORVA_EXPORT uint16_t ZRM_LecSitFacturation(uint16_t usSession, uint16_t usIndex, char* pcSitFacturation,
                                            uint16_t* pusNbSituations, uint16_t* pusNbLignes, uint16_t* pusEtatFichier,
                                            StatusService* pst, uint16_t* pusEtatCarte);

/* ---- Cardholder code (codes used for this call only, then wiped) ---- */
KORVA_EXPORT uint16_t ZRM_PresCodePorteur(uint16_t usSession, const char* pcCode, StatusService* pst,
                                          uint16_t* pusEtatCarte);
KORVA_EXPORT uint16_t ZRM_ModifCodePorteur(uint16_t usSession, const char* pcCodeActuel, const char* pcCodeNouveau,
                                           StatusService* pst, uint16_t* pusEtatCarte);
KORVA_EXPORT uint16_t ZRM_RecycleCodePorteur(uint16_t usSession, const char* pcCodeDeblocage, const char* pcCodeNouveau,
                                             StatusService* pst, uint16_t* pusEtatCarte);

/* ---- Files, applications and topology ---- */
/* Capacities above the record's areas (50 bytes of selection answer, 1000 of
 * data) are cut to them; a path whose first identifier is 0xFFFF answers 15. */
KORVA_EXPORT uint16_t ZRM_LectureFichier(uint16_t usSession, uint8_t* pucLecture, StatusService* pst,
                                         uint16_t* pusEtatCarte);
KORVA_EXPORT uint16_t ZRM_ListeApplications(uint16_t usSession, uint16_t usNumAppli, char* pcApplications,
                                            StatusService* pst, uint16_t* pusEtatCarte);
/* The record is 1921 bytes: at most 64 lines; a 65th file answers 16 with the
 * lines kept and no length. */
KORVA_EXPORT uint16_t ZRM_LectureTopoCarte(uint16_t usSession, uint16_t* pusLg, char* pcTopologie, StatusService* pst,
                                           uint16_t* pusEtatCarte);

/* ---- Pass-through, exclusivity, dump, workstation, random ---- */
/* *pusLg: the command's length on entry (at least 5; for direction 0 exactly
 * 5 + P3), the answer's on return; pucReponse holds ZRM_TAILLE_REPONSE_CARTE. */
KORVA_EXPORT uint16_t ZRM_InstructionCarte(uint16_t usSession, uint16_t usSens, const uint8_t* pucCommande,
                                           uint16_t* pusLg, uint8_t* pucReponse, StatusService* pst,
                                           uint16_t* pusEtatCarte);
KORVA_EXPORT uint16_t ZRM_InstructionCarteExcl(uint16_t usSession, uint16_t usSens, const uint8_t* pucCommande,
                                               uint16_t* pusLg, uint8_t* pucReponse, StatusService* pst,
                                               uint16_t* pusEtatCarte);
KORVA_EXPORT uint16_t ZRM_DebutExclusivite(uint16_t usSession, StatusService* pst, uint16_t* pusHandle);
KORVA_EXPORT uint16_t ZRM_FinExclusivite(uint16_t usSession, StatusService* pst, uint16_t usHandle);
KORVA_EXPORT uint16_t ZRM_DumpTRM(uint16_t usSession, uint16_t usType, uint16_t* pusLg, uint8_t* pucBuffer,
                                  StatusService* pst);
KORVA_EXPORT uint16_t ZRM_InformationPoste(uint16_t usSession, uint16_t* pusLg, uint8_t* pucInfosPoste,
                                           StatusService* pst);
/* usNombre is unsigned (0 to 65535); pucBuffer holds usNombre bytes. */
KORVA_EXPORT uint16_t ZRM_Genere_Alea_ZRM(uint16_t usSession, uint16_t usNombre, uint8_t* pucBuffer, StatusService* pst,
                                          uint16_t* pusEtatCarte);

/* Computation with one of the card's private keys: cLettre 'A'
 * (authentication key files 0016, 0013, 0019) or 'S' (signature key files
 * 0017, 0014, 001A); usLg is the key's length (96, 128 or 256) and the
 * length of pucDonnees and pucResultat. Detail codes: 23 null pointer, 25
 * length 0 or not the key's, 35 another letter, 24 key file below 96 bytes. */
KORVA_EXPORT uint16_t ZRM_Calcul_RSA_Prive_ZRM(uint16_t usSession, char cLettre, uint16_t usLg,
                                               const uint8_t* pucDonnees, uint8_t* pucResultat, StatusService* pst,
                                               uint16_t* pusEtatCarte);
KORVA_EXPORT const uint16_t TabFileIdAut[3];
KORVA_EXPORT const uint16_t TabFileIdSig[3];
KORVA_EXPORT const uint16_t TabFileIdKek[3];

/* ---- Challenge, authentication and signature by the card ---- */
/* *pusLg: 0 asks 8 bytes (written back); the buffer holds that many. */
KORVA_EXPORT uint16_t ZRM_GenereDefiAuthen(uint16_t usSession, uint16_t* pusLg, uint8_t* pucDefi, StatusService* pst);
/* First generation (card type 2): the card's own commands. *pusLgSortie:
 * capacity on entry, the card's result length on return. */
KORVA_EXPORT uint16_t ZRM_CalculAuthen(uint16_t usSession, uint16_t usLgEntree, const uint8_t* pucEntree,
                                       uint16_t* pusLgSortie, uint8_t* pucSortie, StatusService* pst,
                                       uint16_t* pusEtatCarte);
KORVA_EXPORT uint16_t ZRM_CalculSign(uint16_t usSession, uint16_t usLgEntree, const uint8_t* pucEntree,
                                     uint16_t* pusLgSortie, uint8_t* pucSortie, StatusService* pst,
                                     uint16_t* pusEtatCarte);
/* Second generation: the method follows the card's application revision
 * (the card's commands, or a PKCS #1 v1.5 block raised by the card's key).
 * ZRM_CalculSign2 takes the 20-byte SHA-1 digest of what is signed. */
KORVA_EXPORT uint16_t ZRM_CalculAuthen2(uint16_t usSession, uint16_t usLgEntree, const uint8_t* pucEntree,
                                        uint16_t* pusLgSortie, uint8_t* pucSortie, StatusService* pst,
                                        uint16_t* pusEtatCarte);
KORVA_EXPORT uint16_t ZRM_CalculSign2(uint16_t usSession, uint16_t usLgEntree, const uint8_t* pucEntree,
                                      uint16_t* pusLgSortie, uint8_t* pucSortie, StatusService* pst,
                                      uint16_t* pusEtatCarte);
/* The card's chunked private-key computation: the block (at most 256 bytes)
 * sent to the card's RSA command with this P2 in chunks, the result of the
 * block's length read back into pucResultat; then the caller's card state,
 * card counter, saved counter, manager status, reader status, status word. */
KORVA_EXPORT uint16_t Calcul_RSA_ZRM(uint16_t usSession, uint16_t usNumLAD, const uint8_t* pucBloc, uint8_t ucP2,
                                     uint16_t usLg, uint8_t* pucResultat, uint16_t* pusEtatCarte, uint16_t* pusCpt,
                                     uint16_t* pusCptPrec, uint16_t* pusStatusGest, uint16_t* pusStatusLect,
                                     uint16_t* pusSW);
/* Digests without the card: *pusAlgo 1 MD4, 2 MD5, 3 SHA-1 (0 means 3 and is
 * written back); *pusLgCondense: capacity on entry, digest length on return. */
KORVA_EXPORT uint16_t ZRM_CondenseMessage(uint16_t usSession, uint16_t* pusLgCondense, uint8_t* pucCondense,
                                          uint16_t* pusAlgo, uint16_t usLgMessage, const uint8_t* pucMessage,
                                          StatusService* pst);
KORVA_EXPORT uint16_t ZRM_CondenseFichier(uint16_t usSession, uint16_t* pusLgCondense, uint8_t* pucCondense,
                                          uint16_t* pusAlgo, const char* pcFichier, StatusService* pst);
/* Operations offered by name only: they answer 12 (detail 35 for the four
 * Specialite/Situation ones) and read no argument but the status record. */
KORVA_EXPORT uint16_t ZRM_CalculAuthenSpecialite(uint16_t usSession, void* pv1, void* pv2, void* pv3, void* pv4,
                                                 StatusService* pst);
KORVA_EXPORT uint16_t ZRM_CalculSignSpecialite(uint16_t usSession, void* pv1, void* pv2, void* pv3, void* pv4,
                                               StatusService* pst);
KORVA_EXPORT uint16_t ZRM_CalculAuthenSituation(uint16_t usSession, void* pv1, void* pv2, void* pv3, void* pv4,
                                                void* pv5, void* pv6, StatusService* pst);
KORVA_EXPORT uint16_t ZRM_CalculSignSituation(uint16_t usSession, void* pv1, void* pv2, void* pv3, void* pv4, void* pv5,
                                              void* pv6, StatusService* pst);
KORVA_EXPORT uint16_t ZRM_GenereCleSession(uint16_t usSession, void* pv1, void* pv2, void* pv3, StatusService* pst);
KORVA_EXPORT uint16_t ZRM_ReceptionCleSession(uint16_t usSession, void* pv1, void* pv2, void* pv3, StatusService* pst);

/* ---- Verification of authentication values, signatures, accreditations ----
 * These compute on the host alone. They check a value against a key; the
 * host first verifies the certificate a key comes from (ZRM_VerificationX509)
 * and its dates. The issuing authorities' public keys (accreditations, the
 * issuer's certificates) are read from the deployment's key file, set when
 * the library is built; without a sound file no authority key is known. */
/* Record kinds written to *pusType: 'C' nothing appended, 'Q' professional
 * record (86 bytes), 'S' situation record (120 bytes); pcEnreg holds 120. */
#define ZRM_TAILLE_ENREG_VERIF 120u
KORVA_EXPORT uint16_t ZRM_VerifAuthen(uint16_t usSession, uint16_t usLgCle, const uint8_t* pucCle, uint16_t usLgDonnees,
                                      const uint8_t* pucDonnees, uint16_t usLgValeur, const uint8_t* pucValeur,
                                      uint16_t* pusType, uint16_t* pusLgEnreg, char* pcEnreg, StatusService* pst);
KORVA_EXPORT uint16_t ZRM_VerifSign(uint16_t usSession, uint16_t usLgCle, const uint8_t* pucCle, uint16_t usLgDonnees,
                                    const uint8_t* pucDonnees, uint16_t usLgValeur, const uint8_t* pucValeur,
                                    uint16_t* pusType, uint16_t* pusLgEnreg, char* pcEnreg, StatusService* pst);
KORVA_EXPORT uint16_t ZRM_VerifAuthen2(uint16_t usSession, uint16_t usLgCertificat, const uint8_t* pucCertificat,
                                       uint16_t usLgDonnees, const uint8_t* pucDonnees, uint16_t usLgValeur,
                                       const uint8_t* pucValeur, StatusService* pst);
KORVA_EXPORT uint16_t ZRM_VerifSign2(uint16_t usSession, uint16_t usLgCertificat, const uint8_t* pucCertificat,
                                     uint16_t usLgDonnees, const uint8_t* pucDonnees, uint16_t usLgValeur,
                                     const uint8_t* pucValeur, StatusService* pst);
/* AccreditationCle record: u16 accreditation length at 0, the accreditation
 * (at most 128 bytes) at 2, u16 accredited-data length at 130, the accredited
 * data (at most 258 bytes) at 132. cCle: 'A', 'S' or 'R'. */
#define ZRM_TAILLE_ACCREDITATIONCLE 390u
KORVA_EXPORT uint16_t ZRM_LectureAccreditationCle(uint16_t usSession, char cCle, uint8_t* pucAccreditationCle,
                                                  StatusService* pst, uint16_t* pusEtatCarte);
KORVA_EXPORT uint16_t ZRM_VerifAccreditation(uint16_t usSession, uint16_t usInutilise, const uint8_t* pucAccreditation,
                                             uint16_t usLgDonnees, const uint8_t* pucDonnees, StatusService* pst);

/* ---- Session keys and the DES service ---- */
/* The enciphered block receives the modulus length (*pusLgChiffre: capacity
 * on entry); pucAlgo receives the key algorithm's OID content (9 bytes). */
KORVA_EXPORT uint16_t ZRM_ChiffreCleSession(uint16_t usSession, uint16_t usLgCle, const uint8_t* pucCle,
                                            uint16_t* pusLgChiffre, uint8_t* pucChiffre, uint16_t usLgCertificat,
                                            const uint8_t* pucCertificat, uint16_t* pusLgAlgo, uint8_t* pucAlgo,
                                            StatusService* pst);
/* usParam and ulParam must be non-zero; the block holds at least 96 bytes;
 * pucCle holds at least 86 bytes (the longest key a 96-byte block carries). */
KORVA_EXPORT uint16_t ZRM_DeChiffreCleSession(uint16_t usSession, uint16_t usParam, uint32_t ulParam,
                                              uint16_t* pusLgChiffre, uint8_t* pucChiffre, uint32_t* pulLgCle,
                                              uint8_t* pucCle, StatusService* pst, uint16_t* pusEtatCarte);
/* cAlgo '1' DES or '3' triple DES; cMode 'C' (CBC); cOption '1', '2', '3'
 * keys out of the 24 bytes of pucCle24. */
KORVA_EXPORT uint16_t ZRM_InitDES(uint16_t usSession, char cAlgo, char cMode, char cOption, const uint8_t* pucCle24,
                                  ContexteDES* pContexte, StatusService* pst);
/* cSens 'E' encipher, 'D' decipher; the input is copied to the output and
 * ciphered there; the context carries the chain from call to call. */
KORVA_EXPORT uint16_t ZRM_RunDES(uint16_t usSession, ContexteDES* pContexte, char cSens, uint16_t usLg,
                                 const uint8_t* pucEntree, uint8_t* pucSortie, StatusService* pst);

/* ---- Certificates ---- */
/* usUsage 'A', 'S' or 'R'; *pusLg: capacity on entry (the buffer is cleared
 * over it), the certificate's length on return (or the length needed when the
 * answer is 15). */
KORVA_EXPORT uint16_t ZRM_LectureX509(uint16_t usSession, uint16_t usUsage, uint16_t* pusLg, uint8_t* pucCertificat,
                                      StatusService* pst, uint16_t* pusEtatCarte);
/* Modulus and exponent of the issuing authority, big-endian. */
KORVA_EXPORT uint16_t ZRM_VerificationX509(uint16_t usSession, uint16_t usLgCertificat, const uint8_t* pucCertificat,
                                           uint16_t usLgModule, const uint8_t* pucModule, uint16_t usLgExposant,
                                           const uint8_t* pucExposant, StatusService* pst);
/* InfosX509Zrm record of 2096 bytes (zeroed, then the fields at their
 * offsets); the first subject alternative name, its length (capacity on
 * entry) and kind, and the number of names. */
#define ZRM_TAILLE_INFOSX509 2096u
KORVA_EXPORT uint16_t ZRM_InterpretationX509_ZRM(uint16_t usSession, uint16_t usLgCertificat,
                                                 const uint8_t* pucCertificat, uint8_t* pucInfosX509,
                                                 uint16_t* pusNbNoms, uint8_t* pucPremierNom, uint16_t* pusLgPremierNom,
                                                 uint8_t* pucTypePremierNom, StatusService* pst);

/* ---- Reader-manager layer ---- */
KORVA_EXPORT uint16_t CMD_GestionStatus(uint16_t usStatus);
KORVA_EXPORT uint16_t OuvertureSession(const char* pcNomLecteur, const char* pcNomAppli, uint16_t* pusSession,
                                       uint8_t* pucNumLAD, uint16_t* pusStatus);
KORVA_EXPORT uint16_t FermetureSession(uint16_t usSession, uint16_t* pusHandle, uint16_t* pusStatus);
KORVA_EXPORT uint16_t Dump_Tremo(uint16_t usSession, uint16_t usType, uint16_t* pusSuite, uint16_t* pusLg,
                                 uint8_t* pucBuffer, uint16_t* pusStatus);
KORVA_EXPORT uint16_t DebutExclusiviteLAD(uint16_t usSession, uint16_t* pusHandle, uint16_t* pusStatus);
KORVA_EXPORT uint16_t DebutTestExclusivite(uint16_t usSession, uint16_t* pusHandle, char* pc17, char* pc9,
                                           uint16_t* pusStatus);
KORVA_EXPORT uint16_t FinExclusiviteLAD(uint16_t* pusHandle, uint16_t* pusStatus);
KORVA_EXPORT uint16_t FinTestExclusivite(uint16_t usHandle, uint16_t* pusStatus);
KORVA_EXPORT uint16_t LitContexteSession(uint16_t usSession, uint8_t* pucContexte, uint16_t* pusStatus);
KORVA_EXPORT uint16_t LitContexteRessource(uint16_t usSession, uint8_t* pucContexte, uint16_t* pusStatus);
KORVA_EXPORT uint16_t EcritContexteSession(uint16_t usSession, const uint8_t* pucContexte, uint16_t* pusStatus);
KORVA_EXPORT uint16_t EcritContexteRessource(uint16_t usSession, const uint8_t* pucContexte, uint16_t* pusStatus);
KORVA_EXPORT uint16_t Echange_Message(uint16_t usSession, uint16_t usDelai, const uint8_t* pucMessage,
                                      uint16_t* pusLgMessage, uint8_t* pucReponse, uint16_t* pusLgReponse,
                                      uint16_t* pusStatus);
KORVA_EXPORT uint16_t DebutExclusiviteLadGen(uint16_t usSession, StatusService* pst, uint16_t* pusHandle);
KORVA_EXPORT uint16_t Fin_Exclusivite(StatusService* pst, uint16_t usHandle);
KORVA_EXPORT uint16_t GestionContexte(uint16_t usSession, uint8_t* pucContexte, uint16_t usMode, uint16_t* pusStatus,
                                      uint16_t* pusEtatCarte);
KORVA_EXPORT uint16_t MajContextes(uint16_t usSession, uint8_t* pucContexte, uint16_t* pusStatus, uint16_t usVersion,
                                   uint16_t usNumAPI, uint16_t usEtatCarte, uint16_t usCptSession,
                                   uint16_t usCptRessource, uint16_t* pusResultat);

/* ---- Reader commands ---- */
KORVA_EXPORT uint16_t MajEtat(uint16_t* pusEtatCarte, uint8_t ucPresence);
KORVA_EXPORT uint16_t CMD_ResetPeriph(uint16_t usSession, uint16_t* pusStatusGest, uint16_t* pusStatusLect);
KORVA_EXPORT uint16_t CMD_AutotestLecteur(uint16_t usSession, uint8_t* pucResultat26, uint16_t* pusStatusGest,
                                          uint16_t* pusStatusLect);
KORVA_EXPORT uint16_t CMD_ConfigFreqCarte(uint16_t usSession, uint16_t usNumLAD, uint8_t ucFrequence,
                                          uint16_t* pusEtatCarte, uint16_t* pusCpt, uint16_t* pusStatusGest,
                                          uint16_t* pusStatusLect);
KORVA_EXPORT uint16_t CMD_TestPresenceCarte(uint16_t usSession, uint16_t usNumLAD, uint16_t* pusEtatCarte,
                                            uint16_t* pusCpt, uint16_t* pusStatusGest, uint16_t* pusStatusLect);
KORVA_EXPORT uint16_t CMD_TensionCarte(uint16_t usSession, uint16_t usNumLAD, uint16_t* pusEtatCarte, uint16_t* pusCpt,
                                       uint16_t* pusLgAtr, uint8_t* pucAtr, uint16_t* pusStatusGest,
                                       uint16_t* pusStatusLect);
KORVA_EXPORT uint16_t CMD_RetraitCarte(uint16_t usSession, uint16_t usNumLAD, uint8_t ucParametre,
                                       uint16_t* pusEtatCarte, uint16_t* pusCpt, uint16_t* pusStatusGest,
                                       uint16_t* pusStatusLect);
KORVA_EXPORT uint16_t CMD_InstructionCarte(uint16_t usSession, uint16_t usNumLAD, uint16_t usSens,
                                           const uint8_t* pucCommande, uint16_t* pusLgReponse, uint8_t* pucReponse,
                                           uint16_t* pusEtatCarte, uint16_t* pusCpt, uint16_t* pusStatusGest,
                                           uint16_t* pusStatusLect);

/* ---- Card commands ----
 * The five common outputs last: card state, card counter, manager status,
 * reader status, status word (SW1 << 8 | SW2). */
KORVA_EXPORT uint16_t APDU_ZRM_Select(uint16_t usSession, uint16_t usNumLAD, uint16_t usFid, uint16_t* pusLgReponse,
                                      uint16_t* pusEtatCarte, uint16_t* pusCpt, uint16_t* pusStatusGest,
                                      uint16_t* pusStatusLect, uint16_t* pusSW);
KORVA_EXPORT uint16_t APDU_ZRM_Dir(uint16_t usSession, uint16_t usNumLAD, uint16_t* pusLgReponse,
                                   uint16_t* pusEtatCarte, uint16_t* pusCpt, uint16_t* pusStatusGest,
                                   uint16_t* pusStatusLect, uint16_t* pusSW);
KORVA_EXPORT uint16_t APDU_ZRM_ReadBinary(uint16_t usSession, uint16_t usNumLAD, uint16_t usOffset, uint16_t usLg,
                                          uint8_t* pucBuffer, uint16_t* pusEtatCarte, uint16_t* pusCpt,
                                          uint16_t* pusStatusGest, uint16_t* pusStatusLect, uint16_t* pusSW);
KORVA_EXPORT uint16_t APDU_ZRM_ReadFile(uint16_t usSession, uint16_t usNumLAD, uint16_t usOffset, uint16_t usLg,
                                        uint8_t* pucBuffer, uint16_t* pusEtatCarte, uint16_t* pusCpt,
                                        uint16_t* pusStatusGest, uint16_t* pusStatusLect, uint16_t* pusSW);
KORVA_EXPORT uint16_t APDU_ZRM_GetResponse(uint16_t usSession, uint16_t usNumLAD, uint16_t* pusLg, uint8_t* pucBuffer,
                                           uint16_t* pusEtatCarte, uint16_t* pusCpt, uint16_t* pusStatusGest,
                                           uint16_t* pusStatusLect, uint16_t* pusSW);
KORVA_EXPORT uint16_t APDU_ZRM_GetResponseX(uint16_t usSession, uint16_t usNumLAD, uint16_t* pusLg, uint8_t* pucBuffer,
                                            uint16_t* pusEnAttente, uint16_t* pusEtatCarte, uint16_t* pusCpt,
                                            uint16_t* pusStatusGest, uint16_t* pusStatusLect, uint16_t* pusSW);
KORVA_EXPORT uint16_t APDU_ZRM_Status(uint16_t usSession, uint16_t usNumLAD, uint16_t* pusLg, uint8_t* pucBuffer,
                                      uint16_t* pusEtatCarte, uint16_t* pusCpt, uint16_t* pusStatusGest,
                                      uint16_t* pusStatusLect, uint16_t* pusSW);
KORVA_EXPORT uint16_t APDU_ZRM_Ask_Random(uint16_t usSession, uint16_t usNumLAD, uint8_t* pucAlea8,
                                          uint16_t* pusEtatCarte, uint16_t* pusCpt, uint16_t* pusStatusGest,
                                          uint16_t* pusStatusLect, uint16_t* pusSW);
KORVA_EXPORT uint16_t APDU_ZRM_VerifyCHV(uint16_t usSession, uint16_t usNumLAD, uint8_t ucNumCode,
                                         const uint8_t* pucCode4, uint16_t* pusEtatCarte, uint16_t* pusCpt,
                                         uint16_t* pusStatusGest, uint16_t* pusStatusLect, uint16_t* pusSW);
KORVA_EXPORT uint16_t APDU_ZRM_ChangeCHV(uint16_t usSession, uint16_t usNumLAD, uint8_t ucNumCode,
                                         const uint8_t* pucAncien4, const uint8_t* pucNouveau4, uint16_t* pusEtatCarte,
                                         uint16_t* pusCpt, uint16_t* pusStatusGest, uint16_t* pusStatusLect,
                                         uint16_t* pusSW);
KORVA_EXPORT uint16_t APDU_ZRM_UnblockCHV(uint16_t usSession, uint16_t usNumLAD, uint8_t ucNumCode,
                                          const uint8_t* pucDeblocage8, const uint8_t* pucNouveau4,
                                          uint16_t* pusEtatCarte, uint16_t* pusCpt, uint16_t* pusStatusGest,
                                          uint16_t* pusStatusLect, uint16_t* pusSW);
KORVA_EXPORT uint16_t APDU_ZRM_Authen_Ext(uint16_t usSession, uint16_t usNumLAD, const uint8_t* pucDonnees,
                                          uint8_t ucLc, uint16_t* pusLgReponse, uint16_t* pusEtatCarte,
                                          uint16_t* pusCpt, uint16_t* pusStatusGest, uint16_t* pusStatusLect,
                                          uint16_t* pusSW);
KORVA_EXPORT uint16_t APDU_ZRM_Sign_Ext(uint16_t usSession, uint16_t usNumLAD, const uint8_t* pucDonnees, uint8_t ucLc,
                                        uint16_t* pusLgReponse, uint16_t* pusEtatCarte, uint16_t* pusCpt,
                                        uint16_t* pusStatusGest, uint16_t* pusStatusLect, uint16_t* pusSW);
KORVA_EXPORT uint16_t APDU_ZRM_Authen_Int_Ext(uint16_t usSession, uint16_t usNumLAD, uint16_t usP1P2,
                                              const uint8_t* pucDonnees, uint8_t ucLc, uint16_t* pusLgReponse,
                                              uint16_t* pusEtatCarte, uint16_t* pusCpt, uint16_t* pusStatusGest,
                                              uint16_t* pusStatusLect, uint16_t* pusSW);
KORVA_EXPORT uint16_t APDU_ZRM_Sign_Int_Ext(uint16_t usSession, uint16_t usNumLAD, uint16_t usP1P2,
                                            const uint8_t* pucDonnees, uint8_t ucLc, uint16_t* pusLgReponse,
                                            uint16_t* pusEtatCarte, uint16_t* pusCpt, uint16_t* pusStatusGest,
                                            uint16_t* pusStatusLect, uint16_t* pusSW);
KORVA_EXPORT uint16_t APDU_ZRM_Calcul_RSA(uint16_t usSession, uint16_t usNumLAD, const uint8_t* pucDonnees96,
                                          uint8_t ucP2, uint16_t* pusLgReponse, uint16_t* pusEtatCarte,
                                          uint16_t* pusCpt, uint16_t* pusStatusGest, uint16_t* pusStatusLect,
                                          uint16_t* pusSW);
KORVA_EXPORT uint16_t APDU_ZRM_Calcul_RSAx(uint16_t usSession, uint16_t usNumLAD, const uint8_t* pucDonnees,
                                           uint8_t ucLc, uint8_t ucP2, uint16_t* pusLgReponse, uint16_t* pusDernier,
                                           uint16_t* pusEtatCarte, uint16_t* pusCpt, uint16_t* pusStatusGest,
                                           uint16_t* pusStatusLect, uint16_t* pusSW);
KORVA_EXPORT uint16_t APDU_ZRM_UpdateBinary(uint16_t usSession, uint16_t usNumLAD, uint16_t usOffset, uint8_t ucLc,
                                            const uint8_t* pucDonnees, uint16_t* pusEtatCarte, uint16_t* pusCpt,
                                            uint16_t* pusStatusGest, uint16_t* pusStatusLect, uint16_t* pusSW);
KORVA_EXPORT uint16_t APDU_ZRM_CreateFile(uint16_t usSession, uint16_t usNumLAD, uint8_t ucP1, uint8_t ucLc,
                                          const uint8_t* pucDonnees, uint16_t* pusEtatCarte, uint16_t* pusCpt,
                                          uint16_t* pusStatusGest, uint16_t* pusStatusLect, uint16_t* pusSW);
KORVA_EXPORT uint16_t APDU_ZRM_DeleteFile(uint16_t usSession, uint16_t usNumLAD, uint8_t ucLc,
                                          const uint8_t* pucDonnees, uint16_t* pusEtatCarte, uint16_t* pusCpt,
                                          uint16_t* pusStatusGest, uint16_t* pusStatusLect, uint16_t* pusSW);
KORVA_EXPORT uint16_t APDU_ZRM_Lock(uint16_t usSession, uint16_t usNumLAD, uint8_t ucP1, uint16_t* pusEtatCarte,
                                    uint16_t* pusCpt, uint16_t* pusStatusGest, uint16_t* pusStatusLect,
                                    uint16_t* pusSW);

/* ---- Card identification and state checks ---- */
KORVA_EXPORT uint16_t Trait_IINPIX(uint16_t usSession, StatusService* pst, uint8_t* pucContexte, uint16_t* pusEtatCarte,
                                   uint16_t* pusCpt);
KORVA_EXPORT uint16_t Trait_Etat(uint16_t usSession, StatusService* pst, uint8_t* pucContexte, uint16_t usResultatPrec,
                                 uint16_t* pusEtatCarte, uint16_t* pusCpt);
KORVA_EXPORT uint16_t Ini_REV_PIX(uint16_t usSession, StatusService* pst, uint8_t* pucContexte, uint16_t usSelectMF,
                                  uint16_t* pusEtatCarte, uint16_t* pusCpt);
KORVA_EXPORT uint16_t analyseATR(uint16_t usLgAtr, const uint8_t* pucAtr);
KORVA_EXPORT uint16_t Test_EFactua(uint16_t usSession, StatusService* pst, uint8_t* pucContexte, uint16_t* pusEtatCarte,
                                   uint16_t* pusCpt);
KORVA_EXPORT uint16_t ZRM_ReadFile(uint16_t usSession, uint16_t usNumLAD, uint16_t usFid, uint16_t usSelectMF,
                                   uint16_t usOffset, uint16_t* pusLg, uint8_t* pucBuffer, uint16_t* pusEtatCarte,
                                   uint16_t* pusCpt, uint16_t* pusCptPrec, uint16_t* pusStatusGest,
                                   uint16_t* pusStatusLect, uint16_t* pusSW);
KORVA_EXPORT uint16_t ZRM_ReadFirstSituationFile(uint16_t usSession, uint16_t usNumLAD, uint16_t* pusLg,
                                                 uint8_t* pucBuffer, uint16_t* pusEtatCarte, uint16_t* pusCpt,
                                                 uint16_t* pusCptPrec, uint16_t* pusStatusGest, uint16_t* pusStatusLect,
                                                 uint16_t* pusSW);

/* ---- Workstation description helpers and key-file lists ---- */
KORVA_EXPORT void AddVersion(char* pcLigne, const char* pcVersion4);
KORVA_EXPORT uint16_t ChercheComposant(void* pvTable, uint16_t usNombre, uint32_t ulIdentifiant, char* pcLigne);

#ifdef __cplusplus
}
#endif
