#pragma once
// Reader services of the billing library: the professional card, the patient
// card's rights, the readers' configuration, and the portable reader's
// patients, erase, identification and clock. What they share: one reader
// session held across several exchanges, the request blocks every card
// request carries, and the conversions of reader answers into output groups.
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "zdata.h"

namespace nkl {

constexpr uint16_t kCodeInconnu = 0xF022;          // the reader's code 34: request unknown to it
constexpr uint16_t kDonneesIncoherentes = 0xF0F0;  // two exclusive rights groups for one beneficiary
constexpr uint16_t kPasDeDernier = 0xF100;         // every patient read, none marked last

// A reader-manager session on one resource with the exclusivity, held across
// the exchanges of one service and released in the reverse order.
class SessionLecteur {
 public:
  SessionLecteur() = default;
  SessionLecteur(const SessionLecteur&) = delete;
  SessionLecteur& operator=(const SessionLecteur&) = delete;
  ~SessionLecteur() { fermer(0); }

  uint16_t ouvrir(const char* application, const char* ressource);
  // Ends the exclusivity and closes the session; their statuses count only
  // when `statut` is still 0.
  uint16_t fermer(uint16_t statut);
  uint16_t numero() const { return session_; }

  // One exchange; `recu` is the received length. With `relancer`, an abort
  // by the reader (0x0040) marks the reader's configuration to be read again
  // and sends the request once more.
  uint16_t echanger(std::span<const uint8_t> requete, std::span<uint8_t> reponse, uint32_t& recu, bool relancer);

 private:
  const char* ressource_ = nullptr;
  uint16_t session_ = 0, handle_ = 0;
  bool ouverte_ = false, exclusive_ = false;
};

// Bytes wiped before they are given back (a request holding the cardholder
// code).
void vEffacerSecret(std::span<uint8_t> octets);

// Wipes a buffer sized once (a reader's answer, a copy of it: a patient's
// number and name) when it goes, on every path.
struct EffacerEnSortant {
  std::vector<uint8_t>& octets;
  ~EffacerEnSortant() { vEffacerSecret(octets); }
};

// The start every card request shares after its head: PAD byte of the card's
// resource, the byte 1, the card-context segment and the 12-byte cardholder
// code block. Appended at `position`.
[[nodiscard]] uint16_t usLECAjouterPartieCarte(uint16_t session, const char* ressourcePS, const char* codePorteur,
                                               std::span<uint8_t> requete, uint16_t& position);
// Writes the card context of an error report back when the report holds it
// (45 bytes at least); the status stays the reader's code.
[[nodiscard]] uint16_t usLECErreurAvecContexte(uint16_t session, std::span<const uint8_t> reponse);

// An output block published to the scripts under `nom` as a zone holding the
// `rempli` bytes written so far, positioned after them so that what the
// scripts add follows. `zone` and `racine` are the caller's to release.
[[nodiscard]] uint16_t usPublierSortieEnCours(unsigned char* bloc, uint32_t taille, uint32_t rempli, const char* nom,
                                              uint16_t& zone, void*& racine);

// A text of 1 to `max` characters, or 0xF802.
[[nodiscard]] uint16_t usControleTexte(const char* texte, size_t max);

// Positions of the building of an output.
struct EcritureSortie {
  const T_MatriceZData& sortie;
  T_PositionMatrice fin{};
  T_PositionMatrice groupe{}, champ{};
  bool groupeOuvert = false;
  uint16_t ouvrir(uint16_t id);
  // A field of `lg` bytes; with `complet` not 0, kind 1 is completed with
  // leading '0', kinds 3 and 5 with trailing blanks or '0'.
  uint16_t ajouter(const unsigned char* octets, uint32_t lg, uint32_t complet = 0, uint8_t genre = 0);
  // Bytes written so far (all blocks before the end position, and its offset).
  uint64_t taille() const;
};

// ---- professional card ------------------------------------------------------

// Occurrences of the repeated part of an answer whose data hold `lg` bytes.
[[nodiscard]] uint16_t usLECCalculerNbOccurences(uint8_t fonction, uint32_t lg, uint8_t& nb);
// An answer of the table-505 layout into a newly sized output, from `debut`.
[[nodiscard]] uint16_t usLECConverMsgLecteurDataOut(uint8_t fonction, std::span<const uint8_t> reponse, uint32_t debut,
                                                    const T_MatriceZData& sortie);

// ---- rights and patients ----------------------------------------------------

// Beneficiaries in first-generation rights data.
[[nodiscard]] uint16_t usLECCalculerNbBenef(std::span<const uint8_t> donnees, uint8_t& nb);
// Coverage code of the reader (first four bytes) turned into the
// workstation's by table 570; unchanged without a row.
void vGTGetCodCouvPdT(std::span<uint8_t> segment);

// The walk of rights data (their first byte the card type) by the table-503
// layout of `fonction`, appended to an output being written. Kind-2 groups
// are written by `groupeScript` (read position in the data, in and out);
// without it they are refused. `coherent` falls to false when one
// beneficiary holds two different exclusive rights groups.
struct ConversionDroits {
  uint8_t fonction = 22;
  uint32_t occurrencesMax = 0xFFFFFFFF;  // the beneficiaries counted, for function 22
  bool typeCarteEnChiffre = true;        // the first byte, a number, made its digit
  std::function<uint16_t(EcritureSortie&, uint32_t& position)> groupeScript;
  bool coherent = true;
};
[[nodiscard]] uint16_t usLECConverDroits(ConversionDroits& c, std::span<const uint8_t> donnees, EcritureSortie& e);
// Function 22: count, size, allocate and convert; the output size as the
// rights reading gives it (0xF0F0 with the size of table 580's switch).
[[nodiscard]] uint16_t usLECConverMsgDroitsDataOut(std::span<const uint8_t> donnees, const T_MatriceZData& sortie);

// ---- portable reader's identification ----------------------------------------

// An identification answer (function 30, or 42 for the older request) from
// `debut`, appended to an output being written.
[[nodiscard]] uint16_t usLECConverMsgLecteurIdTlaDataOut(uint8_t fonction, std::span<const uint8_t> reponse,
                                                         uint32_t debut, EcritureSortie& e);

}  // namespace nkl
