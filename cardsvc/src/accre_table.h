#pragma once
// ZrmClePubAccreTab: the issuing authorities' four RSA public keys, read
// from the deployment's file (build setting KORVA_CARD_ACCRE_FILE) when a
// verification needs them. Row of 134 bytes: key identifier (2), L = modulus
// length + 3 (1), modulus then exponent (3), both least significant byte
// first, zero fill.
#include <array>
#include <cstddef>
#include <cstdint>

namespace cardsvc::accre {

inline constexpr std::size_t kRows = 4, kRowSize = 134, kFileSize = kRows * kRowSize;

struct Row {
  uint8_t id[2];
  uint8_t len;         // L
  const uint8_t* key;  // L bytes: modulus (L - 3) then exponent (3), LSB first
};

class Table {
 public:
  // Reads the file; false (and no rows) when it is missing, not a regular
  // file (a link is not followed; a FIFO or a device answers at once), owned
  // by someone other than the running user or root, writable by group or
  // others, not exactly four rows long, or a row's L is outside 4 to 131.
  // A failure is written once to the standard error with the file's name.
  bool load();
  bool load(const char* path);
  std::size_t size() const { return ok_ ? kRows : 0; }
  Row row(std::size_t i) const {
    const uint8_t* r = bytes_.data() + i * kRowSize;
    return Row{{r[0], r[1]}, r[2], r + 3};
  }

 private:
  std::array<uint8_t, kFileSize> bytes_{};
  bool ok_ = false;
};

}  // namespace cardsvc::accre
