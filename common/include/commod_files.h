#pragma once
/*
 * libcommod: binary table files, signatures, ini files, dictionary control,
 * start-up and component version files. Included by commod.h.
 *
 * Conventions of this half of the interface:
 * - Every function returns an unsigned 16-bit status, MC_OK for success or
 *   one of the MC_CR_ codes of commod.h, unless its comment says otherwise.
 *   Booleans are 32-bit (1 true, 0 false).
 * - Blocks handed out through "out block" parameters come from MC_Allouer and
 *   belong to the caller, who releases them with MC_Liberer.
 * - Binary table files are named by their number, 1 to 100, from the
 *   open/create call to MC_usLibererFichierBinaire. Numbers in the files are
 *   big-endian; records below hold them in host order.
 * - Texts are ISO 8859-1 bytes.
 */
#include <stdint.h>
#include <stdio.h>

#include <korva/export.h>

/* ---- Binary table file reader ------------------------------------------ */

/* Control types of a binary table file. */
#define MC_CONTROLE_AUCUN 0
#define MC_CONTROLE_CRC16 1
#define MC_CONTROLE_SIGNATURE 2

/* CRC field of a file not under CRC control. */
#define CRC16_FICTIF "0000"

/* The parsed header line (256 bytes). Each text is NUL-terminated in place.
 * Given to MC_usCreerFichierBinaire, the fixed fields (version to variant)
 * hold their full width (version 4, reserved 5, date 8, minimum version 4,
 * reserved 5, variant 10) and the name and comment are NUL-terminated. */
typedef struct {
  char pcNomFichier[13];
  char pcVersion[5];
  char pcReserve1[6];
  char pcDate[9];
  char pcVersionMin[5];
  char pcReserve2[6];
  char pcVariante[11];
  char pcCommentaire[201]; /* at most 200 characters */
} T_EnteteFichierBinaire;

/* The parsed header of one table. Given to MC_usEcrireEnteteTable, only the
 * first 10 bytes of the name (taken as they are: pad with blanks) and the
 * line count are used. */
typedef struct {
  char pcIdentifiantTable[11];
  uint32_t stTailleDonnees; /* bytes of the rows after the header */
  uint32_t ulNombreLignes;
  uint32_t ulTailleLigne; /* third number of the header, written as 0 */
  uint8_t ucNbColonnesFixes;
  uint8_t ucNbColonnesVariables;
  uint8_t ucColonneIndex;
} MC_EnteteTable;

#ifdef __cplusplus
static_assert(sizeof(T_EnteteFichierBinaire) == 256, "header record is 256 bytes");
static_assert(sizeof(MC_EnteteTable) == 28, "table header record");
#endif

KORVA_EXPORT uint16_t MC_usInitialiserFichierBinaire(const char* pcRepertoire, const char* pcNomFichier,
                                                     uint16_t usTypeControle, uint16_t* pusNumeroFichier,
                                                     T_EnteteFichierBinaire* pstEntete);
KORVA_EXPORT uint16_t MC_usLireEnteteTable(uint16_t usNumeroFichier, MC_EnteteTable* pstEntete);
KORVA_EXPORT uint16_t MC_usRechercherTable(uint16_t usNumeroFichier, const char* pcNomTable, MC_EnteteTable* pstEntete);
KORVA_EXPORT uint16_t MC_usLireUnsignedChar(uint16_t usNumeroFichier, uint8_t* pucValeur);
KORVA_EXPORT uint16_t MC_usLireUnsignedShort(uint16_t usNumeroFichier, uint16_t* pusValeur);
KORVA_EXPORT uint16_t MC_usLireUnsignedLong(uint16_t usNumeroFichier, uint32_t* pulValeur);
KORVA_EXPORT uint16_t MC_usLireSignedChar(uint16_t usNumeroFichier, int8_t* pcValeur);
KORVA_EXPORT uint16_t MC_usLireSignedShort(uint16_t usNumeroFichier, int16_t* psValeur);
KORVA_EXPORT uint16_t MC_usLireSignedLong(uint16_t usNumeroFichier, int32_t* plValeur);
/* An 8-byte packed decimal into a double. */
KORVA_EXPORT uint16_t MC_usLireDouble(uint16_t usNumeroFichier, double* pdValeur);
KORVA_EXPORT uint16_t MC_usLireDate(uint16_t usNumeroFichier, uint16_t* pusAnnee, uint8_t* pucMois, uint8_t* pucJour);
KORVA_EXPORT uint16_t MC_usLireChampFixe(uint16_t usNumeroFichier, void* pvBuffer, uint32_t ulTaille);
/* A coded-length string into a new NUL-terminated block (the caller frees it
 * with MC_Liberer, also when the read of its bytes failed: MC_CR_FORMAT). */
