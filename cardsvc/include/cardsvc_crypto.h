/*
 * Declares the stateless, computational side of the library as C functions that take plain buffers
 * and mostly hand results back through pointers. Larger operations are built from the smaller ones
 * declared beside them: digests run through an init, update and final sequence on a caller-owned
 * context, RSA works on limb arrays converted from bytes or text, and DES works from key schedules
 * held in a ContexteDES. Because all working storage belongs to the caller, two threads must not
 * share a context or an output buffer. Length units vary between bytes, digits, characters and
 * limbs, so check the parameter before reusing a size from another call.
 */
#ifndef KORVA_CARDSVC_CRYPTO_H
#define KORVA_CARDSVC_CRYPTO_H
/* Computational half of libcardsvc: number and date conversions, BER-TLV and
 * OID search, X.509 field readers, MD4/MD5/SHA-1, PKCS #1 v1.5 blocks,
 * ISO/IEC 9796-1 redundancy, RSA (hexadecimal-text and big-endian forms), the
 * GN_ big-number family, DES and triple DES, and the profession and department
 * tables. Self-contained: include it alone or through cardsvc.h.
 *
 * Every status is an unsigned 16-bit code. Nothing here keeps state between
 * calls; every call may run in parallel with any other on distinct buffers.
 *
 * Security notes for callers:
 * - The certificate readers only read fields. They do not verify a
 *   certificate: a caller taking a public key out of a certificate must have
 *   verified that certificate (signature and dates) first.
 * - ZRM_CalculRSA2 and the GN_ family check nothing (their contract): the
 *   caller refuses an even modulus, a modulus whose first two bytes are zero,
 *   a modulus shorter than 3 bytes and a message not below the modulus. */

#include <korva/export.h>
#include <stddef.h>
#include <stdint.h>

/* Result codes of the whole library, unsigned 16-bit (the computational
 * half uses 0, 12, 14, 15 and 255). */
#define ZRM_OK ((uint16_t)0)                     /* success */
/* The uint16_t cast in these codes suits C comparisons and returns but makes them unusable in an
   #if, where type names mean nothing. Values run from 0 to 20 and then jump to 128 and 255, so
   test for failure by comparing with ZRM_OK, not with a range. */
#define ZRM_ARRET_SERVICE ((uint16_t)1)          /* service stopped: the card changed, context missing or foreign */
#define ZRM_LECTEUR_INCONNU ((uint16_t)2)        /* reader not configured on the workstation */
#define ZRM_SESSION_NON_OUVERTE ((uint16_t)3)    /* session not open */
#define ZRM_SESSION_DEJA_OUVERTE ((uint16_t)4)   /* session already open on this reader */
#define ZRM_LECTEUR_MUET ((uint16_t)5)           /* reader silent (time-out) */
#define ZRM_ERREUR_TRANSMISSION ((uint16_t)6)    /* transmission error or answer of the wrong length */
#define ZRM_CARTE_HORS_TENSION ((uint16_t)7)     /* card not powered */
#define ZRM_PAS_DE_CARTE ((uint16_t)8)           /* no card in the reader */
#define ZRM_CARTE_NON_RECONNUE ((uint16_t)9)     /* card not recognised */
#define ZRM_CARTE_BLOQUEE ((uint16_t)10)         /* card blocked by three wrong codes */
#define ZRM_CODE_REQUIS ((uint16_t)11)           /* cardholder code required */
/* One code covers a refusal and malformed data, so a caller cannot tell the two apart from the
   status alone. */
#define ZRM_REFUSE ((uint16_t)12)                /* card not meant for this service; refused; malformed data */
#define ZRM_LECTEUR_OCCUPE ((uint16_t)13)        /* reader held by another application */
#define ZRM_MANQUE_RESSOURCE ((uint16_t)14)      /* reader manager or memory exhausted */
#define ZRM_MAUVAIS_PARAMETRE ((uint16_t)15)     /* bad call parameters */
#define ZRM_ERREUR_LOGICIELLE ((uint16_t)16)     /* software error */
#define ZRM_CARTE_INVALIDEE ((uint16_t)17)       /* card invalidated */
#define ZRM_FICHIER_INVALIDE ((uint16_t)18)      /* file invalidated in the card */
#define ZRM_ERREUR_POSTE_1 ((uint16_t)19)        /* ZRM_InformationPoste: description failed (6, 8, 10) */
#define ZRM_ERREUR_POSTE_2 ((uint16_t)20)        /* ZRM_InformationPoste: description failed (7, 11) */
#define ZRM_ERREUR_CONFIGURATION ((uint16_t)128) /* reader-manager configuration error */
/* This is 255 and not (uint16_t)-1, which would be 65535; a test against -1 never matches it. */
#define ZRM_CONTROLE_INCORRECT ((uint16_t)255)   /* the check failed: wrong code, wrong value, not found */

/* ------------------------------------------------------------------------ */
/* Number and date conversions                                              */

KORVA_EXPORT void BcdToAsc(const uint8_t* bcd, char* out, uint16_t digits);
/* There is neither a status nor a capacity here, so the caller must size out for count beforehand
   and cannot learn of a bad input afterwards. */
KORVA_EXPORT void HexToAsc(const uint8_t* in, char* out, uint16_t count);
KORVA_EXPORT void HexToAscPad(const uint8_t* in, char* out, uint16_t count);
KORVA_EXPORT void DecToAsc(const uint8_t* in, char* out, uint16_t count);
/* remaining is passed by address and can carry a running total between calls, whereas src and dst
   are passed by value: the caller has to advance both pointers itself. */
KORVA_EXPORT uint16_t MultiCpy(const uint8_t* src, uint16_t* remaining, uint16_t max, uint8_t* dst);
KORVA_EXPORT uint16_t Cal_Lg_Donnees(const uint8_t* tlv, uint16_t len, uint16_t limit, uint8_t lastTag);
KORVA_EXPORT uint16_t ZRM_AscToBCD(const char* text, uint16_t digits, uint8_t* bcd, uint16_t* pusLg);
KORVA_EXPORT uint16_t ZRM_HexToAscDec(const uint8_t* number, uint16_t count, char* out, uint16_t* pusLg,
                                      uint16_t minWidth);
/* digits counts digits, not bytes. By the Luhn rule, 7992739871 is completed by 3: doubling every
   second digit from the right and adding the digits of each result gives 67, and 3 brings that to
   a multiple of 10. */
KORVA_EXPORT void ZRM_LuhnCalculate(const uint8_t* bcd, uint16_t digits, uint8_t* check);
/* The date is changed in place, with no status. months is 8 bits wide, so one call moves at most
   255 months, or 21 years and 3 months; a larger count would be cut to its low byte. */
