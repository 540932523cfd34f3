#pragma once
// Reader dialogue: the exclusivity with its retries, one complete exchange
// through the reader manager, the checks of the reader's answers, the card
// context carried in requests and answers, the checks of the two reader
// resources a service names, and the reader requests built from the rule
// tables (heads, sizes, context, inserted input fields, fixed requests).
#include <array>
#include <cstdint>
#include <span>
#include <string>

#include <korva/contexte_zrm.h>

#include "zdata.h"

namespace nkl {

// Codes of the dialogue.
constexpr uint16_t kExclusiviteTenue = 0x0004;  // manager: another session holds the reader
constexpr uint16_t kAbandonLecteur = 0x0040;    // manager: abort by the reader
constexpr uint16_t kErreurLecteur = 0xF000;     // + the reader's error code
// The status of a reader's one-byte error code, in the family above.
constexpr uint16_t erreur_lecteur(uint8_t code) { return static_cast<uint16_t>(kErreurLecteur | code); }
constexpr uint16_t kReponseInvalide = 0xF0FF;    // answer empty, of unknown kind or too short
constexpr uint16_t kRessourceInvalide = 0xF101;  // resource unknown, wrong LAD or not on one reader

constexpr size_t kTailleSegmentCtx = 43;
constexpr uint8_t kModeFacturation = 2;  // every exclusivity of the library

using ContexteZRM = std::array<uint8_t, korva::contexte_zrm::kSize>;
// The library's copy of a resource's card context (last read or written).
ContexteZRM& contexte_zrm();
// The context used when the manager holds none: "APIZRM", length 1076, LAD 1,
// card state 0xAF30, every other byte 0.
const ContexteZRM& contexte_defaut();
// The 43-byte card-context segment of a context.
std::array<uint8_t, kTailleSegmentCtx> segment_contexte(const ContexteZRM& c);

[[nodiscard]] uint16_t usLECPoseExclusivite(uint16_t session, uint8_t mode, char* t17, char* t9, uint16_t& handle);
// Gives a session back: ends its exclusivity when `exclusive`, then closes
// it when `ouverte`. A close answered 0x0004 names an exclusivity of the
// session still held (its end failed): it is ended on that handle and the
// session closed again. The first failure, `statut` first, is returned.
[[nodiscard]] uint16_t usLECLibererSession(uint16_t statut, uint16_t session, bool ouverte, bool exclusive,
                                           uint16_t handle);
// One exchange: session, exclusivity, request, one resend after an abort by
// the reader, answer checks, release. `lgReponse`: capacity in, received out.
[[nodiscard]] uint16_t usLECDialogue(const char* application, const char* ressource, uint8_t mode, uint8_t fonction,
                                     std::span<const uint8_t> requete, uint8_t* reponse, uint16_t* lgReponse);
[[nodiscard]] uint16_t usLECVerifLongueurMessageLecteur(uint8_t fonction, uint16_t lg);
// Takes the segment at `offset` of an answer into the library's context and
// writes the context back to the manager (kind 2).
[[nodiscard]] uint16_t usLECEcritContexte(uint16_t session, std::span<const uint8_t> reponse, uint16_t offset);

[[nodiscard]] uint16_t usLECControleTremoEtParametres(const char* ressourcePS, const char* ressourceLecteur,
                                                      const char* application, const char* codePorteur);
[[nodiscard]] uint16_t usLECCtrlLAD(uint8_t ladAttendu, const char* ressource);
// The 12-byte cardholder-code block: the code's digits, then blanks.
[[nodiscard]] uint16_t usLECCtrlEtMajCodePS(std::span<uint8_t, 12> bloc, const char* codePorteur);

// Product configuration list lookups (first row of the exact name; 1 when
// none has it).
[[nodiscard]] uint16_t usGTGetPAD(const char* ressource, uint8_t& pad);
[[nodiscard]] uint16_t usGTGetLAD(const char* ressource, uint8_t& lad);
[[nodiscard]] uint16_t usGTGetTypeIndexCanal(const char* ressource, uint8_t& type, uint8_t& index);
// Physical readers: FIRST (1) the first resource, NEXT (2) the next resource
// on another PAD or channel; 1 at the end, 0xFFFF for a bad mode or a cursor
// already past the end.
[[nodiscard]] uint16_t usGTGetNomRessPAD(uint16_t mode, std::string& nom);

// Requests.
[[nodiscard]] uint16_t usLECEnteteMsgIn(uint8_t fonction, std::array<uint8_t, 5>& entete, uint16_t& lg);
[[nodiscard]] uint16_t usLECCalculerTailleMsgIn(uint8_t fonction, uint32_t& taille);
// Appends the card-context segment read from the manager (default context
// when it holds none); 0xFFFF when the request has no room for it.
[[nodiscard]] uint16_t usLECInsereCtxMsgIn(uint16_t session, std::span<uint8_t> requete, uint16_t& position);
// Appends the input fields of table 511; an item that does not fit the
// request gives 0xF810.
[[nodiscard]] uint16_t usLECInsereChampsDataInDansMsgIn(uint8_t fonction, const T_MatriceZData& entree,
                                                        std::span<uint8_t> requete, uint16_t& position);
[[nodiscard]] uint16_t usLECMefMsgDechgFacture(uint8_t* requete, uint16_t& lg, uint8_t premier, uint8_t typeFacture,
                                               uint8_t source);
[[nodiscard]] uint16_t usLECMefMsgFinDialogue(std::span<uint8_t, 4> requete, bool succes);

// Answers.
// Largest answer of a function: table 500's fixed size plus each super-group's
// size times its occurrences in the answer; 1 without a table-500 row.
[[nodiscard]] uint16_t usLECCalculerTailleMsgOut(uint8_t fonction, uint32_t& taille);
// Applications in a reader configuration answer of `lgDonnees` bytes after the
// kind byte; 0xF0FF when they are not whole.
[[nodiscard]] uint16_t usLECCalculerNbAppli(uint32_t lgDonnees, uint16_t& nbAppli);
// A reader configuration answer into output groups, from `debut`; the kernel
// and SupDC versions follow group 61's applications. Every field taken must
// lie inside the answer (0xF0FF).
[[nodiscard]] uint16_t usLECConverMsgLecteurCfgDataOut(uint8_t fonction, std::span<const uint8_t> reponse,
                                                       const char noyau[4], const char supDC[4], uint32_t debut,
                                                       uint16_t nbAppli, const T_MatriceZData& sortie,
                                                       T_PositionMatrice& fin);
// One reader's configuration (function 13) and state (function 43) appended
// to the output and recorded in the installed base; the readers counter goes
// up once the configuration came. `requete` holds at least a request head.
[[nodiscard]] uint16_t usLECLireConfigLecteur(const T_MatriceZData& sortie, const char* ressource,
                                              std::span<uint8_t> requete, std::span<uint8_t> reponse,
                                              T_PositionMatrice& fin, uint16_t& nbLecteurs);

}  // namespace nkl
