#pragma once
// Calendar dates and periods (whole years plus remaining days) of the referential.
#include <compare>
#include <cstdint>

#include "TypeDonnee.h"

namespace tarifref {

class Periode;

class Date final : public TypeSimple {
 public:
  Date() = default;
  Date(std::uint16_t annee, std::uint8_t mois, std::uint8_t jour) : annee_(annee), mois_(mois), jour_(jour) {}
  // Zone form: 8 digits YYYYMMDD, or 12 whose last 4 are "0000"; anything
  // else gives the empty date. The day and month are not checked here.
  explicit Date(const char* valeur);
  Date(const byte* champ, std::size_t longueur);

  static bool estValide(const byte* champ, std::size_t longueur);
  static bool estValide(const char* valeur);
  // Month 1 to 12, day 1 to the month's length.
  bool estValide() const;
  // Year, month and day all non-zero.
  bool estRenseigne() const override { return annee_ != 0 && mois_ != 0 && jour_ != 0; }
  // Unknown month or day of a birth date: month above 12 or day 32 or more.
  bool estLunaire() const { return mois_ > 12 || jour_ >= 32; }

  std::uint16_t lireAnnee() const { return annee_; }
  std::uint8_t lireMois() const { return mois_; }
  std::uint8_t lireJour() const { return jour_; }
  void lireValeur(std::uint16_t& annee, std::uint8_t& mois, std::uint8_t& jour) const {
    annee = annee_;
    mois = mois_;
    jour = jour_;
  }
  // "DD/MM/YYYY" in one buffer shared by every date, overwritten by the next call.
  const char* lireValeur() const;

  bool operator==(const Date& b) const { return annee_ == b.annee_ && mois_ == b.mois_ && jour_ == b.jour_; }
  std::strong_ordering operator<=>(const Date& b) const {
    if (annee_ != b.annee_) return annee_ <=> b.annee_;
    if (mois_ != b.mois_) return mois_ <=> b.mois_;
    return jour_ <=> b.jour_;
  }

  // The date n days earlier (the date must be set); the empty date when the
  // count goes below year 1.
  Date operator-(std::uint16_t n) const;
  // The period from b to this date; both set, b not later.
  Periode operator-(const Date& b) const;

  static bool estAnneeBissextile(std::uint16_t annee);
  static std::uint8_t nombreJoursParMois(std::uint8_t mois, std::uint16_t annee);
  // Days from (jour2, mois2) to the later (jour1, mois1) of one year.
  static int nombreJours(std::uint8_t jour1, std::uint8_t mois1, std::uint8_t jour2, std::uint8_t mois2,
                         std::uint16_t annee);

  void afficher(std::FILE* flux) const override;
  void dump(unsigned short module) const override;
  // 12 bytes "YYYYMMDD0000" for a set date; no bytes otherwise.
  std::unique_ptr<byte[]> lireBytes(std::size_t& longueur) const override;

 private:
  std::uint16_t annee_ = 0;
  std::uint8_t mois_ = 0;
  std::uint8_t jour_ = 0;
};

// A dated row is valid at a reference date when the date is not before its
// start and its end is not set (year, month or day 0) or not before the date.
bool estValideALaDate(const Date& dateDebut, const Date& dateFin, const Date& reference);

class Periode final : public TypeSimple {
 public:
  static constexpr std::uint16_t MAX_NOMBRE_JOURS = 365;

  Periode() = default;
  // Days above 365 carry into years, 365 at a time (0 years 400 days is
  // 1 year 35 days).
  Periode(std::uint16_t nombreAnnees, std::uint16_t nombreJours);

  std::uint16_t lireNombreAnnees() const { return annees_; }
  std::uint16_t lireNombreJours() const { return jours_; }
  void lireValeur(std::uint16_t& annees, std::uint16_t& jours) const {
    annees = annees_;
    jours = jours_;
  }
  bool estRenseigne() const override { return annees_ != 0 || jours_ != 0; }

  bool operator==(const Periode& b) const { return annees_ == b.annees_ && jours_ == b.jours_; }
  std::strong_ordering operator<=>(const Periode& b) const {
    if (annees_ != b.annees_) return annees_ <=> b.annees_;
    return jours_ <=> b.jours_;
  }
  // Days above 365 carry into one more year.
  Periode operator+(const Periode& b) const;

  void afficher(std::FILE* flux) const override;
  void dump(unsigned short module) const override;
  // "%huA%huJ", for example 2A15J.
  std::unique_ptr<byte[]> lireBytes(std::size_t& longueur) const override;

 private:
  friend class Date;
  struct Brut {};
  Periode(Brut, std::uint16_t annees, std::uint16_t jours) : annees_(annees), jours_(jours) {}

  std::uint16_t annees_ = 0;
  std::uint16_t jours_ = 0;
};

}  // namespace tarifref