KORVA_EXPORT void ZRM_DateAddMonths(uint8_t* bcdDate, uint8_t months);
/* text is both input and output, so it must be a writable array and not a string literal. Keep a
   copy if the starting date is still needed. */
KORVA_EXPORT uint16_t ZRM_DateSubMonths(char* text, uint16_t months, uint16_t form);
/* The result is unsigned and so can never be negative: do not test it with "< 0" as one would with
   memcmp. */
KORVA_EXPORT uint16_t ZRM_UltraNumber_Cmp(const uint8_t* a, uint16_t la, const uint8_t* b, uint16_t lb);
/* A sum can need one position more than its longer operand, as in 99 + 1 = 100, so size r for that
   carry. */
KORVA_EXPORT uint16_t ZRM_UltraNumber_Add(const uint8_t* a, uint16_t la, const uint8_t* b, uint16_t lb, uint8_t* r,
                                          uint16_t* plr);
/* Nothing in the signature carries a sign for r. Where a may be smaller than b, establish the
   order with ZRM_UltraNumber_Cmp first. */
KORVA_EXPORT uint16_t ZRM_UltraNumber_Sub(const uint8_t* a, uint16_t la, const uint8_t* b, uint16_t lb, uint8_t* r,
                                          uint16_t* plr);
/* A product can need as many positions as both operands together: 99 x 99 = 9801 turns two and two
   digits into four. */
KORVA_EXPORT uint16_t ZRM_UltraNumber_Mul(const uint8_t* a, uint16_t la, const uint8_t* b, uint16_t lb, uint8_t* r,
                                          uint16_t* plr);
/* There is no modulus, so the result grows with the value of the exponent and not just its length:
   99 to the power 3 is 970299, already six digits. Bound the exponent before sizing r. */
KORVA_EXPORT uint16_t ZRM_UltraNumber_Pow(const uint8_t* a, uint16_t la, const uint8_t* b, uint16_t lb, uint8_t* r,
                                          uint16_t* plr);
/* Binary never needs more bytes than packed BCD, since two digits reach only 99 while a byte
   reaches 255. For example 1234 is the bytes 12 34 in BCD and 0x04D2 in binary. */
KORVA_EXPORT uint16_t ZRM_UltraNumber_BcdToHex(const uint8_t* bcd, uint16_t lbcd, uint8_t* bin, uint16_t* plbin);

/* ------------------------------------------------------------------------ */
/* BER-TLV and OID search                                                   */

KORVA_EXPORT uint16_t ZRM_GetTagLength(const uint8_t* buf, uint16_t avail, uint16_t* tagLen);
/* BER writes a length below 128 in one byte. Otherwise the first byte is 0x80 plus the number of
   length bytes that follow: 82 01 00 means a value of 256 bytes and a length field of 3. */
KORVA_EXPORT uint16_t ZRM_GetTagValueLength(const uint8_t* lenField, uint16_t avail, uint16_t* valueLen,
                                            uint16_t* lenFieldLen);
/* Here tag is an output. In BER the parts follow each other, so the value starts after tagLen +
   lenFieldLen bytes and the next element valueLen bytes later: 02 01 05 has a one-byte tag, a
   one-byte length field, its value at offset 2 and the next element at 3. */
KORVA_EXPORT uint16_t ZRM_GetTagSpecs(const uint8_t* buf, uint16_t avail, uint8_t* tag, uint16_t* tagLen,
                                      uint8_t* value, uint16_t* valueLen, uint16_t* valueOffset, uint16_t* nextOffset,
                                      uint16_t* lenFieldLen);
KORVA_EXPORT uint16_t ZRM_GetTagIntSpecs(const uint8_t* buf, uint16_t avail, uint8_t* tag, uint16_t* tagLen,
                                         uint8_t* value, uint16_t* valueLen, uint16_t* valueOffset,
                                         uint16_t* nextOffset, uint16_t* lenFieldLen);
/* Unlike in ZRM_GetTagSpecs, tag is an input here: the caller supplies the tag bytes to look for
   and their count. */
KORVA_EXPORT uint16_t ZRM_SearchGetTagSpecs(const uint8_t* buf, uint16_t len, const uint8_t* tag, uint16_t tagLen,
                                            uint8_t* value, uint16_t* valueLen, uint16_t* offset, uint16_t* tagFieldLen,
                                            uint16_t* lenFieldLen);
/* tmpl and tag have the same types and each is followed by its length, so swapping the two pairs
   compiles without a warning. */
KORVA_EXPORT uint16_t ZRM_SGetTagSpecsFromTemplate(const uint8_t* buf, uint16_t len, const uint8_t* tmpl,
                                                   uint16_t tmplLen, const uint8_t* tag, uint16_t tagLen,
                                                   uint8_t* value, uint16_t* valueLen, uint16_t* offset,
                                                   uint16_t* tagFieldLen, uint16_t* lenFieldLen);
KORVA_EXPORT uint16_t ZRM_SGetXTagNCSpecsFromTemplate(const uint8_t* buf, uint16_t len, const uint8_t* tmpl,
                                                      uint16_t tmplLen, const uint8_t* tag, uint16_t tagLen,
                                                      uint8_t* value, uint16_t* valueLen, uint16_t* offset,
                                                      uint16_t* tagFieldLen, uint16_t* lenFieldLen, uint16_t n);
/* The parameter types are identical to those of ZRM_SGetTagSpecsFromTemplate, so the compiler
   cannot catch a call to the wrong one. */
KORVA_EXPORT uint16_t ZRM_SGetTagSpecsFromTV(const uint8_t* buf, uint16_t len, const uint8_t* tmpl, uint16_t tmplLen,
                                             const uint8_t* tag, uint16_t tagLen, uint8_t* value, uint16_t* valueLen,
                                             uint16_t* offset, uint16_t* tagFieldLen, uint16_t* lenFieldLen);
KORVA_EXPORT uint16_t ZRM_GetOIDSpecs(const uint8_t* buf, uint16_t len, const uint8_t* oid, uint16_t oidLen,
                                      uint8_t* value, uint16_t* valueLen, uint16_t* offset, uint16_t* tagFieldLen,
                                      uint16_t* lenFieldLen);
/* occurrence serves data where the same OID appears more than once, such as a name with several
   organisational units. */
KORVA_EXPORT uint16_t ZRM_GetXOIDSpecs(const uint8_t* buf, uint16_t len, const uint8_t* oid, uint16_t oidLen,
                                       uint8_t* value, uint16_t* valueLen, uint16_t* offset, uint16_t* tagFieldLen,
                                       uint16_t* lenFieldLen, uint16_t occurrence);
