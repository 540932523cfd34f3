#pragma once
// Boolean, integer and real values of the referential.
#include <cstdint>

#include "../basics/Trace.h"
#include "TypeDonnee.h"

namespace tarifref {

class Montant;
class Coefficient;

class Booleen final : public TypeSimple {
 public:
  Booleen() = default;
  Booleen(bool valeur) : valeur_(valeur) {}  // NOLINT: implicit like the value
  explicit Booleen(char caractere);
  Booleen(const byte* champ, std::size_t longueur);

  static bool estValide(const byte* champ, std::size_t longueur);
  static bool estValide(char caractere) { return caractere == 'O' || caractere == 'N'; }

  bool lireValeur() const { return valeur_; }
  operator bool() const { return valeur_; }
  char lireCaractere() const { return valeur_ ? 'O' : 'N'; }
  bool operator==(const Booleen& autre) const { return valeur_ == autre.valeur_; }

  void afficher(std::FILE* flux) const override;
  void dump(unsigned short module) const override;
  bool estRenseigne() const override { return true; }
  std::unique_ptr<byte[]> lireBytes(std::size_t& longueur) const override;

 private:
  bool valeur_ = false;
};

class Nombre final : public TypeSimple {
 public:
  Nombre() = default;
  Nombre(std::int32_t valeur) : valeur_(valeur) {}  // NOLINT: implicit like the value
  Nombre(const byte* champ, std::size_t longueur);

  // 1 to 9 digits.
  static bool estValide(const byte* champ, std::size_t longueur);

  std::int32_t lireValeur() const { return valeur_; }
  operator std::int32_t() const { return valeur_; }
  bool operator==(const Nombre& autre) const { return valeur_ == autre.valeur_; }
  Montant operator*(const Montant& droite) const;

  void afficher(std::FILE* flux) const override;
  void dump(unsigned short module) const override;
  bool estRenseigne() const override { return valeur_ != 0; }
  // The value in decimal, no sign, no leading zero; the value must not be negative.
  std::unique_ptr<byte[]> lireBytes(std::size_t& longueur) const override;

 private:
  std::int32_t valeur_ = 0;
};

// A real value; all comparisons use the tolerance EPSILON.
class Flottant : public TypeSimple {
 public:
  static constexpr double EPSILON = 0.00001;

  // 1 to 9 digits.
  static bool estValide(const byte* champ, std::size_t longueur);

  double lireValeur() const { return valeur_; }

  using TypeSimple::lireBytes;
  // The value (0 or more) scaled by 10^decimales, floored, zero-filled on the
  // left to at least decimales + 1 digits. A negative value (an unchecked
  // amount of the referential) has no zone form: no bytes and an error line.
  std::unique_ptr<byte[]> lireBytes(std::size_t& longueur, std::size_t decimales) const;

  bool operator==(const Flottant& b) const;
  bool operator!=(const Flottant& b) const { return !(*this == b); }
  bool operator<(const Flottant& b) const;
  bool operator>=(const Flottant& b) const { return !(*this < b); }
  bool operator<=(const Flottant& b) const;
  bool operator>(const Flottant& b) const { return !(*this <= b); }

  // Nearest multiple of 10^-n; within EPSILON of the midpoint goes away from 0.
  void arrondir(int n = 2);
  // Toward zero.
  void tronquer(int n = 2);

  void afficher(std::FILE* flux) const override;
  void dump(unsigned short module) const override;
  bool estRenseigne() const override;

 protected:
  Flottant() = default;
  explicit Flottant(double valeur) : valeur_(valeur) {}
  Flottant(const byte* champ, std::size_t longueur, std::size_t decimales);
  Flottant(const Flottant&) = default;
  Flottant& operator=(const Flottant&) = default;
  ~Flottant() = default;

  double valeur_ = 0.0;
};

class Montant final : public Flottant {
 public:
  static constexpr std::size_t DECIMALES = 2;

  Montant() = default;
  Montant(double valeur) : Flottant(valeur) {}  // NOLINT: implicit like the value
  Montant(const byte* champ, std::size_t longueur) : Flottant(champ, longueur, DECIMALES) {}

  Montant operator+(const Montant& b) const { return Montant(valeur_ + b.valeur_); }
  Montant operator-(const Montant& b) const { return Montant(valeur_ - b.valeur_); }
  Montant operator-() const { return Montant(-valeur_); }
  Montant operator*(const Nombre& b) const { return Montant(valeur_ * b.lireValeur()); }
  Montant operator*(const Coefficient& b) const;
  // The divisor must be set (non-zero).
  Montant operator/(const Nombre& b) const;

  using Flottant::lireBytes;
  std::unique_ptr<byte[]> lireBytes(std::size_t& longueur) const override { return lireBytes(longueur, DECIMALES); }
  void afficher(std::FILE* flux) const override;
  void dump(unsigned short module) const override;
};

// A factor, never negative.
class Coefficient final : public Flottant {
 public:
  static constexpr std::size_t DECIMALES = 3;

  Coefficient() = default;
  Coefficient(double valeur);  // NOLINT: implicit like the value; asserts >= 0
  // A coefficient from a value taken from the referential's data, which
  // nothing checked: 0, or 0xDFFE with an error line on the module when the
  // value is negative (the target is then left as it was).
  [[nodiscard]] static Statut depuisDonnee(double valeur, Coefficient& resultat,
                                           unsigned short module = TR_CONSULTATION);
  Coefficient(const byte* champ, std::size_t longueur, std::size_t decimales = DECIMALES)
      : Flottant(champ, longueur, decimales) {}

  Coefficient operator+(const Coefficient& b) const { return Coefficient(valeur_ + b.valeur_); }
  // The left operand must be at least the right one (compared exactly).
  Coefficient operator-(const Coefficient& b) const;
  Montant operator*(const Montant& b) const { return Montant(valeur_ * b.lireValeur()); }

  using Flottant::lireBytes;
  std::unique_ptr<byte[]> lireBytes(std::size_t& longueur) const override { return lireBytes(longueur, DECIMALES); }
  void dump(unsigned short module) const override;
};

}  // namespace tarifref