KORVA_EXPORT uint16_t MC_usLireChaineVariable(uint16_t usNumeroFichier, char** ppcChaine);
/* n 2-byte units, stored and returned as they are. */
KORVA_EXPORT uint16_t MC_usLireChampUnicodeFixe(uint16_t usNumeroFichier, uint16_t* pusBuffer, uint32_t ulNbUnites);
KORVA_EXPORT uint16_t MC_usLongueurFichierBinaire(uint16_t usNumeroFichier, uint32_t* pulLongueur);
KORVA_EXPORT uint16_t MC_usLirePositionFichier(uint16_t usNumeroFichier, uint32_t* pulPosition);
/* iOrigine: SEEK_SET, SEEK_CUR or SEEK_END. */
KORVA_EXPORT uint16_t MC_usPositionnerOffset(uint16_t usNumeroFichier, int32_t lOffset, int32_t iOrigine);
/* n bytes at an absolute offset into a new block; the position is kept. */
KORVA_EXPORT uint16_t MC_usLireFichierBinaire(uint16_t usNumeroFichier, uint32_t ulOffset, uint32_t ulTaille,
                                              uint8_t** ppucBloc);

/* ---- Binary table file writer ------------------------------------------ */

KORVA_EXPORT uint16_t MC_usCreerFichierBinaire(const char* pcRepertoire, const char* pcNomFichier,
                                               uint16_t usTypeControle, const T_EnteteFichierBinaire* pstEntete,
                                               uint16_t* pusNumeroFichier);
KORVA_EXPORT uint16_t MC_usEcrireEnteteTable(uint16_t usNumeroFichier, const MC_EnteteTable* pstEntete);
KORVA_EXPORT uint16_t MC_usEcrireTaille(uint16_t usNumeroFichier);
/* Ends a file written (pending size, then CRC or signature with the private
 * key file) or read, closes it and frees its number. */
KORVA_EXPORT uint16_t MC_usLibererFichierBinaire(uint16_t usNumeroFichier, const char* pcFichierClePrivee);
KORVA_EXPORT uint16_t MC_usEcrireUnsignedChar(uint16_t usNumeroFichier, uint8_t ucValeur);
KORVA_EXPORT uint16_t MC_usEcrireUnsignedShort(uint16_t usNumeroFichier, uint16_t usValeur);
KORVA_EXPORT uint16_t MC_usEcrireUnsignedLong(uint16_t usNumeroFichier, uint32_t ulValeur);
KORVA_EXPORT uint16_t MC_usEcrireSignedChar(uint16_t usNumeroFichier, int8_t cValeur);
KORVA_EXPORT uint16_t MC_usEcrireSignedShort(uint16_t usNumeroFichier, int16_t sValeur);
KORVA_EXPORT uint16_t MC_usEcrireSignedLong(uint16_t usNumeroFichier, int32_t lValeur);
/* Packed decimal; more than 14 integer digits, NaN or infinity: MC_CR_FICHIER. */
KORVA_EXPORT uint16_t MC_usEcrireDouble(uint16_t usNumeroFichier, double dValeur);
KORVA_EXPORT uint16_t MC_usEcrireDate(uint16_t usNumeroFichier, uint16_t usAnnee, uint8_t ucMois, uint8_t ucJour);
KORVA_EXPORT uint16_t MC_usEcrireChampFixe(uint16_t usNumeroFichier, const void* pvBuffer, uint32_t ulTaille);
/* A null text is written as an empty string. */
KORVA_EXPORT uint16_t MC_usEcrireChaineVariable(uint16_t usNumeroFichier, const char* pcChaine);
KORVA_EXPORT uint16_t MC_usEcrireChampUnicodeFixe(uint16_t usNumeroFichier, const uint16_t* pusBuffer,
                                                  uint32_t ulNbUnites);

