/*
 * Reads fixed-width character fields into booleans, integers and reals, and turns those values
 * back into field bytes, printed text and trace lines. The field constructors take the bytes as
 * they come, so a caller that needs a guarantee runs the matching estValide on the same bytes
 * first. Amounts and coefficients share one real base that applies the implied decimals on the way
 * in and out and compares with a tolerance. Each lireBytes hands the caller a new array and sets
 * the length to 0 when it returns null.
 */
#include "Numeriques.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "../basics/Assertion.h"
#include "../basics/LocaleC.h"
#include "../basics/Trace.h"

namespace tarifref {

namespace {

// A null, empty or overlong field is refused before any byte is read. The callers here pass 9 as
// the maximum, so an accepted field is at most 999999999 and fits a signed 32-bit integer.
bool chiffres(const byte* champ, std::size_t longueur, std::size_t maximum) {
  if (champ == nullptr || longueur == 0 || longueur > maximum) return false;
  for (std::size_t i = 0; i < longueur; ++i)
    if (champ[i] < '0' || champ[i] > '9') return false;
  return true;
}

// Digits read most significant first. The constructors do not validate: an
// unchecked field wraps instead of overflowing.
std::uint64_t lireChiffres(const byte* champ, std::size_t longueur) {
  std::uint64_t valeur = 0;
  for (std::size_t i = 0; i < longueur; ++i)
    valeur = valeur * 10u + static_cast<std::uint64_t>(static_cast<byte>(champ[i] - '0'));
  return valeur;
}

// Powers of ten are exact in a double up to 10^22, so the scales for 2 and 3 decimals are exactly
// 100 and 1000.
double puissanceDix(std::size_t n) {
  double p = 1.0;
  for (std::size_t i = 0; i < n; ++i) p *= 10.0;
  return p;
}

}  // namespace

// An empty copy still allocates one byte, so null means a failed allocation and not an empty
// value; source is not read when n is 0.
std::unique_ptr<byte[]> copierOctets(const void* source, std::size_t n) {
  std::unique_ptr<byte[]> octets(new (std::nothrow) byte[n == 0 ? 1 : n]);
  if (octets && n > 0) std::memcpy(octets.get(), source, n);
  return octets;
}

void TypeComplexe::afficher(std::FILE* flux) const { std::fputs("(type complexe)", flux); }
void TypeComplexe::dump(unsigned short module) const { Trace::ecrire(module, "  (type complexe)"); }

// ---- Booleen

Booleen::Booleen(char caractere) {
  TR_ASSERT(estValide(caractere));
  valeur_ = caractere == 'O';
}

// Looks at the first byte alone. Anything but 'O' reads as false, so 'X' gives the same value as
// 'N'; estValide tells them apart.
Booleen::Booleen(const byte* champ, std::size_t longueur) {
  TR_ASSERT_TEXTE(champ != nullptr && longueur > 0, "champ != __null && longueur > 0");
  valeur_ = champ[0] == 'O';
}

bool Booleen::estValide(const byte* champ, std::size_t longueur) {
  return champ != nullptr && longueur == 1 && (champ[0] == 'O' || champ[0] == 'N');
}

void Booleen::afficher(std::FILE* flux) const { std::fputs(valeur_ ? "vrai" : "faux", flux); }

void Booleen::dump(unsigned short module) const { Trace::ecrire(module, "  booleen = %s", valeur_ ? "vrai" : "faux"); }

std::unique_ptr<byte[]> Booleen::lireBytes(std::size_t& longueur) const {
  const byte c = static_cast<byte>(lireCaractere());
  auto octets = copierOctets(&c, 1);
  longueur = octets ? 1 : 0;
  return octets;
}

// ---- Nombre

Nombre::Nombre(const byte* champ, std::size_t longueur) {
  TR_ASSERT_TEXTE(champ != nullptr, "champ != __null");
  // Keeps the low 32 bits of the number read: up to 9 digits are exact, while 4294967301 would
  // come out as 5.
  valeur_ = static_cast<std::int32_t>(static_cast<std::uint32_t>(lireChiffres(champ, longueur)));
}

bool Nombre::estValide(const byte* champ, std::size_t longueur) { return chiffres(champ, longueur, 9); }

void Nombre::afficher(std::FILE* flux) const { std::fprintf(flux, "%ld", static_cast<long>(valeur_)); }

void Nombre::dump(unsigned short module) const { Trace::ecrire(module, "  nombre = %ld", static_cast<long>(valeur_)); }

std::unique_ptr<byte[]> Nombre::lireBytes(std::size_t& longueur) const {
  TR_ASSERT_TEXTE(valeur_ >= 0, "valeur >= 0");
  // Sixteen characters hold any 32-bit integer, so to_chars cannot run out of room here.
  char texte[16];
  const auto r = std::to_chars(texte, texte + sizeof texte, valeur_);
  const std::size_t n = static_cast<std::size_t>(r.ptr - texte);
  auto octets = copierOctets(texte, n);
  longueur = octets ? n : 0;
  return octets;
}

Montant Nombre::operator*(const Montant& droite) const { return Montant(valeur_ * droite.lireValeur()); }

// ---- Flottant

Flottant::Flottant(const byte* champ, std::size_t longueur, std::size_t decimales) {
  TR_ASSERT_TEXTE(champ != nullptr, "champ != __null");
  // The field has an implied decimal point: "12345" with 2 decimals becomes 123.45.
  valeur_ = static_cast<double>(lireChiffres(champ, longueur)) / puissanceDix(decimales);
}

bool Flottant::estValide(const byte* champ, std::size_t longueur) { return chiffres(champ, longueur, 9); }

// At least one digit stays before the implied point: 0.05 with 2 decimals scales to 5, one digit,
// and is filled to "005". No maximum width is applied, so a large value gives a longer array.
std::unique_ptr<byte[]> Flottant::lireBytes(std::size_t& longueur, std::size_t decimales) const {
  longueur = 0;
  // A value within the tolerance of zero is zero (a computed 0.3 - 0.1 - 0.2
  // lands a hair below it).
  const double valeur = std::fabs(valeur_) < EPSILON ? 0.0 : valeur_;
  // Negated rather than written as valeur < 0 so that NaN, which fails every ordered comparison,
  // is refused as well.
  if (!(valeur >= 0)) {
    Trace::erreur(TR_CONSULTATION, "valeur negative sans representation en zone : %f", valeur_);
    return nullptr;
  }
  // The tolerance is added after scaling: 0.29 * 100 gives 28.999999999999996, which a bare floor
  // would turn into 28 instead of 29.
  const double echelle = std::floor(valeur * puissanceDix(decimales) + EPSILON);
  char texte[400];
  const auto r = std::to_chars(texte, texte + sizeof texte, echelle, std::chars_format::fixed, 0);
  const std::size_t k = r.ec == std::errc{} ? static_cast<std::size_t>(r.ptr - texte) : 0;
  const std::size_t n = k > decimales + 1 ? k : decimales + 1;
  longueur = 0;
  std::unique_ptr<byte[]> octets(new (std::nothrow) byte[n]);
  if (!octets) return octets;
  std::memset(octets.get(), '0', n - k);
  std::memcpy(octets.get() + (n - k), texte, k);
  longueur = n;
  return octets;
}

// Tolerant equality is not transitive: 0 equals 0.000008 and 0.000008 equals 0.000016, yet 0 is
// less than 0.000016. Sorting or searching on these operators must allow for that.
bool Flottant::operator==(const Flottant& b) const { return std::fabs(valeur_ - b.valeur_) < EPSILON; }
bool Flottant::operator<(const Flottant& b) const { return valeur_ < b.valeur_ - EPSILON; }
bool Flottant::operator<=(const Flottant& b) const { return valeur_ <= b.valeur_ + EPSILON; }
bool Flottant::estRenseigne() const { return std::fabs(valeur_) > EPSILON; }

void Flottant::arrondir(int n) {
  // A negative n would become a huge count in the cast to size_t below.
  TR_ASSERT(n >= 0);
  const double p = puissanceDix(static_cast<std::size_t>(n));
  // The value is bracketed by its two neighbouring multiples and the nearer one wins. For 2.345
  // and n = 2 these are 2.34 and 2.35, equally far within the tolerance, so 2.35 is kept; -2.345
  // gives -2.35 by the mirrored test.
  const double bas = std::floor(valeur_ * p) / p;
  const double haut = std::ceil(valeur_ * p) / p;
  if (valeur_ >= 0)
    valeur_ = (valeur_ - bas) + EPSILON < (haut - valeur_) ? bas : haut;
  else
    valeur_ = (valeur_ - bas) > (haut - valeur_) + EPSILON ? haut : bas;
}

// The tolerance pushes away from zero before the cut, in opposite directions for the two signs:
// -1.239 with n = 2 becomes ceil(-123.90001) / 100, which is -1.23.
void Flottant::tronquer(int n) {
  TR_ASSERT(n >= 0);
  const double p = puissanceDix(static_cast<std::size_t>(n));
  // The same tolerance as arrondir: 19.99 * 100 is 1998.9999... and stays 19.99.
  valeur_ = valeur_ >= 0 ? std::floor(valeur_ * p + EPSILON) / p : std::ceil(valeur_ * p - EPSILON) / p;
}

void Flottant::afficher(std::FILE* flux) const {
  LocaleC locale;
  std::fprintf(flux, "%f", valeur_);
}

void Flottant::dump(unsigned short module) const { Trace::ecrire(module, "  flottant = %f", valeur_); }

// ---- Montant

Montant Montant::operator*(const Coefficient& b) const { return Montant(valeur_ * b.lireValeur()); }

// The quotient is not rounded: 10 divided by 3 keeps its further decimals until arrondir or
// tronquer is called.
Montant Montant::operator/(const Nombre& b) const {
  TR_ASSERT_TEXTE(b.estRenseigne(), "right.estRenseigne()");
  return Montant(valeur_ / b.lireValeur());
}

void Montant::afficher(std::FILE* flux) const {
  LocaleC locale;
  // The E is a literal suffix, not an exponent: 12.5 prints as 12.50E.
  std::fprintf(flux, "%#.2fE", valeur_);
}

void Montant::dump(unsigned short module) const { Trace::ecrire(module, "  montant = %#.2fE", valeur_); }

// ---- Coefficient

Coefficient::Coefficient(double valeur) : Flottant(valeur) { TR_ASSERT(valeur >= 0); }

Statut Coefficient::depuisDonnee(double valeur, Coefficient& resultat, unsigned short module) {
  // Tested before the constructor, which asserts the same condition, so bad data yields a status
  // instead of a failed assertion. NaN is refused here too.
  if (!(valeur >= 0)) {
    Trace::erreur(module, "coefficient negatif dans les donnees du referentiel : %f", valeur);
    return CR_PARAMETRE;
  }
  resultat = Coefficient(valeur);
  return CR_OK;
}

Coefficient Coefficient::operator-(const Coefficient& b) const {
  // Compares the raw values, not with the tolerant operator: a right operand larger by a hair
  // would give a negative difference, which the constructor's own assertion refuses.
  TR_ASSERT_TEXTE(valeur_ >= b.valeur_, "valeur >= right.valeur");
  return Coefficient(valeur_ - b.valeur_);
}

void Coefficient::dump(unsigned short module) const { Trace::ecrire(module, "  coefficient = %f", valeur_); }

}  // namespace tarifref