/* field needs room for 3 bytes, the longest form a 16-bit length can take: 127 gives 7F, 200 gives
   81 C8 and 300 gives 82 01 2C. */
KORVA_EXPORT void ZRM_LenHexToAsn1(uint16_t length, uint8_t* field, uint16_t* fieldLen);
/* ASN.1 integers are signed, so a positive number whose top bit is set needs a leading zero byte:
   80 becomes 00 80. Leave one spare byte in out. len is the only length in the call, so it must
   also bring in the size of number. */
KORVA_EXPORT void ZRM_ConvTo_ASN1Int(const uint8_t* number, uint8_t* out, uint16_t* len);
/* value is modified in place. A bit string records how many low bits of its last byte are unused,
   from 0 to 7: the byte A0 is 1010 0000, which leaves 5 unused when only its first three bits
   count. */
KORVA_EXPORT void ZRM_ConvTo_ASN1BitString(uint8_t* value, uint16_t* len, uint8_t* unusedBits);

/* ------------------------------------------------------------------------ */
/* Certificate field readers                                                */
/* Output lengths are in/out: capacity on entry, length written on return.   */

KORVA_EXPORT uint16_t ZRM_X509PosGet_Field(const uint8_t* cert, uint16_t len, const int8_t* path, uint16_t pathLen,
                                           uint16_t* valueOffset, uint16_t* nextOffset, uint8_t* value,
                                           uint16_t* valueLen, uint8_t* tag, uint16_t* tagLen, uint16_t* lenFieldLen);
/* path is an array of signed steps and pathLen counts its entries; keep int8_t when building one.
   The two offsets let a caller go on reading in cert itself instead of in the copied value. */
KORVA_EXPORT uint16_t ZRM_X509PosGet_FieldInt(const uint8_t* cert, uint16_t len, const int8_t* path, uint16_t pathLen,
                                              uint16_t* valueOffset, uint16_t* nextOffset, uint8_t* value,
                                              uint16_t* valueLen, uint8_t* tag, uint16_t* tagLen,
                                              uint16_t* lenFieldLen);
/* Only a position and a length come back, with no copy of the value, so cert must stay unchanged
   and allocated while they are in use. In DER the critical field is left out when false, so its
   absence is normal and not an error. */
KORVA_EXPORT uint16_t ZRM_X509Pos_OnExtension(const uint8_t* cert, uint16_t len, const uint8_t* oid, uint16_t oidLen,
                                              uint8_t* critical, uint16_t* valueOffset, uint16_t* nextOffset,
                                              uint16_t* valueLen);

/* X.509 counts versions from zero: a version 3 certificate encodes the number 2. */
KORVA_EXPORT uint16_t ZRM_X509Get_Version(const uint8_t* cert, uint16_t len, uint8_t* value, uint16_t* valueLen,
                                          uint16_t intFlag);
/* intFlag is the last argument here but the fifth in ZRM_X509Get_Version, where rightAlign does
   not exist. Both flags have the same type, so a swap goes unnoticed by the compiler. */
KORVA_EXPORT uint16_t ZRM_X509Get_SNumber(const uint8_t* cert, uint16_t len, uint8_t* value, uint16_t* valueLen,
                                          uint16_t rightAlign, uint16_t intFlag);
/* An X.509 certificate names its signature algorithm twice, once inside the signed part and once
   beside the signature, and the standard requires both to agree. That is why
   ZRM_X509Get_AlgorithmIdentifier exists as well. */
KORVA_EXPORT uint16_t ZRM_X509Get_SignatureAlgorithmIdentifier(const uint8_t* cert, uint16_t len, uint8_t* value,
                                                               uint16_t* valueLen);
/* Reset *valueLen to the buffer size before each reader call. After a two-letter country it holds
   2, and passing it on unchanged would announce a two-byte buffer for the next field. */
KORVA_EXPORT uint16_t ZRM_X509Get_IssuerName_Country(const uint8_t* cert, uint16_t len, uint8_t* value,
                                                     uint16_t* valueLen);
KORVA_EXPORT uint16_t ZRM_X509Get_IssuerName_Organisation(const uint8_t* cert, uint16_t len, uint8_t* value,
                                                          uint16_t* valueLen);
KORVA_EXPORT uint16_t ZRM_X509Get_IssuerName_OU(const uint8_t* cert, uint16_t len, uint8_t* value, uint16_t* valueLen);
KORVA_EXPORT uint16_t ZRM_X509Get_SubjectName_Country(const uint8_t* cert, uint16_t len, uint8_t* value,
                                                      uint16_t* valueLen);
KORVA_EXPORT uint16_t ZRM_X509Get_SubjectName_Organisation(const uint8_t* cert, uint16_t len, uint8_t* value,
                                                           uint16_t* valueLen);
KORVA_EXPORT uint16_t ZRM_X509Get_SubjectName_Locality(const uint8_t* cert, uint16_t len, uint8_t* value,
                                                       uint16_t* valueLen);
/* The text comes back as bytes with a length, so do not treat value as a C string. A certificate
   may store names in UTF-8, where an accented letter takes more than one byte and the length
   exceeds the number of characters. */
KORVA_EXPORT uint16_t ZRM_X509Get_SubjectName_Surname(const uint8_t* cert, uint16_t len, uint8_t* value,
                                                      uint16_t* valueLen);
KORVA_EXPORT uint16_t ZRM_X509Get_SubjectName_GivenName(const uint8_t* cert, uint16_t len, uint8_t* value,
                                                        uint16_t* valueLen);
KORVA_EXPORT uint16_t ZRM_X509Get_SubjectName_OU(const uint8_t* cert, uint16_t len, uint8_t* value, uint16_t* valueLen);
KORVA_EXPORT uint16_t ZRM_X509Get_SubjectName_Struct_OU(const uint8_t* cert, uint16_t len, uint8_t* value,
                                                        uint16_t* valueLen);
KORVA_EXPORT uint16_t ZRM_X509Get_SubjectName_CN(const uint8_t* cert, uint16_t len, uint8_t* value, uint16_t* valueLen);
KORVA_EXPORT uint16_t ZRM_X509Get_SubjectName_Struct_CN(const uint8_t* cert, uint16_t len, uint8_t* value,
                                                        uint16_t* valueLen);
/* X.509 stores dates up to 2049 with a two-digit year and later ones with four digits. For two
   digits, 50 to 99 mean 1950 to 1999 and 00 to 49 mean 2000 to 2049. */
