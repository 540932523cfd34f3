#pragma once
// What the portable reader's unloading reads of the reader's answers.
#include <cstdint>
#include <span>
#include <string>

namespace nkl {

// What the answer to an unload request announces.
struct Annonce {
  uint32_t total = 0;  // bytes of the invoices
  uint16_t nombre = 0;
  uint8_t k = 0;  // block size in kilobytes
  std::string homologation;
};
// An answer "invoices to unload" (54 bytes and more): total size and count
// in decimal digits, block size, homologation data; 0xF0FF when malformed.
[[nodiscard]] uint16_t usLireAnnonce(std::span<const uint8_t> reponse, Annonce& a);

// A block of invoices made on the reader: 00 00, on an invoice's first block
// the identifier's length and the identifier, the end-of-dialogue and
// invoice-complete flags, then the data (a view into the block).
struct BlocFSETLA {
  std::string identifiant;
  bool finDialogue = false, complete = false;
  std::span<const uint8_t> donnees;
};
[[nodiscard]] uint16_t usLireBlocFSETLA(std::span<const uint8_t> bloc, bool premier, BlocFSETLA& lu);

}  // namespace nkl
