#pragma once
// Owned ISO 8859-1 texts and codes of the nomenclature.
#include <array>
#include <compare>
#include <cstdint>

#include "TypeDonnee.h"

namespace tarifref {

template <class T>
class TypeListe;

class Texte : public TypeSimple {
 public:
  // Canonical forms: free text (case and accents folded, other bytes become
  // blanks) and keyword (the same, other bytes dropped: entry 0).
  static const std::array<unsigned char, 256> tableauConvertionCanonique;
  static const std::array<unsigned char, 256> tableauConvertionMotCleCanonique;

  Texte() = default;
  Texte(const char* chaine);  // NOLINT: implicit like the string
  Texte(const Texte& autre);
  Texte(const byte* champ, std::size_t n);
  virtual ~Texte() = default;

  Texte& operator=(const char* chaine) {
    copier(chaine);
    return *this;
  }
  Texte& operator=(const Texte& autre) {
    copier(autre.lireValeur());
    return *this;
  }

  // Replaces the value by a copy; reuses the array when the new string is not
  // longer than the current one. Leaves the text empty when memory is short.
  void copier(const char* chaine);
  // Takes n characters (a NUL is added); false, and the text empty, when
  // memory is short.
  bool copier(const char* source, std::size_t n);
  void liberer();

  const char* lireValeur() const { return valeur_ != nullptr ? valeur_ : VIDE; }
  std::size_t lireTaille() const;
  char operator[](std::size_t position) const;

  Texte operator+(const Texte& b) const;
  Texte& operator+=(const Texte& b);
  bool operator==(const Texte& b) const;
  bool operator!=(const Texte& b) const { return !(*this == b); }

  // True when the array is the shared empty text (no array of its own).
  bool estTexteVidePartage() const { return valeur_ == nullptr; }

  void transformerFormeCanonique(bool motCle);
  // Words: maximal runs of 'A'-'Z' and '0'-'9'. 0 or 0xDFFC.
  std::uint16_t decouperListeTextes(TypeListe<Texte>& liste) const;

  void afficher(std::FILE* flux) const override;
  void dump(unsigned short module) const override;
  // At least one character that is neither a blank nor a tab.
  bool estRenseigne() const override;
  bool ok() const override { return lireValeur() != nullptr; }
  std::unique_ptr<byte[]> lireBytes(std::size_t& longueur) const override;

 private:
  bool affecter(const char* source, std::size_t n);

  // Up to INTERNE characters, the text lives in the object itself: codes and
  // short texts, the most of them, are copied without an allocation.
  static constexpr std::size_t INTERNE = 15;

  static const char VIDE[1];
  char* valeur_ = nullptr;  // null: the shared empty text; else interne_ or tas_
  std::unique_ptr<char[]> tas_;
  std::size_t capacite_ = 0;  // characters the array holds, NUL excluded
  char interne_[INTERNE + 1] = {};
};

class Code : public Texte {
 public:
  Code() = default;
  Code(const char* chaine) : Texte(chaine) {}  // NOLINT: implicit like the string
  Code(const Code& autre) = default;
  Code(const Texte& autre) : Texte(autre) {}  // NOLINT
  // Zone bytes as they are (trailing blanks kept).
  Code(const byte* champ, std::size_t n) : Texte(champ, n) {}
  // The first n characters without their trailing blanks (blank-padded fixed
  // fields of the referential file).
  Code(const char* chaine, std::size_t n);
  // A one-character code: '0'-'9' or 'A'-'Z'.
  explicit Code(char caractere);

  Code& operator=(const char* chaine) {
    copier(chaine);
    return *this;
  }
  Code& operator=(const Code& autre) {
    copier(autre.lireValeur());
    return *this;
  }
  Code& operator=(unsigned char caractere);

  static bool estValide(const byte* champ, std::size_t n);
  static bool estValide(const char* chaine);
  bool estValide() const { return estValide(lireValeur()); }

  std::strong_ordering operator<=>(const Code& b) const;
  bool operator==(const Code& b) const { return Texte::operator==(b); }

  // At most longueur characters from position (counted from 1); a position
  // outside 1 to the length gives the empty code.
  Code extrairePartie(std::size_t position, std::size_t longueur) const;

  void dump(unsigned short module) const override;
};

}  // namespace tarifref
