#pragma once
// Invoice certification by the reader: the SHA-1 digest of an invoice, the
// certification request (the table-driven form of readers that cipher, the
// whole-invoice form of the others), the dialogue, and the certificate zones
// of the answer written into the invoice.
#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "zdata.h"

namespace nkl {

using Condensat = std::array<uint8_t, 20>;
using ValeurChiffrement = std::array<uint8_t, 4>;

// SHA-1 of one buffer; the digest context is wiped before return.
[[nodiscard]] uint16_t SHA_Condensat(std::span<const uint8_t> donnees, Condensat& condensat);
// The digest of an invoice: its bytes from the second record up to the
// certificate area. Zero when the invoice is not longer than 160 bytes.
Condensat condensat_facture(std::span<const uint8_t> facture);

constexpr uint8_t kFonctionSecurisation = 47;
constexpr uint8_t kFonctionReponseSecurisation = 55;

// What a certification request carries.
struct RequeteCertification {
  const char* ressourcePS = nullptr;
  const char* codePorteur = nullptr;
  uint16_t session = 0;
  uint8_t numLogSitu = 0;
  char mode = '1';                   // securing mode, or '/' for the securing
  std::span<const uint8_t> facture;  // the invoice (ciphered when `chiffree`)
  char genre = '1';                  // '1' FSE, '2' DRE
  ValeurChiffrement valeur{};
  Condensat condensat{};
  bool chiffree = true;  // table-driven form; else the whole invoice
};

// Builds the request into `requete` (its allocated size bounds every
// append: 0xFFFF past it); `lg` the bytes written, `typeCertif` the
// certification type code of the mode.
[[nodiscard]] uint16_t usLECMEFMsgFSE(const RequeteCertification& q, std::span<uint8_t> requete, uint16_t& lg,
                                      uint8_t& typeCertif);

// Writes the certificate zones of an answer into an invoice (tables 553 and
// 554): 0xFFFF without rows, 0xF0FF for a zone outside the answer received or
// outside its destination.
[[nodiscard]] uint16_t usSECURMajCertif(uint8_t fonction, char genre, uint8_t typeCertif, std::span<uint8_t> facture,
                                        std::span<const uint8_t> reponse);

// One certification exchange on the professional-card resource: session for
// `application`, exclusivity, the request built for the session, one resend
// after the reader manager's 0x0040, the answer's kind checked (an error
// report gives 0xF000 + its code) and the card context written back from it
// (unless `ecrireContexte` is false); `reponse` holds the answer received.
// The request is wiped after the exchange and traced by function and length
// only. Function 0: no exchange, 0xF022 once the session is released.
using ConstructeurRequete = std::function<uint16_t(uint16_t session, std::span<uint8_t> requete, uint16_t& lg)>;
[[nodiscard]] uint16_t usLECEchangeCertification(const char* application, const char* ressourcePS, uint8_t fonction,
                                                 uint32_t tailleRequete, uint32_t tailleReponse, bool ecrireContexte,
                                                 const ConstructeurRequete& construire, std::vector<uint8_t>& reponse);

// The certification of one built invoice: its output zone position and
// length, the work copy it was ciphered in; puts the certificate into the
// invoice and gives the flow-marking character.
struct Certification {
  const char* ressourcePS = nullptr;
  const char* ressourceLecteur = nullptr;
  const char* codePorteur = nullptr;
  char mode = '1';
  uint8_t numLogSitu = 0;
  const T_MatriceZData* sortie = nullptr;
  T_PositionMatrice position;
  std::span<uint8_t> copie;
  ValeurChiffrement valeur{};
  Condensat condensat{};
  char genre = '1';
  bool chiffree = true;
};
[[nodiscard]] uint16_t usLECCertifierFact(const Certification& c, char& marque);

}  // namespace nkl
