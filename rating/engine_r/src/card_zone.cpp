// Decoding of the card's complementary zone: six-bit values, CRC, symbols and
// the token grammar that gives the contract lines.
#include "card_zone.h"

#include <span>

#include <korva/crc16.h>

namespace trqr {
namespace {

constexpr size_t kCaracteres = 115;
constexpr size_t kSymboles = 168;

// The 115 six-bit values; positions past the text are 0. False for a
// character outside 0x20-0x5F.
bool valeurs(std::string_view texte, std::array<uint8_t, kCaracteres>& x) {
  x.fill(0);
  if (texte.size() > kCaracteres) return false;
  for (size_t i = 0; i < texte.size(); ++i) {
    const auto c = static_cast<unsigned char>(texte[i]);
    if (c < 0x20 || c > 0x5F) return false;
    x[i] = static_cast<uint8_t>(c - 0x20);
  }
  return true;
}

// The 84 data bytes and the 85th (two high bits of x113).
std::array<uint8_t, 85> octets(const std::array<uint8_t, kCaracteres>& x) {
  std::array<uint8_t, 85> b{};
  for (size_t k = 0; k < 28; ++k) {
    const uint8_t* v = &x[4 * k];
    b[3 * k] = static_cast<uint8_t>(v[0] << 2 | v[1] >> 4);
    b[3 * k + 1] = static_cast<uint8_t>((v[1] << 4 | v[2] >> 2) & 0xFF);
    b[3 * k + 2] = static_cast<uint8_t>((v[2] << 6 | v[3]) & 0xFF);
  }
  b[84] = static_cast<uint8_t>(x[112] & 0x30) << 2;
  return b;
}

// The token grammar over the symbols.
class Analyseur {
 public:
  explicit Analyseur(const std::string& s) : s_(s) { avancer(); }

  ResultatZone analyser(std::vector<LigneContrat>& lignes) {
    if (token_ == "D") {
      courante_ = LigneContrat{"    ", 0, {}, 0, {}};
      avancer();
      if (!formule(courante_.formule) || !arguments()) return ResultatZone::syntaxe;
      ouverte_ = true;
      if (!garanties()) return ResultatZone::syntaxe;
    } else if (token_ == "A") {
      if (!garanties() || lignes_.empty()) return ResultatZone::syntaxe;
    } else {
      return ResultatZone::syntaxe;
    }
    if (token_ != "E") return ResultatZone::syntaxe;
    const size_t consommes = position_ + 1;  // symbols up to and including 'E'
    if (consommes < kSymboles && s_[consommes] != '0') return ResultatZone::syntaxe;
    for (size_t i = 0; i < lignes_.size(); ++i)
      for (size_t j = i + 1; j < lignes_.size(); ++j)
        if (lignes_[i].classe == lignes_[j].classe) return ResultatZone::doublon;
    lignes = std::move(lignes_);
    return ResultatZone::ok;
  }

 private:
  static bool lettre(char c) { return c >= 'A' && c <= 'E'; }

  // The token at the position: one letter A-E, or the run of other symbols
  // up to the next such letter or the end.
  void avancer() {
    position_ += token_.size();
    size_t fin = position_;
    if (fin < s_.size() && lettre(s_[fin])) {
      ++fin;
    } else {
      while (fin < s_.size() && !lettre(s_[fin])) ++fin;
    }
    token_ = s_.substr(position_, fin - position_);
  }

  bool nombre(size_t min, size_t max) const {
    if (token_.size() < min || token_.size() > max) return false;
    for (char c : token_)
      if (c < '0' || c > '9') return false;
    return true;
  }

  static std::string complete(const std::string& t, size_t largeur) {
    return t.size() >= largeur ? t : std::string(largeur - t.size(), '0') + t;
  }

  bool formule(std::string& numero) {
    if (!nombre(1, 3)) return false;
    numero = complete(token_, 3);
    avancer();
    return true;
  }

  // Zero or more 'C' parameter; a ninth parameter makes the zone wrong.
  bool arguments() {
    while (token_ == "C") {
      avancer();
      if (!nombre(2, 6) || courante_.nb_parametres >= 8) return false;
      courante_.parametres[courante_.nb_parametres++] = std::stoi(token_);
      avancer();
    }
    return true;
  }

  void fermer() {
    if (ouverte_) lignes_.push_back(courante_);
    ouverte_ = false;
  }

  bool garanties() {
    while (token_ == "A") {
      fermer();
      avancer();
      if (!nombre(1, 4)) return false;
      courante_ = LigneContrat{complete(token_, 4), 0, {}, 0, {}};
      ouverte_ = true;
      avancer();
      if (token_ == "B") {
        avancer();
        if (!formule(courante_.formule) || !arguments()) return false;
      } else if (token_ == "C") {
        avancer();
        if (token_.size() != 1 || (token_[0] != '1' && token_[0] != '2' && token_[0] != '3' && token_[0] != '5'))
          return false;
        courante_.code = static_cast<uint16_t>(token_[0] - '0');
        avancer();
      } else {
        return false;
      }
    }
    fermer();
    return true;
  }

  const std::string& s_;
  size_t position_ = 0;
  std::string token_;
  bool ouverte_ = false;
  LigneContrat courante_;
  std::vector<LigneContrat> lignes_;
};

}  // namespace

bool symboles_zone(std::string_view texte, std::string& symboles) {
  std::array<uint8_t, kCaracteres> x;
  if (!valeurs(texte, x)) return false;
  static constexpr char hexa[] = "0123456789ABCDEF";
  symboles.clear();
  const auto donnees = octets(x);
  for (const uint8_t b : std::span(donnees).first(84)) {
    symboles += hexa[b >> 4];
    symboles += hexa[b & 15];
  }
  return true;
}

bool crc_zone_correct(std::string_view texte) {
  std::array<uint8_t, kCaracteres> x;
  if (!valeurs(texte, x)) return true;  // refused by the decoding
  const auto b = octets(x);
  const uint16_t stocke = static_cast<uint16_t>((x[112] & 0x0F) << 12 | x[113] << 6 | x[114]);
  return korva::crc16_file(b) == stocke;
}

ResultatZone decoder_zone(std::string_view texte, std::vector<LigneContrat>& lignes) {
  lignes.clear();
  std::string s;
  if (!symboles_zone(texte, s)) return ResultatZone::syntaxe;
  return Analyseur(s).analyser(lignes);
}

}  // namespace trqr
