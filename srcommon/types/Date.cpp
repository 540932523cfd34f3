/*
 * Parses dates from their zone text, computes with them and renders them, and does the same
 * arithmetic and rendering for periods. Parsing checks only the shape: a wrong shape gives the
 * empty date, while an impossible day or month is kept and left for estValide() to reject. Unknown
 * birth days and months rely on this, since subtraction recognises them by their out-of-range
 * values. The difference of two dates is built as a Periode directly from its counts, whereas the
 * public Periode constructor first carries days above 365 into years.
 */
#include "Date.h"

#include <cstring>

#include "../basics/Assertion.h"
#include "../basics/Trace.h"

namespace tarifref {

namespace {

// v in decimal with at least `largeur` digits (zeros in front), as "%0*u"
// writes it, without a printf: dates are rendered on every rule's path.
char* ecrireDecimal(char* p, unsigned v, int largeur) {
  if (largeur == 2 && v < 100) {  // days and months: two digits at once
    p[0] = static_cast<char>('0' + v / 10);
    p[1] = static_cast<char>('0' + v % 10);
    return p + 2;
  }
  // Digits come out last first and are copied back in reverse: 6 with width 4 is stored as 6, 0,
  // 0, 0 and written as 0006. A 32-bit value has ten digits at most, so twelve places are enough.
  char chiffres[12];
  int n = 0;
  do {
    chiffres[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  while (n < largeur) chiffres[n++] = '0';
  while (n > 0) *p++ = chiffres[--n];
  return p;
}

bool estChiffre(byte c) { return c >= '0' && c <= '9'; }

// The characters must already be known to be digits. With four at most, as used here, the value
// cannot overflow.
unsigned valeurChiffres(const byte* c, std::size_t n) {
  unsigned v = 0;
  for (std::size_t i = 0; i < n; ++i) v = v * 10 + static_cast<unsigned>(c[i] - '0');
  return v;
}

// The zone form's shape: 8 digits, or 12 of which the last 4 are '0'.
bool formeZone(const byte* champ, std::size_t longueur) {
  // The length is tested first, so the loops below never read past the field.
  if (longueur != 8 && longueur != 12) return false;
  for (std::size_t i = 0; i < 8; ++i)
    if (!estChiffre(champ[i])) return false;
  for (std::size_t i = 8; i < longueur; ++i)
    if (champ[i] != '0') return false;
  return true;
}

// "20061340" has the right shape and gives month 13, day 40, which estLunaire() then recognises.
Date depuisZone(const byte* champ, std::size_t longueur) {
  if (!formeZone(champ, longueur)) return Date();
  return Date(static_cast<std::uint16_t>(valeurChiffres(champ, 4)),
              static_cast<std::uint8_t>(valeurChiffres(champ + 4, 2)),
              static_cast<std::uint8_t>(valeurChiffres(champ + 6, 2)));
}

const byte* octets(const char* s) { return reinterpret_cast<const byte*>(s); }

}  // namespace

Date::Date(const char* valeur) {
  TR_ASSERT_TEXTE(valeur != nullptr, "valeur != __null");
  *this = depuisZone(octets(valeur), std::strlen(valeur));
}

Date::Date(const byte* champ, std::size_t longueur) {
  TR_ASSERT_TEXTE(champ != nullptr, "champ != __null");
  *this = depuisZone(champ, longueur);
}

bool Date::estValide(const byte* champ, std::size_t longueur) {
  // "20060230" passes the shape test but fails the calendar one, as February 2006 has 28 days.
  return champ != nullptr && formeZone(champ, longueur) && depuisZone(champ, longueur).estValide();
}

bool Date::estValide(const char* valeur) { return valeur != nullptr && estValide(octets(valeur), std::strlen(valeur)); }

bool Date::estValide() const {
  // The month range comes first because nombreJoursParMois() requires a month from 1 to 12.
  return mois_ >= 1 && mois_ <= 12 && jour_ >= 1 && jour_ <= nombreJoursParMois(mois_, annee_);
}

const char* Date::lireValeur() const {
  // Room for the widest field values, not just for valid dates: 3 + 1 + 3 + 1 + 5 characters and
  // the terminator.
  static char texte[16];
  char* p = ecrireDecimal(texte, jour_, 2);
  *p++ = '/';
  p = ecrireDecimal(p, mois_, 2);
  *p++ = '/';
  p = ecrireDecimal(p, annee_, 4);
  *p = '\0';
  return texte;
}

// 2000 is a leap year, 1900 is not.
bool Date::estAnneeBissextile(std::uint16_t annee) { return (annee % 4 == 0 && annee % 100 != 0) || annee % 400 == 0; }

std::uint8_t Date::nombreJoursParMois(std::uint8_t mois, std::uint16_t annee) {
  TR_ASSERT(mois >= 1 && mois <= 12);
  switch (mois) {
    case 2:
      return estAnneeBissextile(annee) ? 29 : 28;
    case 4:
    case 6:
    case 9:
    case 11:
      return 30;
    default:
      return 31;
  }
}

int Date::nombreJours(std::uint8_t jour1, std::uint8_t mois1, std::uint8_t jour2, std::uint8_t mois2,
                      std::uint16_t annee) {
  TR_ASSERT(mois1 > mois2 || (mois1 == mois2 && jour1 >= jour2));
  if (mois1 == mois2) return jour1 - jour2;
  // Adds the rest of the earlier month, the whole months between and the days of the later month:
  // from 20 February to 10 March 2006 is 8 + 0 + 10 = 18.
  int jours = nombreJoursParMois(mois2, annee) - jour2;
  for (unsigned m = mois2 + 1u; m < mois1; ++m) jours += nombreJoursParMois(static_cast<std::uint8_t>(m), annee);
  return jours + jour1;
}

Date Date::operator-(std::uint16_t n) const {
  TR_ASSERT(estRenseigne());
  Date d = *this;
  unsigned reste = n;
  // Goes back one month at a time: 5 March 2006 less 10 uses up 5 days to reach 28 February, then
  // takes off the other 5 to give 23 February.
  while (reste > 0 && d.annee_ != 0) {
    // Strictly less, because taking off exactly the day number must land on the last day of the
    // previous month, not on day 0.
    if (reste < d.jour_) {
      d.jour_ = static_cast<std::uint8_t>(d.jour_ - reste);
      break;
    }
    reste -= d.jour_;
    if (d.mois_ <= 1) {
      d.mois_ = 12;
      --d.annee_;
    } else if (d.mois_ > 12) {
      // A lunar month steps back to December of its own year.
      d.mois_ = 12;
    } else {
      --d.mois_;
    }
    if (d.annee_ != 0) d.jour_ = nombreJoursParMois(d.mois_, d.annee_);
  }
  // Clears the month and day left over from the walk, so the result is the fully empty date.
  if (d.annee_ == 0) return Date();
  return d;
}

Periode Date::operator-(const Date& b) const {
  TR_ASSERT(estRenseigne());
  TR_ASSERT_TEXTE(b.estRenseigne(), "right.estRenseigne()");
  // A date with an unknown month or day counts as 1 January of its year, before the order of the
  // two is checked.
  const Date d1 = estLunaire() ? Date(annee_, 1, 1) : *this;
  const Date d2 = b.estLunaire() ? Date(b.annee_, 1, 1) : b;
  TR_ASSERT_TEXTE(d1 >= d2, "date1 >= date2");
  int annees = 0;
  int jours = 0;
  if (d1.annee_ == d2.annee_) {
    jours = nombreJours(d1.jour_, d1.mois_, d2.jour_, d2.mois_, d1.annee_);
  } else if (d1.mois_ > d2.mois_ || (d1.mois_ == d2.mois_ && d1.jour_ >= d2.jour_)) {
    annees = d1.annee_ - d2.annee_;
    jours = nombreJours(d1.jour_, d1.mois_, d2.jour_, d2.mois_, d1.annee_);
  } else {
    annees = d1.annee_ - d2.annee_ - 1;
    // The anniversary is not reached yet, so the days run over the year end, and the + 1 is the
    // step from 31 December to 1 January. From 1 November 2004 to 1 February 2006 is 1 year and 60
    // + 1 + 31 = 92 days.
    jours = nombreJours(31, 12, d2.jour_, d2.mois_, d2.annee_) + 1 + nombreJours(d1.jour_, d1.mois_, 1, 1, d1.annee_);
  }
  // Days beyond a month's length (a set but invalid date) can make a span
  // negative: such a count is held at 0 rather than wrapped.
  if (jours < 0) jours = 0;
  return Periode(Periode::Brut{}, static_cast<std::uint16_t>(annees), static_cast<std::uint16_t>(jours));
}

void Date::afficher(std::FILE* flux) const {
  std::fprintf(flux, "%02u/%02u/%04u", unsigned{jour_}, unsigned{mois_}, unsigned{annee_});
}

void Date::dump(unsigned short module) const {
  Trace::ecrire(module, "  date = %02u/%02u/%04u", unsigned{jour_}, unsigned{mois_}, unsigned{annee_});
}

std::unique_ptr<byte[]> Date::lireBytes(std::size_t& longueur) const {
  longueur = 0;
  if (!estRenseigne()) return nullptr;
  char texte[24];
  char* p = ecrireDecimal(texte, annee_, 4);
  p = ecrireDecimal(p, mois_, 2);
  p = ecrireDecimal(p, jour_, 2);
  std::memcpy(p, "0000", 4);
  const std::size_t n = static_cast<std::size_t>(p + 4 - texte);
  auto resultat = copierOctets(texte, n);
  // The length stays 0 when the copy gives no buffer, so a null result never comes with a size.
  if (resultat) longueur = n;
  return resultat;
}

bool estValideALaDate(const Date& dateDebut, const Date& dateFin, const Date& reference) {
  return reference >= dateDebut && (!dateFin.estRenseigne() || dateFin >= reference);
}

// ---- Periode

Periode::Periode(std::uint16_t nombreAnnees, std::uint16_t nombreJours) {
  // An age read from the referential ("J" units) may count more days than a
  // year: they carry into years as in the sum of two periods.
  std::uint32_t annees = nombreAnnees;
  std::uint32_t jours = nombreJours;
  // Exactly 365 days stay as days; 800 become 2 years and 70 days.
  while (jours > MAX_NOMBRE_JOURS) {
    ++annees;
    jours -= MAX_NOMBRE_JOURS;
  }
  // The years are counted in 32 bits so that a carry past 65535 is seen and capped instead of
  // wrapping to a small age.
  annees_ = static_cast<std::uint16_t>(annees > 0xFFFFu ? 0xFFFFu : annees);
  jours_ = static_cast<std::uint16_t>(jours);
}

Periode Periode::operator+(const Periode& b) const {
  unsigned annees = unsigned{annees_} + b.annees_;
  unsigned jours = unsigned{jours_} + b.jours_;
  // Two operands of at most 365 days add up to at most 730, so one carry is enough: 300 + 200
  // gives 1 year and 135 days.
  if (jours > MAX_NOMBRE_JOURS) {
    ++annees;
    jours -= MAX_NOMBRE_JOURS;
  }
  return Periode(Brut{}, static_cast<std::uint16_t>(annees), static_cast<std::uint16_t>(jours));
}

void Periode::afficher(std::FILE* flux) const {
  // A zero part is left out, and an empty period prints as "0J".
  if (annees_ == 0)
    std::fprintf(flux, "%dJ", int{jours_});
  else if (jours_ == 0)
    std::fprintf(flux, "%dA", int{annees_});
  else
    std::fprintf(flux, "%dA %dJ", int{annees_}, int{jours_});
}

void Periode::dump(unsigned short module) const {
  if (annees_ == 0)
    Trace::ecrire(module, "  période = %dJ", int{jours_});
  else if (jours_ == 0)
    Trace::ecrire(module, "  période = %dA", int{annees_});
  else
    Trace::ecrire(module, "  période = %dA %dJ", int{annees_}, int{jours_});
}

// Unlike a date, an unset period still gives bytes, "0A0J".
std::unique_ptr<byte[]> Periode::lireBytes(std::size_t& longueur) const {
  char texte[24];
  std::snprintf(texte, sizeof texte, "%huA%huJ", annees_, jours_);
  const std::size_t n = std::strlen(texte);
  auto resultat = copierOctets(texte, n);
  longueur = resultat ? n : 0;
  return resultat;
}

}  // namespace tarifref