KORVA_EXPORT uint16_t ZRM_X509Get_Validity_NotBefore(const uint8_t* cert, uint16_t len, uint8_t* value,
                                                     uint16_t* valueLen);
KORVA_EXPORT uint16_t ZRM_X509Get_Validity_NotAfter(const uint8_t* cert, uint16_t len, uint8_t* value,
                                                    uint16_t* valueLen, uint16_t monthFlag);
/* Three buffers each have their own in/out length. A 2048-bit modulus has its top bit set, so its
   DER integer holds 257 bytes, a zero and then 256; allow for that when sizing. reverse and
   rightAlign affect how the numbers are laid out, which matters because ZRM_CalculRSA2 expects
   big-endian input. */
KORVA_EXPORT uint16_t ZRM_X509Get_SubjectPublicKeyInfo(const uint8_t* cert, uint16_t len, uint8_t* oid,
                                                       uint16_t* oidLen, uint8_t* modulus, uint16_t* modulusLen,
                                                       uint8_t* exponent, uint16_t* exponentLen, uint16_t reverse,
                                                       uint16_t rightAlign);
/* Returns where the key lies in cert rather than a copy, which lets the caller hash the encoded
   bytes exactly as they stand. */
KORVA_EXPORT uint16_t ZRM_X509Get_SubjectPublicKeyInfo_RSAPublicKey(const uint8_t* cert, uint16_t len, uint16_t* offset,
                                                                    uint16_t* length);
/* The tag is returned as well because the parameter's type depends on the algorithm. For RSA it is
   normally NULL, encoded 05 00, so an empty value is a valid result. */
KORVA_EXPORT uint16_t ZRM_X509Get_SubjectPublicKeyInfo_AlgoID_Parameter(const uint8_t* cert, uint16_t len, uint8_t* tag,
                                                                        uint16_t* tagLen, uint8_t* value,
                                                                        uint16_t* valueLen);
/* This identifier is meant to equal the subject key identifier of the issuer's certificate. A
   match helps to choose the issuer but proves nothing about the signature. */
KORVA_EXPORT uint16_t ZRM_X509Get_Extensions_AuthorityKeyId(const uint8_t* cert, uint16_t len, uint8_t* value,
                                                            uint16_t* valueLen);
KORVA_EXPORT uint16_t ZRM_X509Get_Extensions_SubjectKeyId(const uint8_t* cert, uint16_t len, uint8_t* value,
                                                          uint16_t* valueLen);
/* Named bits count from the most significant one. In the encoding 03 02 01 06 one bit is unused
   and 06 is 0000 0110, which sets bits 5 and 6: certificate signing and CRL signing. */
KORVA_EXPORT uint16_t ZRM_X509Get_Extensions_KeyUsage(const uint8_t* cert, uint16_t len, uint8_t* bits,
                                                      uint16_t* bitsLen, uint8_t* critical);
KORVA_EXPORT uint16_t ZRM_X509Get_Extensions_ExtKeyUsage(const uint8_t* cert, uint16_t len, uint8_t* value,
                                                         uint16_t* valueLen, uint8_t* critical);
/* The table is made of rows of width bytes, so row i starts at table + i * width, and 3 rows of
   width 10 take 30 bytes. */
KORVA_EXPORT uint16_t ZRM_X509Get_inTab_Extensions_ExtKeyUsage(const uint8_t* cert, uint16_t len, uint8_t* table,
                                                               uint16_t* count, uint16_t width);
/* Both dates of this extension are optional in the standard, so one may be found while the other
   is missing. */
KORVA_EXPORT uint16_t ZRM_X509Get_Extensions_PrivateKeyUsagePeriod_NotBefore(const uint8_t* cert, uint16_t len,
                                                                             uint8_t* value, uint16_t* valueLen);
KORVA_EXPORT uint16_t ZRM_X509Get_Extensions_PrivateKeyUsagePeriod_NotAfter(const uint8_t* cert, uint16_t len,
                                                                            uint8_t* value, uint16_t* valueLen,
                                                                            uint16_t monthFlag);
KORVA_EXPORT uint16_t ZRM_X509Get_Extensions_CertPolicy_PolicyIdentifier(const uint8_t* cert, uint16_t len,
                                                                         uint8_t* value, uint16_t* valueLen,
                                                                         uint8_t* critical, uint16_t* kind);
/* DER leaves out the CA flag when it is false, so an empty sequence, 30 00, describes a
   certificate that is not a CA. Do not treat a missing path length as 0: missing means no limit,
   while 0 allows no further intermediate CA below this one. */
KORVA_EXPORT uint16_t ZRM_X509Get_Extensions_BasicConstraints(const uint8_t* cert, uint16_t len, uint8_t* ca,
                                                              uint16_t* caLen, uint8_t* pathLen, uint16_t* pathLenLen,
                                                              uint16_t intFlag, uint8_t* critical);
/* The tag of the first entry tells what kind of name it holds: in X.509, 81 marks an e-mail
   address and 82 a DNS name. Check it before interpreting first. */
KORVA_EXPORT uint16_t ZRM_X509Get_Extensions_SubAltName_Seq(const uint8_t* cert, uint16_t len, uint16_t* count,
                                                            uint8_t* content, uint16_t* contentLen, uint8_t* first,
                                                            uint16_t* firstLen, uint8_t* firstTag);
KORVA_EXPORT uint16_t ZRM_X509Get_Extensions_WoqCardID(const uint8_t* cert, uint16_t len, uint8_t* value,
                                                       uint16_t* valueLen);
KORVA_EXPORT uint16_t ZRM_X509Get_Extensions_WoqCardCategory(const uint8_t* cert, uint16_t len, uint8_t* value,
                                                             uint16_t* valueLen, uint8_t* critical);
/* The last argument is a flag here but a pointer in ZRM_X509Get_Extensions_WoqCardCategory. A
   literal 0 compiles for both, as a flag in one and as a null pointer in the other. */
KORVA_EXPORT uint16_t ZRM_X509Get_Extensions_WoqCardType(const uint8_t* cert, uint16_t len, uint8_t* value,
                                                         uint16_t* valueLen, uint16_t intFlag);
/* Table_Search_Profession takes its code as a single byte, so check valueLen before passing
   value[0] to it. */
KORVA_EXPORT uint16_t ZRM_X509Get_Extensions_WoqProfessionCode(const uint8_t* cert, uint16_t len, uint8_t* value,
                                                               uint16_t* valueLen, uint16_t intFlag);
KORVA_EXPORT uint16_t ZRM_X509Get_Extensions_WoqFutureProfessionCode(const uint8_t* cert, uint16_t len, uint8_t* value,
                                                                     uint16_t* valueLen, uint16_t intFlag);