/* ---- Message and file signatures --------------------------------------- */

#define MC_TAILLE_SIGNATURE 128

/* Key records of 1024-bit RSA keys: numbers big-endian, right-aligned. */
typedef struct {
  uint32_t bits;
  uint8_t modulus[128];
  uint8_t exponent[128];
} MC_ClePubliqueRSA;

typedef struct {
  uint32_t bits;
  uint8_t modulus[128];
  uint8_t publicExponent[128];
  uint8_t exponent[128];
  uint8_t prime[2][64];
  uint8_t primeExponent[2][64];
  uint8_t coefficient[64];
} MC_ClePriveeRSA;

#ifdef __cplusplus
static_assert(sizeof(MC_ClePubliqueRSA) == 260, "public key record");
static_assert(sizeof(MC_ClePriveeRSA) == 708, "private key record");
#endif

/* MD5 with RSA PKCS #1 v1.5. Signing: 0 when a 128-byte signature came out,
 * else 1. Verifying: 0 when it verifies, else non-zero. The key records are
 * passed as copies; the private key's copy is wiped before return. */
KORVA_EXPORT uint16_t MC_usCalculerSignatureMessage(const uint8_t* pucDonnees, uint32_t ulLongueur,
                                                    MC_ClePriveeRSA stCle, uint8_t pucSignature[MC_TAILLE_SIGNATURE]);
KORVA_EXPORT uint16_t MC_usVerifierSignatureMessage(const uint8_t* pucDonnees, uint32_t ulLongueur,
                                                    MC_ClePubliqueRSA stCle,
                                                    const uint8_t pucSignature[MC_TAILLE_SIGNATURE]);
/* Private key file: the bit count in decimal, then the 704 key bytes. The
 * file must be a regular file (no link) readable by its owner only.
 * MC_CR_FICHIER otherwise. */
KORVA_EXPORT uint16_t MC_usLireClePrivee(const char* pcFichierCle, MC_ClePriveeRSA* pstCle);
/* The verification key: a new record (MC_Liberer), read from the PEM public
 * key file named by [commun] clepublique of "korva.ini" (default
 * "clepublique.pem"). The key is taken only from the configuration
 * directory (a bare name, or a path to that directory), from a regular file
 * (no link) owned by root or the running user and writable by no one else,
 * and only when "korva.ini" is kept the same way. Null on any failure, the
 * file and the reason traced. */
KORVA_EXPORT MC_ClePubliqueRSA* MC_LireClePublique(void);
KORVA_EXPORT uint16_t MC_usEcrireSignatureFichier(uint16_t usNumeroFichier, const char* pcFichierClePrivee);
/* MC_CR_CLE_VERIFICATION when the verification key cannot be had (see
 * MC_LireClePublique); the open of a signed file passes that status on, and
 * turns every other failure into MC_CR_CONTROLE. */
KORVA_EXPORT uint16_t MC_usVerifierSignatureFichier(uint16_t usNumeroFichier);

