#pragma once
// Reader-side invoice ciphering: the byte ranges that tables 610 to 612 name
// are collected key by key, ciphered by the reader (function 52 over a session
// "NKL_CertifFSE") and written back at their places; the certificate fields of
// table 615 are then taken from the reader's last answer and a script updates
// the key versions. The bytes sent in clear and every request holding them are
// wiped after use and never traced.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace nkl {

struct CleChiffrement {
  uint16_t id = 0;
  uint16_t octets = 0;  // bytes collected for the key (0: takes no part)
  uint16_t version = 0;
};
constexpr size_t kMaxCles = 10;

// The bytes to cipher, key after key, and where each came from.
struct ZoneAChiffrer {
  std::vector<uint8_t> octets;
  std::vector<size_t> places;  // offset in the invoice of each byte
  std::vector<CleChiffrement> cles;
  size_t total() const { return octets.size(); }
};

[[nodiscard]] uint16_t usCHIFMEFZoneAChif(std::span<const uint8_t> facture, uint8_t typeFacture, uint8_t chifDuv,
                                          ZoneAChiffrer& z);
// The dialogue: the ciphered bytes in the zone's order, the reader's four-byte
// value and the last answer (kept only when a last part was sent).
[[nodiscard]] uint16_t usCHIFDialLecteur(const char* ressource, const ZoneAChiffrer& z, std::vector<uint8_t>& chiffre,
                                         std::array<uint8_t, 4>& valeur, std::optional<std::vector<uint8_t>>& derniere);
[[nodiscard]] uint16_t usCHIFMajFact(std::span<uint8_t> facture, const ZoneAChiffrer& z,
                                     std::span<const uint8_t> chiffre);
[[nodiscard]] uint16_t usCHIFMajCertifFact(const std::optional<std::vector<uint8_t>>& derniere,
                                           std::span<uint8_t> facture, char modeSecur, uint8_t typeFacture,
                                           uint8_t chifDuv, std::span<const CleChiffrement> cles);
// The whole ciphering of an invoice; `chiffree` (1 on entry) is cleared when
// the reader cannot cipher (its answer 0x22).
[[nodiscard]] uint16_t usCHIFFacture(const char* ressource, char modeSecur, std::span<uint8_t> facture,
                                     uint8_t typeFacture, uint8_t chifDuv, std::array<uint8_t, 4>& valeur,
                                     uint8_t& chiffree);

// Table lookups that no ciphering step uses: the flag of the last matching
// row of table 613 (first three rows) and of table 616; 1 when none matches.
[[nodiscard]] uint16_t usGTGetFlagParite(uint8_t cle, uint8_t& flag);
[[nodiscard]] uint16_t usGTGetFlagDefaut(uint8_t cle, uint8_t& flag);

}  // namespace nkl