KORVA_EXPORT uint16_t ZRM_X509Get_Extensions_WoqProfSitCode(const uint8_t* cert, uint16_t len, uint8_t* value,
                                                            uint16_t* valueLen, uint16_t intFlag);
KORVA_EXPORT uint16_t ZRM_X509Get_Extensions_WoqJobCode(const uint8_t* cert, uint16_t len, uint8_t* value,
                                                        uint16_t* valueLen, uint16_t intFlag);
KORVA_EXPORT uint16_t ZRM_X509Get_Extensions_WoqCardModel(const uint8_t* cert, uint16_t len, uint8_t* bits,
                                                          uint16_t* bitsLen);
KORVA_EXPORT uint16_t ZRM_X509Get_Extensions_WoqConfPart(const uint8_t* cert, uint16_t len, uint8_t* value,
                                                         uint16_t* valueLen);
KORVA_EXPORT uint16_t ZRM_X509Get_AlgorithmIdentifier(const uint8_t* cert, uint16_t len, uint8_t* value,
                                                      uint16_t* valueLen);
/* In the certificate the signature is a bit string, whose first content byte counts unused bits
   and is not part of the signature. ZRM_CalculRSA2 takes its message without a length, so a
   signature handed to it must fill the full width of the modulus. */
KORVA_EXPORT uint16_t ZRM_X509Get_Signature(const uint8_t* cert, uint16_t len, uint8_t* value, uint16_t* valueLen,
                                            uint16_t rightAlign);
/* Writes a DER length field in the one-byte place just before pos, moving the
   bytes [pos, *used) up by 1 or 2 when the field needs 2 or 3 bytes: the
   caller's buffer must have room for *used + 2 bytes. */
KORVA_EXPORT void ZRM_X509_SetLenWithBufferMove(uint8_t* buf, uint16_t length, uint16_t pos, uint16_t* used);
/* Takes the two numbers rather than their encoding; the digest covers the ASN.1 sequence that
   holds them, where for example the exponent 65537 is 02 03 01 00 01. This hash is the usual
   source of a subject key identifier, so it can be compared with that extension. SHA-1 gives 20
   bytes. */
KORVA_EXPORT uint16_t ZRM_CalculSHA1_RSAPublicKeySeq(const uint8_t* modulus, uint16_t modulusLen,
                                                     const uint8_t* exponent, uint16_t exponentLen, uint8_t* digest,
                                                     uint16_t* digestLen, uint16_t reverse);
/* A status is the only result, so a failure does not say which extension caused it. */
KORVA_EXPORT uint16_t ZRM_X509_Controle_Extensions(const uint8_t* cert, uint16_t len);

/* ------------------------------------------------------------------------ */
/* Message digests                                                          */

typedef struct ZRM_MD4_CTX {
  /* These four words chain one 64-byte block to the next and become the 16-byte digest at the end. */
  uint32_t state[4];
  /* Counting bits makes the low word wrap after 2^29 bytes, so the carry into the second word must
     be kept. The fill level of buffer follows from the count: after 100 bytes it is 800 bits, and
     100 modulo 64 leaves 36 bytes waiting. */
  uint32_t count[2]; /* bit count, low word first */
  /* Holds input that does not yet fill a block, which is why data may be split between calls at
     any point. */
  uint8_t buffer[64];
} ZRM_MD4_CTX;

/* The order of the fields differs from ZRM_MD4_CTX and the result is kept inside, so the two
   contexts are not interchangeable. */
typedef struct ZRM_MD5_CTX {
  uint32_t i[2]; /* bit count, low word first */
  uint32_t buf[4];
  uint8_t in[64];
  /* MD5Final has no output parameter: read the result here, and only after that call. */
  uint8_t digest[16];
} ZRM_MD5_CTX;

typedef struct ZRM_SHS_CTX {
  uint32_t digest[5]; /* h0..h4 */
  uint32_t countLo;
  uint32_t countHi;
  /* Only the 16 words of the current block are kept; SHA-1 derives the words for its other 64
     rounds from them. It reads bytes high byte first whatever the host, so 61 62 63 80 forms
     0x61626380. */
  uint32_t data[16]; /* W0..W15 */
} ZRM_SHS_CTX;

typedef struct ZRM_SHS_BLOCK {
  uint8_t data[64];
  /* 64 means a full block, so count is not always a valid index: data[64] lies beyond the array. */
  int16_t count; /* valid bytes, 0..64 */
} ZRM_SHS_BLOCK;

/* Two hexadecimal characters describe one byte, so the 128 characters for a full ZRM_SHS_BLOCK fit
   in text with two to spare. */
typedef struct ZRM_SHS_TEXT {
  char text[130];
  uint16_t len;
} ZRM_SHS_TEXT;

/* len limits one call to 65535 bytes. For longer data in memory, call MD4Init, then MD4Update for
   each piece, then MD4Final. The digest takes 16 bytes. */
KORVA_EXPORT uint16_t ZRM_CalculMD4(const uint8_t* data, uint16_t len, uint8_t* digest, uint16_t* pusLg);
KORVA_EXPORT uint16_t ZRM_CalculMD4File(const char* path, uint8_t* digest, uint16_t* pusLg, uint16_t* detail);
KORVA_EXPORT uint16_t ZRM_CalculMD5(const uint8_t* data, uint16_t len, uint8_t* digest, uint16_t* pusLg);
KORVA_EXPORT uint16_t ZRM_CalculMD5File(const char* path, uint8_t* digest, uint16_t* pusLg, uint16_t* detail);
/* Unlike the MD4 and MD5 calls on memory, this one also has a detail output. The digest is 20
   bytes, so a buffer sized for MD5 is too small. */
KORVA_EXPORT uint16_t ZRM_CalculSHA(const uint8_t* data, uint16_t len, uint8_t* digest, uint16_t* pusLg,
                                    uint16_t* detail);
KORVA_EXPORT uint16_t ZRM_CalculSHAFile(const char* path, uint8_t* digest, uint16_t* pusLg, uint16_t* detail);

KORVA_EXPORT void MD4Init(ZRM_MD4_CTX* ctx);
/* How the data is cut does not change the digest: "ab" followed by "c" gives the same result as
   "abc". */
KORVA_EXPORT void MD4Update(ZRM_MD4_CTX* ctx, const uint8_t* input, uint16_t len);
/* The digest comes first and the context second, the reverse of MD4Update. Padding adds one byte
   and an 8-byte length, so a 55-byte tail still fits one block (55 + 1 + 8 = 64) while a 56-byte
   tail needs a second. Start again with MD4Init before reusing the context. */
