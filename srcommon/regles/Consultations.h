#pragma once
// What the consultations share: the output built as a list of groups and
// sized from what is written, the input fields of the act services, and the
// groups of code and label lists.
#include <cstdint>
#include <memory>
#include <vector>

#include "../ctrl_in/Zone.h"
#include "../manip/Fonctions.h"
#include "../types/ListeCodes.h"

namespace tarifref {

class LectureDonnees;

inline constexpr std::uint16_t GROUPE_CODE = 3110;
inline constexpr std::uint16_t GROUPE_NOMBRE = 3111;
inline constexpr std::uint16_t GROUPE_TEXTE = 3112;
inline constexpr std::uint16_t GROUPE_DATE = 3113;
inline constexpr std::uint16_t GROUPE_COEFFICIENT = 3114;
inline constexpr std::uint16_t GROUPE_AGE = 3115;
inline constexpr std::uint16_t GROUPE_BOOLEEN = 3116;
inline constexpr std::uint16_t GROUPE_LIBELLE = 3118;
inline constexpr std::uint16_t GROUPE_TEXTES = 3119;

// The groups of an output; the values are the caller's and must live until
// the output is written. An output with no group is a zone with no data.
class Sortie {
 public:
  Sortie& groupe(std::uint16_t identifiant) {
    groupes_.push_back({identifiant, {}});
    return *this;
  }
  Sortie& champ(const TypeSimple& valeur) {
    groupes_.back().champs.push_back(&valeur);
    return *this;
  }
  // A value kept by the output itself.
  template <class T>
  Sortie& garder(T valeur) {
    auto v = std::make_shared<T>(std::move(valeur));
    gardes_.push_back(v);
    return champ(*v);
  }
  // Group 3130 when the modification date is set.
  Sortie& modification(const Date& date);
  // Group 3115: years and days.
  Sortie& age(const Periode& age);
  // The zone made to the exact size, then filled.
  void ecrire(Fonctions& f, Statut& cr, std::unique_ptr<Zone>& zout) const;

 private:
  struct Groupe {
    std::uint16_t identifiant;
    std::vector<const TypeSimple*> champs;
  };
  std::vector<Groupe> groupes_;
  std::vector<std::shared_ptr<void>> gardes_;
};

// Group 3118 per code with its label from code list n, both kept by the
// output; 0xD002 when a label is missing.
void ajouterLibelles(Statut& cr, LectureDonnees& acces, unsigned short liste, const ListeCodes& codes, Sortie& sortie);

}  // namespace tarifref
