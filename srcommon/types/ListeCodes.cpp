/*
 * Uses a list of codes as a set. Equality ignores order, and union and intersection store their
 * result in this list through ajouterElement(). The first status other than CR_OK ends either
 * operation and is returned, with the codes added so far left in the list.
 */
#include "ListeCodes.h"

namespace tarifref {

bool ListeCodes::estValide() const {
  const std::uint32_t n = lireNombreElements();
  for (std::uint32_t i = 0; i < n; ++i) {
    if (!(*this)[i].estRenseigne()) return false;
    // Comparing with later elements only is enough to meet each pair once.
    for (std::uint32_t j = i + 1; j < n; ++j)
      if ((*this)[i] == (*this)[j]) return false;
  }
  return true;
}

// Equal counts and containment one way prove equality only when neither list repeats a code.
bool ListeCodes::operator==(const ListeCodes& autre) const {
  if (lireNombreElements() != autre.lireNombreElements()) return false;
  for (std::uint32_t i = 0; i < lireNombreElements(); ++i)
    if (!autre.contient((*this)[i])) return false;
  return true;
}

std::uint16_t ListeCodes::unionListe(const ListeCodes& liste) {
  TR_ASSERT(ok());
  TR_ASSERT_TEXTE(liste.ok(), "right.ok()");
  for (std::uint32_t i = 0; i < liste.lireNombreElements(); ++i) {
    if (contient(liste[i])) continue;
    const std::uint16_t cr = ajouterElement(liste[i]);
    if (cr != CR_OK) return cr;
  }
  return CR_OK;
}

std::uint16_t ListeCodes::unionListe(const ListeCodes& a, const ListeCodes& b) {
  if (&b == this) {
    // This list is one of the operands: it is read before being replaced.
    const ListeCodes copie(b);
    return unionListe(a, copie);
  }
  TypeListe<Code>::operator=(a);
  return unionListe(b);
}

std::uint16_t ListeCodes::intersectionListe(const ListeCodes& liste1, const ListeCodes& liste2) {
  TR_ASSERT(liste1.ok());
  TR_ASSERT(liste2.ok());
  if (&liste1 == this || &liste2 == this) {
    // This list is an operand: emptying it first would lose the operand.
    const ListeCodes copie(*this);
    // Only the operand that is this list is replaced by the copy, so the second call cannot come
    // back here. The result keeps the order of liste1.
    return intersectionListe(&liste1 == this ? copie : liste1, &liste2 == this ? copie : liste2);
  }
  reinitialiser();
  for (std::uint32_t i = 0; i < liste1.lireNombreElements(); ++i) {
    if (!liste2.contient(liste1[i])) continue;
    const std::uint16_t cr = ajouterElement(liste1[i]);
    if (cr != CR_OK) return cr;
  }
  return CR_OK;
}

}  // namespace tarifref