KORVA_EXPORT void MD4Final(uint8_t digest[16], ZRM_MD4_CTX* ctx);
KORVA_EXPORT void MD4Transform(uint32_t state[4], const uint8_t block[64]);
/* MD4 stores words low byte first on every host: 0x67452301 becomes 01 23 45 67. Decode goes the
   other way. */
KORVA_EXPORT void Encode(uint8_t* output, const uint32_t* input, uint32_t len);
KORVA_EXPORT void Decode(uint32_t* output, const uint8_t* input, uint32_t len);
KORVA_EXPORT void MD5Init(ZRM_MD5_CTX* ctx);
KORVA_EXPORT void MD5Update(ZRM_MD5_CTX* ctx, const uint8_t* input, uint16_t len);
KORVA_EXPORT void MD5Final(ZRM_MD5_CTX* ctx);
/* Takes the block as 16 words already assembled, whereas MD4Transform takes the 64 raw bytes, so
   the caller must do the low-byte-first conversion. */
KORVA_EXPORT void Transform(uint32_t state[4], const uint32_t in[16]);
KORVA_EXPORT void shsinit(ZRM_SHS_CTX* ctx);
KORVA_EXPORT void memcpy2(ZRM_SHS_CTX* ctx, const ZRM_SHS_BLOCK* block);
KORVA_EXPORT void shsUpdate(ZRM_SHS_CTX* ctx, const ZRM_SHS_BLOCK* block);
/* There is no output buffer: the result stays in ctx->digest as five words, to be written high
   byte first where bytes are needed. */
KORVA_EXPORT void shsFinal(ZRM_SHS_CTX* ctx);
KORVA_EXPORT void shsTransform(ZRM_SHS_CTX* ctx);
KORVA_EXPORT void ascii_hexa2(const ZRM_SHS_TEXT* text, ZRM_SHS_BLOCK* block, int mode);
/* The context, block and text record all come from the caller and must be the same three objects
   through to _shsFinal, since data not yet hashed may wait in them. */
KORVA_EXPORT void _shsUpdate(ZRM_SHS_CTX* ctx, ZRM_SHS_BLOCK* block, const char* text, ZRM_SHS_TEXT* rec);
/* result: room for 41 characters (40 digits and a zero). */
KORVA_EXPORT void _shsFinal(ZRM_SHS_CTX* ctx, ZRM_SHS_BLOCK* block, const char* text, char* result, ZRM_SHS_TEXT* rec);

/* ------------------------------------------------------------------------ */
/* PKCS #1 v1.5                                                             */

/* RsaTEncode allocates its block with the platform's CAS_MEM_ALLOC (the
   C library's malloc when no platform allocator is loaded); the caller
   releases it with CAS_MEM_FREE (free, likewise). */
KORVA_EXPORT uint16_t RsaTEncode(int32_t code, const uint8_t* digest, int16_t digestLen, uint8_t** block,
                                 uint16_t* blockLen);
/* The block is 00 01, a run of FF bytes, 00 and then the encoded digest, with at least 8 FF bytes.
   Hence k must be at least the encoded length plus 11: a SHA-1 digest encodes to 35 bytes, which
   needs k >= 46, and k = 256 leaves 218 FF bytes. out must hold k bytes. */
KORVA_EXPORT uint16_t EMSIG_PKCS1_V1_5_ENCODE(int32_t code, const uint8_t* digest, int16_t digestLen, uint8_t* out,
                                              uint16_t* pusLg, int16_t k);
/* The block is 00 02, at least 8 random bytes, 00 and the message, so msgLen can be at most k -
   11, or 117 for k = 128. The random bytes must not be zero, because the first zero after them
   marks where the message starts. */
KORVA_EXPORT uint16_t EME_PKCS1_V1_5_ENCODE(const uint8_t* msg, uint16_t msgLen, uint8_t* out, int16_t k);
/* msgLen points to 32 bits, unlike the 16-bit lengths elsewhere in this header; the address of a
   uint16_t would let the call write past it. */
KORVA_EXPORT uint16_t EME_PKCS1_V1_5_DECODE(const uint8_t* block, uint8_t* msg, uint32_t* msgLen, int16_t k);
/* 0; 255 (buffer zeroed) only when the system's strong random source fails. */
KORVA_EXPORT uint16_t gAlea_GenererAlea(uint16_t count, uint8_t* buf);

/* ------------------------------------------------------------------------ */
/* ISO/IEC 9796-1 and RSA on hexadecimal text                               */

typedef struct ZRM_BLOC {
  uint8_t data[130];
  int16_t len;
} ZRM_BLOC;

typedef struct ZRM_NOMBRE {
  int16_t count;
  /* 130 limbs hold 2080 bits. A full product of two 1024-bit numbers, 64 limbs each, takes 128
     limbs and still fits. */
  uint16_t limbs[130]; /* least significant first */
} ZRM_NOMBRE;

typedef struct ZRM_MODULE {
  uint16_t limbs[130];
  int16_t count;
  /* Dividing by the top limb plus one gives a quotient digit that is never too large, so a
     correction only has to subtract again. In decimal, 95 / 19 is estimated as 9 / 2 = 4 while the
     true digit is 5: one more subtraction finishes it. The field has 32 bits because 0xFFFF + 1
     does not fit in 16. */
  uint32_t estimate; /* top limb + 1 */
  int16_t normalised;
} ZRM_MODULE;

/* Each length comes before its buffer, the opposite of ZRM_CalculRSA2, and expLen stands at the
   very end without an exponent pointer of its own. */
KORVA_EXPORT uint16_t ZRM_CalculRSA(int16_t mode, uint16_t msgLen, const uint8_t* msg, uint16_t keyLen,
                                    const uint8_t* key, uint16_t* resultLen, uint8_t* result, uint16_t expLen);
KORVA_EXPORT uint16_t ZRM_ISO9796INV(uint8_t* buf, uint16_t* len);
/* Works in place and the redundancy makes the data longer. len brings in the message length and
   not the capacity, so the caller must make sure the whole block fits in buf. */
KORVA_EXPORT uint16_t ZRM_ISO9796(uint8_t* buf, uint16_t* len);
KORVA_EXPORT void ISO9796(ZRM_BLOC* message, ZRM_BLOC* block, int16_t bits);
/* The source comes first in both directions, so block and message change places compared with
   ISO9796. Both have the same type, and the compiler cannot notice a mix-up. */
