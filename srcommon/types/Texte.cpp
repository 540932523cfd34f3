/*
 * Stores NUL-terminated byte strings and builds codes, canonical forms and word splitting on them.
 * A text is in one of three states: no array of its own (it reads as a shared empty string), a
 * small buffer inside the object, or a heap array. Assignments go through affecter, while += makes
 * the same choice of storage itself. Lengths come from strlen, so a NUL inside copied bytes ends
 * the text. Splitting recognises upper-case letters and digits alone, so text in lower case or
 * with accents has to be put in canonical form first.
 */
#include "Texte.h"

#include <algorithm>
#include <array>
#include <compare>
#include <cstring>
#include <new>

#include "../basics/Assertion.h"
#include "../basics/Statuts.h"
#include "../basics/Trace.h"
#include "TypeListe.h"

namespace tarifref {

namespace {

// Maps each byte to its folded form; bytes with no letter or digit equivalent become a blank, or 0
// for keywords, where 0 means drop. For example 0xE9, an accented e, is 0xC9 + 0x20 and falls in
// the range that gives 'E'.
constexpr std::array<unsigned char, 256> tableCanonique(bool motCle) {
  std::array<unsigned char, 256> t{};
  const unsigned char autre = motCle ? 0 : ' ';
  for (unsigned i = 0; i < 256; ++i) t[i] = autre;
  for (unsigned c = '0'; c <= '9'; ++c) t[c] = static_cast<unsigned char>(c);
  for (unsigned c = 'A'; c <= 'Z'; ++c) {
    t[c] = static_cast<unsigned char>(c);
    t[c + 32] = static_cast<unsigned char>(c);
  }
  t[' '] = autre;
  auto plage = [&t](unsigned de, unsigned a, char lettre) {
    for (unsigned c = de; c <= a; ++c) t[c] = static_cast<unsigned char>(lettre);
  };
  // Upper-case and lower-case accented letters of ISO 8859-1 (0xE0 = 0xC0 + 0x20).
  for (unsigned bas : {0u, 0x20u}) {
    plage(0xC0 + bas, 0xC6 + bas, 'A');
    plage(0xC7 + bas, 0xC7 + bas, 'C');
    plage(0xC8 + bas, 0xCB + bas, 'E');
    plage(0xCC + bas, 0xCF + bas, 'I');
    plage(0xD0 + bas, 0xD0 + bas, 'D');
    plage(0xD1 + bas, 0xD1 + bas, 'N');
    plage(0xD2 + bas, 0xD6 + bas, 'O');
    // Starts again at 0xD8 because 0xD7 and 0xF7, the multiplication and division signs, are not
    // letters and keep the default entry.
    plage(0xD8 + bas, 0xD8 + bas, 'O');
    plage(0xD9 + bas, 0xDC + bas, 'U');
    plage(0xDD + bas, 0xDD + bas, 'Y');
  }
  // Set outside the loop because 0xFF minus 0x20 is 0xDF, the sharp s, and not an upper-case form
  // of the same letter.
  t[0xFF] = 'Y';
  t[0xDF] = 'B';
  return t;
}

bool estCaractereCode(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'); }

}  // namespace

const char Texte::VIDE[1] = {'\0'};

const std::array<unsigned char, 256> Texte::tableauConvertionCanonique = tableCanonique(false);
const std::array<unsigned char, 256> Texte::tableauConvertionMotCleCanonique = tableCanonique(true);

Texte::Texte(const char* chaine) { copier(chaine); }

// Copies the characters, not the members: valeur_ of the other text may point into that object's
// own buffer, and its heap array has a single owner.
Texte::Texte(const Texte& autre) : TypeSimple(autre) { copier(autre.lireValeur()); }

Texte::Texte(const byte* champ, std::size_t n) {
  TR_ASSERT_TEXTE(champ != nullptr, "champ != __null");
  if (n > 0) affecter(reinterpret_cast<const char*>(champ), n);
}

// Tries the current array first, then the internal buffer, then a new heap array. Storage does not
// shrink: a text that held 40 characters keeps its heap array when it is given 3.
bool Texte::affecter(const char* source, std::size_t n) {
  if (n == 0 && valeur_ == nullptr) return true;  // stays the shared empty text
  if (valeur_ != nullptr && n <= capacite_) {
    // The source may be a part of this same text, so the ranges can overlap.
    std::memmove(valeur_, source, n);
    valeur_[n] = '\0';
    return true;
  }
  if (n <= INTERNE) {
    // Copied before the former array goes: the source may lie in it.
    std::memmove(interne_, source, n);
    interne_[n] = '\0';
    valeur_ = interne_;
    // Whenever valeur_ is set, capacite_ is at least INTERNE, since heap arrays are made for
    // longer texts alone.
    capacite_ = INTERNE;
    tas_.reset();
    return true;
  }
  std::unique_ptr<char[]> nouveau(new (std::nothrow) char[n + 1]);
  if (!nouveau) {
    // The former value is given up as well, so a failed assignment cannot be mistaken for the old
    // text.
    liberer();
    return false;
  }
  // Must come before the move into tas_, which frees the old array the source may point into.
  std::memcpy(nouveau.get(), source, n);
  nouveau[n] = '\0';
  tas_ = std::move(nouveau);
  valeur_ = tas_.get();
  capacite_ = n;
  return true;
}

void Texte::copier(const char* chaine) {
  TR_ASSERT_TEXTE(chaine != nullptr, "chaine != __null");
  // The outcome is not returned here; a caller that must detect a memory shortage uses the form
  // that takes a length.
  affecter(chaine, std::strlen(chaine));
}

bool Texte::copier(const char* source, std::size_t n) {
  TR_ASSERT_TEXTE(source != nullptr, "chaine != __null");
  return affecter(source, n);
}

void Texte::liberer() {
  // Back to the shared empty text; a zero capacity makes the next non-empty assignment choose its
  // storage afresh.
  valeur_ = nullptr;
  tas_.reset();
  capacite_ = 0;
}

std::size_t Texte::lireTaille() const { return std::strlen(lireValeur()); }

char Texte::operator[](std::size_t position) const {
  TR_ASSERT(position < lireTaille());
  return lireValeur()[position];
}

Texte Texte::operator+(const Texte& b) const {
  Texte somme(*this);
  somme += b;
  return somme;
}

Texte& Texte::operator+=(const Texte& b) {
  // Appending the empty text changes nothing.
  if (b.lireValeur()[0] == '\0') return *this;
  const std::size_t n1 = lireTaille();
  // Both lengths are taken before anything is written, because b may be this very text and would
  // grow during the copy.
  const std::size_t n2 = std::strlen(b.lireValeur());
  if (valeur_ != nullptr && n1 + n2 <= capacite_) {
    std::memmove(valeur_ + n1, b.lireValeur(), n2 + 1);  // b may be this text
    return *this;
  }
  if (n1 + n2 <= INTERNE) {
    char somme[INTERNE + 1];
    std::memcpy(somme, lireValeur(), n1);
    std::memcpy(somme + n1, b.lireValeur(), n2 + 1);
    std::memcpy(interne_, somme, n1 + n2 + 1);
    valeur_ = interne_;
    capacite_ = INTERNE;
    tas_.reset();
    return *this;
  }
  // The new array has no spare room: 10 characters plus 8 take 19 bytes with the NUL, and the next
  // non-empty append allocates again.
  std::unique_ptr<char[]> nouveau(new (std::nothrow) char[n1 + n2 + 1]);
  // Unlike an assignment, a failed append keeps the text as it was and reports nothing.
  if (!nouveau) return *this;
  std::memcpy(nouveau.get(), lireValeur(), n1);
  std::memcpy(nouveau.get() + n1, b.lireValeur(), n2 + 1);
  tas_ = std::move(nouveau);
  valeur_ = tas_.get();
  capacite_ = n1 + n2;
  return *this;
}

bool Texte::operator==(const Texte& b) const { return std::strcmp(lireValeur(), b.lireValeur()) == 0; }

// Rewrites the text in place, which works because neither form is longer than the original. "Côte
// d'Or" becomes "COTE D OR" as free text and "COTEDOR" as a keyword.
void Texte::transformerFormeCanonique(bool motCle) {
  if (valeur_ == nullptr) return;
  char* s = valeur_;
  const std::size_t n = std::strlen(s);
  if (!motCle) {
    for (std::size_t i = 0; i < n; ++i)
      s[i] = static_cast<char>(tableauConvertionCanonique[static_cast<unsigned char>(s[i])]);
    return;
  }
  // Counted in a separate pass so that the decision to leave the text alone is taken before any
  // byte is overwritten.
  std::size_t gardes = 0;
  for (std::size_t i = 0; i < n; ++i)
    if (tableauConvertionMotCleCanonique[static_cast<unsigned char>(s[i])] != 0) ++gardes;
  if (gardes == 0) return;  // every byte would be dropped: left as it was
  std::size_t k = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char c = tableauConvertionMotCleCanonique[static_cast<unsigned char>(s[i])];
    // k does not pass i, so no byte is overwritten before it has been read.
    if (c != 0) s[k++] = static_cast<char>(c);
  }
  s[k] = '\0';
}

// Any other byte separates words, lower-case letters included: "AB12-c3" gives "AB12" and "3".
std::uint16_t Texte::decouperListeTextes(TypeListe<Texte>& liste) const {
  liste.reinitialiser();
  std::uint16_t cr = CR_OK;
  const char* s = lireValeur();
  std::size_t i = 0;
  while (s[i] != '\0') {
    if (!estCaractereCode(static_cast<unsigned char>(s[i]))) {
      ++i;
      continue;
    }
    const std::size_t debut = i;
    while (s[i] != '\0' && estCaractereCode(static_cast<unsigned char>(s[i]))) ++i;
    Texte mot;
    if (!mot.copier(s + debut, i - debut)) {
      // The scan goes on after a failure and later successes do not clear the status, so an error
      // can come with a partly filled list.
      cr = CR_MEMOIRE;
      continue;
    }
    const std::uint16_t crAjout = liste.ajouterElement(mot);
    if (crAjout != CR_OK) cr = crAjout;
  }
  return cr;
}

void Texte::afficher(std::FILE* flux) const { std::fputs(lireValeur(), flux); }

void Texte::dump(unsigned short module) const { Trace::ecrire(module, "  texte = %s", lireValeur()); }

bool Texte::estRenseigne() const {
  for (const char* s = lireValeur(); *s != '\0'; ++s)
    if (*s != ' ' && *s != '\t') return true;
  return false;
}

std::unique_ptr<byte[]> Texte::lireBytes(std::size_t& longueur) const {
  const std::size_t n = lireTaille();
  // The NUL is not copied. An empty text gives a non-null array with length 0, which sets it apart
  // from a failed allocation.
  auto octets = copierOctets(lireValeur(), n);
  longueur = octets ? n : 0;
  return octets;
}

// ---- Code

Code::Code(const char* chaine, std::size_t n) {
  TR_ASSERT_TEXTE(chaine != nullptr, "chaine != __null");
  while (n > 0 && chaine[n - 1] == ' ') --n;
  // Blanks inside the code stay: "A B  " with n = 5 gives "A B". A field made of blanks alone
  // leaves the shared empty text.
  if (n > 0) copier(chaine, n);
}

Code::Code(char caractere) { *this = static_cast<unsigned char>(caractere); }

Code& Code::operator=(unsigned char caractere) {
  TR_ASSERT(estCaractereCode(caractere));
  const char c = static_cast<char>(caractere);
  // The length form is needed because c is a lone character with no NUL after it.
  copier(&c, 1);
  return *this;
}

// Zero bytes pass the test, so an empty code counts as valid; presence has to be checked with
// estRenseigne.
bool Code::estValide(const byte* champ, std::size_t n) {
  TR_ASSERT_TEXTE(champ != nullptr, "champ != __null");
  for (std::size_t i = 0; i < n; ++i)
    if (!estCaractereCode(champ[i])) return false;
  return true;
}

bool Code::estValide(const char* chaine) {
  TR_ASSERT_TEXTE(chaine != nullptr, "champ != __null");
  return estValide(reinterpret_cast<const byte*>(chaine), std::strlen(chaine));
}

// Digits sort before letters and a prefix before its extensions: "9" < "A" and "AB" < "ABC".
// Equality agrees with operator==, which uses the same comparison.
std::strong_ordering Code::operator<=>(const Code& b) const {
  // strcmp compares as unsigned bytes.
  const int c = std::strcmp(lireValeur(), b.lireValeur());
  return c < 0 ? std::strong_ordering::less : c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
}

Code Code::extrairePartie(std::size_t position, std::size_t longueur) const {
  const std::size_t taille = lireTaille();
  Code partie;
  if (position < 1 || position > taille) return partie;
  // The check above keeps position within 1 to taille, so the subtraction cannot wrap. For
  // "ABC123", position 4 and longueur 10, n is min(10, 6 - 3) = 3 and the part is "123".
  const std::size_t n = std::min(longueur, taille - (position - 1));
  partie.copier(lireValeur() + position - 1, n);
  return partie;
}

void Code::dump(unsigned short module) const { Trace::ecrire(module, "  code = %s", lireValeur()); }

}  // namespace tarifref
