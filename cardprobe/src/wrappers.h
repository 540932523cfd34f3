#pragma once
// One wrapper for each card service the console calls: it prepares the
// status record, calls the service on the console's session, keeps the code
// in CR, writes the standard trace and diagnostics lines and the service's
// outputs in readable form. The scenarios call no service directly.
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

#include "cardsvc.h"
#include "records.h"

namespace cp {

static_assert(sizeof(StatusService) == 16, "the status record is eight 16-bit words");

extern StatusService sStService;
extern uint16_t CR;
extern uint16_t EtatCarte;
extern uint16_t NoSession;
extern std::time_t HeureAppelAPI;
extern char NomLAD[9];
extern const char* const NomAppli;
extern uint8_t ATR[50];
extern uint16_t LgATR;
extern uint16_t TypeCarteZrm;
extern uint16_t SpecialiteZRM;
extern uint16_t DelaiIntroCarte, DelaiRetraitCarte;
extern char sInfosCarte[rec::kTailleInfosCarte];
extern char sInfosPorteur[rec::kTailleInfosPorteur];
extern char sInfosPS2[rec::kTailleInfosPS];
extern uint16_t sDirSituationPS[rec::kNbSituations];
extern uint16_t NbSitExistantes;
extern char sSituationPS[rec::kNbSituations][rec::kTailleSituation];
extern char sSitFacturation[rec::kTailleSitFact];
extern uint16_t NbSitFactExistantes;
extern uint8_t valX509[rec::kTailleCertificat];
extern uint16_t lgX509;
extern uint8_t InfosX509[rec::kTailleX509];
extern uint8_t NameSubAltName[128];
extern uint16_t NameSubAltNameLen;
extern uint16_t NbSubAltName;
extern uint8_t GeneralNameSubAltName;

// Card type from an answer to reset: the low four bits of byte 12, 1 in
// place of 2 when the low four bits of byte 11 are 1; 0 for an answer too
// short to hold them.
uint16_t TypeCarteDepuisATR(const uint8_t* atr, uint16_t length);
// Slot of a situation file identifier, -1 outside 0x4010..0x401F.
int SlotSituation(uint16_t identifier);

void UpdateFichiers(uint16_t number, std::time_t moment);
// Readable forms of records read: the workstation description (8092 bytes),
// the applications (658) and the topology (1921).
void EcrirePoste(const uint8_t* record);
void TraceApplications(const char* buffer);
void TraceTopologie(const char* buffer, uint16_t length);
void EcrireStatusService(int log);
void CheckEtatCarteChange();

void NIVEX_OuvertureSession();
void NIVEX_FermetureSession();
void NIVEX_TestPresenceCarte();
void NIVEX_IntroductionCarte();
void NIVEX_RetraitCarte();
void NIVEX_InfosCarte();
void NIVEX_InfosPorteur();
void NIVEX_InfosPS2();
void NIVEX_DirSituationPS();
void NIVEX_LecSituationPS(uint16_t identifier);
void NIVEX_LecSitFacturation();
void NIVEX_PresCodePorteur(const char* code);
void NIVEX_ModifCodePorteur(const char* ancien, const char* nouveau);
void NIVEX_RecycleCodePorteur(const char* deblocage, const char* nouveau);
void NIVEX_ListeApplications(char* buffer);
void NIVEX_LectureTopoCarte(char* buffer);
void NIVEX_CondenseMessage(uint16_t* length, uint8_t* digest, uint16_t* algorithm, const char* text);
void NIVEX_CondenseFichier(uint16_t* length, uint8_t* digest, uint16_t* algorithm, const char* path);
void NIVEX_GenereDefiAuthen(uint16_t* length, uint8_t* challenge);
void NIVEX_InformationPoste();
void NIVEX_CalculSign2(uint16_t length, const uint8_t* digest, uint16_t* outLength, uint8_t* signature);
void NIVEX_VerifSign2(uint16_t certLength, const uint8_t* certificate, uint16_t length, const uint8_t* digest,
                      uint16_t sigLength, const uint8_t* signature);
void NIVEX_LectureX509(uint16_t* length, uint8_t* certificate, char use);
void NIVEX_VerificationX509(uint16_t certLength, const uint8_t* certificate, const uint8_t* modulus, uint16_t modLength,
                            const uint8_t* exponent, uint16_t expLength);
void NIVEX_InterpretationX509(uint16_t certLength, const uint8_t* certificate);
void NIVEX_CalculAuthen2(uint16_t length, const uint8_t* challenge, uint16_t* outLength, uint8_t* value);
void NIVEX_VerifAuthen2(uint16_t certLength, const uint8_t* certificate, uint16_t length, const uint8_t* challenge,
                        uint16_t valLength, const uint8_t* value);
void NIVEX_GenereAleaZRM(uint16_t count, uint8_t* buffer);

}  // namespace cp
