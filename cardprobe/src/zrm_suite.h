/*
 * Declares card services as weak C symbols, which lets the console link even when the library
 * leaves some of them undefined. With ELF linking, an undefined weak function has a null address,
 * so a wrapper must compare the address with null before calling; an unchecked call would jump to
 * address zero. C linkage carries no parameter types, so a prototype that differs from the
 * library's goes unnoticed by the linker and would corrupt the arguments at run time.
 */
#pragma once
// The card services the console calls that the card-services library does
// not offer yet (digests, challenge, authentication and signature, the
// certificates): bound weakly, so that the console runs without them and
// uses them as soon as the library exports them. A wrapper whose service is
// absent reports the software-error code.
#include <stdint.h>

#include "cardsvc.h"

extern "C" {
__attribute__((weak)) uint16_t ZRM_CondenseMessage(uint16_t usSession, uint16_t* pusLg, uint8_t* pucCondensat,
                                                   uint16_t* pusAlgo, uint16_t usLgMessage,
                                                   const uint8_t* pucMessage, StatusService* pst);
__attribute__((weak)) uint16_t ZRM_CondenseFichier(uint16_t usSession, uint16_t* pusLg, uint8_t* pucCondensat,
                                                   uint16_t* pusAlgo, const char* pcFichier, StatusService* pst);
__attribute__((weak)) uint16_t ZRM_GenereDefiAuthen(uint16_t usSession, uint16_t* pusLg, uint8_t* pucDefi,
                                                    StatusService* pst);
// The input length is passed by value and the output length by pointer. The parameter types are
// the same as those of ZRM_CalculAuthen2, so calling one in place of the other compiles without a
// warning.
__attribute__((weak)) uint16_t ZRM_CalculSign2(uint16_t usSession, uint16_t usLg, const uint8_t* pucDonnees,
                                               uint16_t* pusLgSortie, uint8_t* pucSortie, StatusService* pst,
                                               uint16_t* pusEtatCarte);
__attribute__((weak)) uint16_t ZRM_CalculAuthen2(uint16_t usSession, uint16_t usLg, const uint8_t* pucDonnees,
                                                 uint16_t* pusLgSortie, uint8_t* pucSortie, StatusService* pst,
                                                 uint16_t* pusEtatCarte);
// Certificate, data and value are three length-and-pointer pairs of identical types, in that
// order; the compiler cannot tell when two pairs are swapped. Unlike the two ZRM_Calcul services,
// this one has no pusEtatCarte output.
__attribute__((weak)) uint16_t ZRM_VerifSign2(uint16_t usSession, uint16_t usLgCert, const uint8_t* pucCert,
                                              uint16_t usLg, const uint8_t* pucDonnees, uint16_t usLgValeur,
                                              const uint8_t* pucValeur, StatusService* pst);
__attribute__((weak)) uint16_t ZRM_VerifAuthen2(uint16_t usSession, uint16_t usLgCert, const uint8_t* pucCert,
                                                uint16_t usLg, const uint8_t* pucDonnees, uint16_t usLgValeur,
                                                const uint8_t* pucValeur, StatusService* pst);
__attribute__((weak)) uint16_t ZRM_LectureX509(uint16_t usSession, uint16_t usUsage, uint16_t* pusLg, uint8_t* pucCert,
                                               StatusService* pst, uint16_t* pusEtatCarte);
__attribute__((weak)) uint16_t ZRM_VerificationX509(uint16_t usSession, uint16_t usLgCert, const uint8_t* pucCert,
                                                    uint16_t usLgModulo, const uint8_t* pucModulo,
                                                    uint16_t usLgExposant, const uint8_t* pucExposant,
                                                    StatusService* pst);
// No length accompanies pucInfosX509, so the caller has to provide a buffer of the size the
// library expects.
__attribute__((weak)) uint16_t ZRM_InterpretationX509_ZRM(uint16_t usSession, uint16_t usLgCert,
                                                          const uint8_t* pucCert, uint8_t* pucInfosX509,
                                                          uint16_t* pusNbSubAltName, uint8_t* pucSubAltName,
                                                          uint16_t* pusLgSubAltName, uint8_t* pucGeneralName,
                                                          StatusService* pst);
}
