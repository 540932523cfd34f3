#include "ListeCodes.h"

namespace tarifref {

bool ListeCodes::estValide() const {
  const std::uint16_t n = lireNombreElements();
  for (std::uint16_t i = 0; i < n; ++i) {
    if (!(*this)[i].estRenseigne()) return false;
    for (std::uint16_t j = static_cast<std::uint16_t>(i + 1); j < n; ++j)
      if ((*this)[i] == (*this)[j]) return false;
  }
  return true;
}

bool ListeCodes::operator==(const ListeCodes& autre) const {
  if (lireNombreElements() != autre.lireNombreElements()) return false;
  for (std::uint16_t i = 0; i < lireNombreElements(); ++i)
    if (!autre.contient((*this)[i])) return false;
  return true;
}

std::uint16_t ListeCodes::unionListe(const ListeCodes& liste) {
  TR_ASSERT(ok());
  TR_ASSERT_TEXTE(liste.ok(), "right.ok()");
  for (std::uint16_t i = 0; i < liste.lireNombreElements(); ++i) {
    if (contient(liste[i])) continue;
    const std::uint16_t cr = ajouterElement(liste[i]);
    if (cr != CR_OK) return cr;
  }
  return CR_OK;
}

std::uint16_t ListeCodes::unionListe(const ListeCodes& a, const ListeCodes& b) {
  TypeListe<Code>::operator=(a);
  return unionListe(b);
}

std::uint16_t ListeCodes::intersectionListe(const ListeCodes& liste1, const ListeCodes& liste2) {
  TR_ASSERT(liste1.ok());
  TR_ASSERT(liste2.ok());
  reinitialiser();
  for (std::uint16_t i = 0; i < liste1.lireNombreElements(); ++i) {
    if (!liste2.contient(liste1[i])) continue;
    const std::uint16_t cr = ajouterElement(liste1[i]);
    if (cr != CR_OK) return cr;
  }
  return CR_OK;
}

}  // namespace tarifref
