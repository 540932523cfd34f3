#pragma once
// A list of codes with set operations.
#include "Texte.h"
#include "TypeListe.h"

namespace tarifref {

class ListeCodes : public TypeListe<Code> {
 public:
  ListeCodes() = default;
  explicit ListeCodes(std::uint16_t n) : TypeListe<Code>(n, false) {}

  // Every element set, no two equal.
  bool estValide() const;
  // Same count, and each element of this list contained in the other.
  bool operator==(const ListeCodes& autre) const;
  // Appends the elements of liste not yet here, in liste's order.
  std::uint16_t unionListe(const ListeCodes& liste);
  std::uint16_t unionListe(const ListeCodes& a, const ListeCodes& b);
  // The elements of liste1 that liste2 contains, in liste1's order.
  std::uint16_t intersectionListe(const ListeCodes& liste1, const ListeCodes& liste2);
};

}  // namespace tarifref