/* ---- Ini files ----------------------------------------------------------- */
/* A file name holding a '/' is used as it is; any other name is taken in the
 * configuration directory. Reading compares names without case; writing
 * returns 1 (done) or 0 (refused or failed: the file is then unchanged).
 * Writes of one file are serialised between processes, from the read to the
 * rename, by a lock file of the running user beside it ("<file>.korva-lock",
 * removed by its last holder; one that is a link, another user's or open to
 * others is refused): a write that cannot take it within 5 seconds answers
 * 0. Where the file system offers no locks, writes are not serialised.
 * Only regular files are read (a FIFO, a device or a link reads as no file,
 * at once). "korva.ini" of the configuration directory, by the ...Korva
 * functions or by name, is read only when it is owned by root or the running
 * user and writable by no one else. */

KORVA_EXPORT uint32_t MC_ulLireChaineIni(const char* pcSection, const char* pcCle, char* pcBuffer, uint32_t ulTaille,
                                         const char* pcFichier);
KORVA_EXPORT int32_t MC_lLireLongIni(const char* pcSection, const char* pcCle, const char* pcFichier);
KORVA_EXPORT uint32_t MC_bEcrireChaineIni(const char* pcSection, const char* pcCle, const char* pcValeur,
                                          const char* pcFichier);
KORVA_EXPORT uint32_t MC_ulLireChaineKorva(const char* pcSection, const char* pcCle, char* pcBuffer, uint32_t ulTaille);
KORVA_EXPORT int32_t MC_lLireLongKorva(const char* pcSection, const char* pcCle);
KORVA_EXPORT uint32_t MC_bEcrireChaineKorva(const char* pcSection, const char* pcCle, const char* pcValeur);

/* ---- Dictionary tables and zone format control ------------------------- */

/* Field information record: 17 bytes, numbers in host order, at these
 * offsets (read them with memcpy). */
#define MC_INFO_CHAMP_TAILLE 17
#define MC_INFO_CHAMP_PRESENCE 0      /* int32_t, 1: mandatory */
#define MC_INFO_CHAMP_LG_MIN 4        /* uint16_t */
#define MC_INFO_CHAMP_LG_MAX 6        /* uint16_t, 0: none */
#define MC_INFO_CHAMP_TYPE 8          /* int8_t: 'A', 'L', 'N', 'D' or other */
#define MC_INFO_CHAMP_RESERVE 9       /* int32_t */
#define MC_INFO_CHAMP_PREMIERE_VAL 13 /* uint16_t */
#define MC_INFO_CHAMP_NB_VAL 15       /* uint16_t, 0: any value */

KORVA_EXPORT uint16_t MC_usDonnerListeGroupes(uint16_t** ppusGroupes, uint16_t* pusNombre);
KORVA_EXPORT uint16_t MC_usDonnerInformationChamp(uint16_t usIdentifiant, uint8_t** ppucInformations,
                                                  uint16_t* pusNombre);
KORVA_EXPORT uint16_t MC_usDonnerChampValeur(uint16_t usIdentifiant, uint8_t ucNumeroChamp, uint8_t ucNumeroValeur,
                                             char** ppcValeur);
KORVA_EXPORT uint16_t MC_usControlerFormatZoneMemoire(uint16_t usZone);

/* ---- Start-up and version files ----------------------------------------- */

KORVA_EXPORT uint16_t MC_usInitLIB(char** ppcVersionModule, char** ppcVersionTables);
KORVA_EXPORT uint16_t MC_usTermLIB(void);
KORVA_EXPORT uint16_t MC_usDonnerRepertoireTravail(char** ppcRepertoire);
KORVA_EXPORT uint16_t MC_usEcrireVersionComposant(uint8_t ucNumero, const char* pcVersion);
/* The whole file in a new block (not counted in the length: a final NUL).
 * A version file holds a few characters: a file of more than 4096 bytes, or
 * anything but a regular file, is refused with MC_CR_FICHIER (as a file that
 * cannot be opened or read); MC_CR_SANS_REPERTOIRE_TRAVAIL without
 * [commun] repertoiretravail. */
KORVA_EXPORT uint16_t MC_usLireVersionComposant(uint8_t ucNumero, uint8_t** ppucContenu, uint32_t* pulLongueur);