KORVA_EXPORT void ISO9796INV(ZRM_BLOC* block, ZRM_BLOC* message);
KORVA_EXPORT uint8_t ValControle(uint8_t b);
KORVA_EXPORT uint8_t ValInverse(uint8_t b);
/* text is not const, so pass a writable copy. A limb holds four hexadecimal digits, low limb
   first: 12345 makes the limbs 0x2345 and 0x0001. */
KORVA_EXPORT int16_t ascii_hexa(char* text, uint16_t* limbs, int mode);
/* Prepares the modulus alone. Run it before modulo, mul_mod or EXPON, which depend on derived
   fields such as estimate. */
KORVA_EXPORT void mise_forme(ZRM_MODULE* modulus);
KORVA_EXPORT void modulo(ZRM_NOMBRE* number, ZRM_MODULE* modulus);
/* None of the operands is const, so do not count on b or scratch keeping its contents. The caller
   provides scratch, which must be a separate object from a and b. */
KORVA_EXPORT void mul_mod(ZRM_MODULE* modulus, ZRM_NOMBRE* a, ZRM_NOMBRE* b, ZRM_NOMBRE* scratch);
/* The exponent comes before the base. They share a type, so swapping them compiles and computes a
   different power. */
KORVA_EXPORT uint16_t EXPON(ZRM_MODULE* modulus, ZRM_NOMBRE* exponent, ZRM_NOMBRE* base, ZRM_NOMBRE* result);

/* ------------------------------------------------------------------------ */
/* Big numbers (16-bit limbs, least significant first) and Montgomery RSA   */

KORVA_EXPORT uint16_t ZRM_CalculRSA2(const uint8_t* msg, const uint8_t* exponent, uint16_t exponentLen,
                                     const uint8_t* modulus, uint16_t modulusLen, uint8_t* result);
/* Bytes come in big-endian and limbs go out low first: 01 02 03 becomes 0x0203, 0x0001. An odd
   byte count needs a limb for the last byte, so allow (byteCount + 1) / 2 limbs. */
KORVA_EXPORT void GN_Encode(const uint8_t* bytes, int16_t byteCount, uint16_t* limbs, int16_t* limbCount);
KORVA_EXPORT void GN_Decode(const uint16_t* limbs, int16_t limbCount, uint8_t* bytes, int16_t* byteCount);
/* Montgomery's method needs the number that, multiplied by the lowest limb of the modulus, gives
   -1 modulo 2^16. For n0 = 3 that is 0x5555, as 3 x 0x5555 = 0xFFFF. It exists only for an odd n0,
   which is why an even modulus has to be refused. */
KORVA_EXPORT void GN_CalculMoDSA(uint16_t n0, uint16_t* nprime);
/* nprime must come from the lowest limb of this same n; a value kept from another modulus gives a
   wrong result without any error. */
KORVA_EXPORT void GN_Expo_Montgomery(const uint16_t* base, uint16_t* result, const uint16_t* n, uint16_t nprime,
                                     int16_t s, const uint16_t* exponent, int16_t exponentCount);
/* The result replaces a. A Montgomery product carries an extra factor, the inverse of 2^(16 s)
   modulo n, so it equals the plain product only when the operands were first converted to
   Montgomery form. */
KORVA_EXPORT void GN_Produit_Montgomery(uint16_t* a, const uint16_t* b, const uint16_t* n, uint16_t nprime, int16_t s);
KORVA_EXPORT void GN_Carre_Montgomery(uint16_t* a, const uint16_t* n, uint16_t nprime, int16_t s);
KORVA_EXPORT void GN_Reduction(const uint16_t* a, int16_t la, const uint16_t* n, int16_t ln, uint16_t* remainder);
/* product needs la + lb limbs: 0xFFFF x 0xFFFF = 0xFFFE0001 already fills two. */
KORVA_EXPORT void GN_Multiplication(const uint16_t* a, int16_t la, const uint16_t* b, int16_t lb, uint16_t* product);
/* Both operands have exactly count limbs. With a fixed width, a result below zero wraps: 1 - 2 in
   one limb leaves 0xFFFF. */
KORVA_EXPORT uint16_t GN_Soustraction(const uint16_t* a, const uint16_t* b, uint16_t* diff, int16_t count);
KORVA_EXPORT uint16_t* GN_Malloc(uint16_t** p, int16_t count);
/* A variadic function is not told how many arguments it received or their types. Pass the
   addresses of uint16_t pointers, and cast any null argument to uint16_t**, because a bare 0 is
   passed as an int. */
KORVA_EXPORT void GN_free(uint16_t** p, ...);
KORVA_EXPORT void GN_Encode2(uint8_t* buf, int16_t byteCount);
KORVA_EXPORT void GN_Decode2(uint8_t* buf, int16_t byteCount);
KORVA_EXPORT void GN_Addition(const uint16_t* a, int16_t la, const uint16_t* b, int16_t lb, uint16_t* sum);
/* The size is in bytes although most GN_ calls count limbs: swapping two 4-limb numbers takes 8. */
KORVA_EXPORT void GN_permute(void* a, void* b, int16_t byteCount);
KORVA_EXPORT int16_t GN_PairRsa(const uint16_t* a);
KORVA_EXPORT int16_t GN_test_zero(const uint16_t* a, int16_t count);
KORVA_EXPORT void shift_left(uint16_t* a, int16_t count, int16_t k);
KORVA_EXPORT void shift_right(uint16_t* a, int16_t count, int16_t k);
KORVA_EXPORT void GN_divisionby2(uint16_t* a, int16_t count, int16_t one);
KORVA_EXPORT void GN_NumToBigNum(uint16_t value, uint16_t* a, int16_t count);
KORVA_EXPORT void GN_initzero(uint16_t* a, int16_t count);
KORVA_EXPORT int16_t GN_positif(const uint16_t* a, int16_t count);
KORVA_EXPORT int16_t GN_positifstric(const uint16_t* a, int16_t count);
/* There is no separate sign, so a negative value has to live in the limbs as a two's complement:
   minus 1 in two limbs is 0xFFFF, 0xFFFF. */
KORVA_EXPORT void GN_opposee(uint16_t* a, int16_t count);
KORVA_EXPORT int16_t GN_compare(const uint16_t* a, const uint16_t* b, int16_t count);
KORVA_EXPORT int16_t GN_compare2(const uint16_t* a, int16_t la, const uint16_t* b, int16_t lb);
KORVA_EXPORT int16_t GN_copy(uint16_t* dst, const uint16_t* src, int16_t count);
KORVA_EXPORT int16_t GN_inferieur(const uint16_t* a, int16_t la, const uint16_t* b, int16_t lb);
KORVA_EXPORT int16_t GN_inferieuregal(const uint16_t* a, int16_t la, const uint16_t* b, int16_t lb);
KORVA_EXPORT int16_t GN_superieur(const uint16_t* a, int16_t la, const uint16_t* b, int16_t lb);
KORVA_EXPORT int16_t GN_superieuregal(const uint16_t* a, int16_t la, const uint16_t* b, int16_t lb);
/* count is passed by address because a carry can lengthen the number, as when 0xFFFF overflows
   into a second limb. Keep one spare limb in the array. */
