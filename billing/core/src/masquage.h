#pragma once
// Invoice masking: configured byte ranges of some B2 records are moved into a
// process-wide buffer and overwritten with a fill byte before the invoice goes
// to a reader, and restored from the buffer afterwards. A script function
// (table 970, function 8) or the masking tables 900 and 901 decide; tables
// 902 and 903 give the ranges. One invoice is masked at a time.
#include <cstdint>
#include <span>

namespace nkl {

// The decision: masked flag and table-900 row (-1 none).
[[nodiscard]] uint16_t usSCRIPTGetTypeMasquage(char modeSecur, uint8_t typeFacture,
                                               std::span<const uint8_t> enregistrements, bool& masquee, int32_t& ligne);
[[nodiscard]] uint16_t usEstMasquable(char modeSecur, uint8_t typeFacture, std::span<const uint8_t> enregistrements,
                                      bool& masquee, int32_t& ligne);
// Operation 1 masks, any other unmasks; the restore flag and the variant (1
// or 2) act on the marker byte. The records are changed in place; a set whose
// ranges, conditions or marker fall outside a record is refused (0xFFFF)
// before anything changes.
[[nodiscard]] uint16_t usMasquageFacturesON(char modeSecur, uint8_t typeFacture, std::span<uint8_t> enregistrements,
                                            uint8_t operation, uint8_t restaurer, uint8_t variante, bool& masquee);
[[nodiscard]] uint16_t usMasquageFactures(char modeSecur, uint8_t typeFacture, std::span<uint8_t> enregistrements,
                                          uint8_t operation, uint8_t restaurer, uint8_t variante);

// Wipes and gives back the bytes masking holds (the size goes back to 0; the
// row of the last decision stays until the next masking): an invoice is
// masked and unmasked within one service, so every service ends with it,
// whatever its status (a failure between the two, a portable-reader load,
// which never unmasks), and so does the library's stop.
void vEffacerMasquage();

// The masking state (tests look at it): the row of the last decision, the
// bytes held, the saved marker byte.
int32_t sDernierIndiceMasque();
uint32_t ulTailleMasquage();
uint8_t ucMasquage2();

// Wipes a buffer that held invoice bytes (the compiler may not drop it).
void vEffacerOctets(void* p, size_t n);

// Wipes bytes held in a vector or a text over its whole block when it goes,
// on every path: what lies past its size (an answer cut shorter or cleared,
// a copy assigned a shorter value) is wiped too.
template <class Octets>
struct EffacesEnSortant {
  Octets& octets;
  explicit EffacesEnSortant(Octets& o) : octets(o) {}
  EffacesEnSortant(const EffacesEnSortant&) = delete;
  EffacesEnSortant& operator=(const EffacesEnSortant&) = delete;
  ~EffacesEnSortant() {
    octets.resize(octets.capacity());
    vEffacerOctets(octets.data(), octets.size());
  }
};

}  // namespace nkl