KORVA_EXPORT void GN_increment2(uint16_t* a, int16_t* count);
KORVA_EXPORT void GN_Gcd2(const uint16_t* a, int16_t la, const uint16_t* b, int16_t lb, uint16_t* coefficient,
                          uint16_t* gcd);
KORVA_EXPORT void GN_Division(const uint16_t* a, int16_t la, const uint16_t* b, int16_t lb, uint16_t* quotient,
                              int16_t* flag);
KORVA_EXPORT void GN_Exposant(uint16_t* a, int16_t count, uint16_t k);

/* ------------------------------------------------------------------------ */
/* DES and triple DES                                                       */

typedef struct ContexteDES {
  uint16_t usNbPasses; /* 1 or 3 */
  uint16_t usMode;     /* 20: CBC */
  int16_t sLgBloc;     /* block length of the current step */
  /* Holds the previous ciphertext block, or the initial vector before the first one. It carries
     over between calls, so set it again before starting a separate message. */
  uint8_t aucChainage[8];
  /* One DES key schedule as written by key_setup: 16 rounds of 8 bytes. aucK2 and aucK3 matter
     when usNbPasses is 3. */
  uint8_t aucK1[128];
  uint8_t aucK2[128];
  uint8_t aucK3[128];
  uint16_t usInutilise;
  /* Lets a call recognise a context that was never prepared, whose memory would hold some other
     value here. */
  uint32_t ulMarqueur; /* 0xDEADBEEF once prepared */
} ContexteDES;

/* DES uses 56 of the 64 key bits; the lowest bit of each byte is parity and does not affect the
   cipher. */
KORVA_EXPORT void key_setup(const uint8_t key[8], uint8_t schedule[128]);
/* The block is replaced in place. DES decryption is encryption with the round keys in reverse
   order, so one schedule serves both directions. */
KORVA_EXPORT void block_cipher(const uint8_t schedule[128], uint8_t block[8], int direction);
KORVA_EXPORT void blockCBCEncrypt(uint8_t* block, ContexteDES* ctx);
/* The ciphertext must be saved before block is overwritten, since the next block is combined with
   it and not with the plaintext. */
KORVA_EXPORT void blockCBCDecrypt(uint8_t* block, ContexteDES* ctx);
/* Each block depends on the one before, so the blocks of one message must go through in order and
   on one context. Use a separate context for each message handled at the same time. */
KORVA_EXPORT void bufferCBCEncrypt(uint8_t* buf, uint16_t len, ContexteDES* ctx);
KORVA_EXPORT void bufferCBCDecrypt(uint8_t* buf, uint16_t len, ContexteDES* ctx);
KORVA_EXPORT void block3CBCEncrypt(uint8_t* block, ContexteDES* ctx);
KORVA_EXPORT void block3CBCDecrypt(uint8_t* block, ContexteDES* ctx);
KORVA_EXPORT void buffer3CBCEncrypt(uint8_t* buf, uint16_t len, ContexteDES* ctx);
KORVA_EXPORT void buffer3CBCDecrypt(uint8_t* buf, uint16_t len, ContexteDES* ctx);
KORVA_EXPORT void blockECBEncrypt(uint8_t* block, ContexteDES* ctx);
KORVA_EXPORT void blockECBDecrypt(uint8_t* block, ContexteDES* ctx);
KORVA_EXPORT void bufferECBEncrypt(uint8_t* buf, uint16_t len, ContexteDES* ctx);
KORVA_EXPORT void bufferECBDecrypt(uint8_t* buf, uint16_t len, ContexteDES* ctx);
KORVA_EXPORT void blockOFMEncrypt(uint8_t* block, ContexteDES* ctx);
KORVA_EXPORT void blockOFMDecrypt(uint8_t* block, ContexteDES* ctx);
KORVA_EXPORT void bufferOFMEncrypt(uint8_t* buf, uint16_t len, ContexteDES* ctx);
KORVA_EXPORT void bufferOFMDecrypt(uint8_t* buf, uint16_t len, ContexteDES* ctx);

/* ------------------------------------------------------------------------ */
/* Profession and department tables, card identifiers                       */

typedef struct ZRM_PROFESSION {
  uint8_t code;
  /* Stop a scan on the NULL label and not on a code value. */
  const char* label; /* ISO 8859-1, NUL-terminated; NULL in the end row */
} ZRM_PROFESSION;

typedef struct ZRM_DEPARTEMENT {
  const char* code;
  /* "75" gives 0x75, not 75, and "2A" gives 0x2A. A three-character code such as "971" does not
     fit and gives 0xFF, so 0xFF cannot identify a single row. */
  uint8_t card; /* two-character code read as hexadecimal, else 0xFF */
  const char* label;
} ZRM_DEPARTEMENT;

/* One of the 16 rows is the end row, which leaves at most 15 professions. */
KORVA_EXPORT const ZRM_PROFESSION Table_Profession[16];
KORVA_EXPORT const ZRM_DEPARTEMENT Table_Departement[118];

/* The length pointer comes before the output buffer. Labels are stored in ISO 8859-1, one byte per
   character, so convert them before showing them as UTF-8. */
KORVA_EXPORT uint16_t Table_Search_Profession(uint8_t code, uint16_t* pusLg, char* out);
KORVA_EXPORT uint16_t Table_Search_Departement(const char* code, uint16_t* pusLg, char* out, uint16_t mode,
                                               uint8_t flag);
/* Neither number has a length parameter, so both must already be in the full form the function
   reads. */
KORVA_EXPORT uint16_t Build_woqCardID(const uint8_t* pucNumero1, const uint8_t* pucNumero2, uint16_t* pusLg, char* out);
/* out comes before pusLg here, the reverse of the neighbouring calls. */
KORVA_EXPORT uint16_t Extract_IdStruct_From_IdNatPS(const char* pucIdNat, uint16_t usLgIdNat, char* out,
                                                    uint16_t* pusLg);
KORVA_EXPORT uint16_t Conv_Ascii_StructCarac_ID(const uint8_t* pucId, uint16_t usLgId, uint16_t* pusLg, char* out);

#endif
