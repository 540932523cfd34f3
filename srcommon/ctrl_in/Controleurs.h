#pragma once
// What the host gives the library, checked: the plain arguments of the VKD_
// functions (ControleurParametres) and an input zone read field by field
// against one service of the grammar (ControleurZone, walking the
// super-groups with ControleurSuperGroupe). Every fault of an input is
// located: 0x9000 + the field's ordinal in the zone, 0xA000 + the group's
// ordinal (a group not expected there, or 0xA000 + ordinal + 1 for data left
// over), 0xA800 + the group's ordinal (field count), 0xB000 + a group
// identifier (too many occurrences, or a required group missing), each kept
// in its family by korva::position.
#include <cstdint>
#include <memory>

#include "../basics/Statuts.h"
#include "../types/Date.h"
#include "Grammaire.h"
#include "Zone.h"

namespace tarifref {

inline constexpr Statut CR_POINTEUR_SORTIE = 0xF800;  // null output pointer
inline constexpr Statut CR_ZONE_ENTREE = 0xF803;      // null input buffer or size 0

class ControleurParametres {
 public:
  ControleurParametres() = delete;

  // The input buffer wrapped without copying: 0, 0xF803 or 0xDFFC.
  [[nodiscard]] static Statut verifierZoneIn(const void* buffer, std::uint32_t taille, std::unique_ptr<Zone>& zone);
  // Both output pointers set (then null and 0): 0 or 0xF800.
  [[nodiscard]] static Statut verifierZoneOut(void** zone, std::uint32_t* taille);
  // A string (non-empty when asked): 0 or 0xF802.
  [[nodiscard]] static Statut verifierChaine(const char* chaine, bool nonVide);
  // A date text the Date accepts over its whole length: 0 or 0xF802.
  [[nodiscard]] static Statut verifierDate(const char* chaine, std::unique_ptr<Date>& date);
  // 'O' or 'N': 0 or 0xF802.
  [[nodiscard]] static Statut verifierBooleen(unsigned char caractere, bool& valeur);
  // A null pointer: 0xF802 for an input, 0xF800 for an output.
  [[nodiscard]] static Statut verifierPointeur(const void* pointeur, bool entree);
};

// The walk through the children of one super-group.
class ControleurSuperGroupe {
 public:
  explicit ControleurSuperGroupe(const SuperGroupe* superGroupe);
  ControleurSuperGroupe(const ControleurSuperGroupe& autre);
  ControleurSuperGroupe& operator=(const ControleurSuperGroupe& autre);
  virtual ~ControleurSuperGroupe() = default;

  // The descriptor of a zone group with that identifier at this point of the
  // walk (null when none fits here), or 0xB000 + an identifier.
  [[nodiscard]] Statut rechercherGroupe(std::uint16_t identifiant, const Groupe*& groupe, bool exhaustif);

 private:
  const SuperGroupe* superGroupe_;
  std::unique_ptr<ControleurSuperGroupe> controleurFils_;
  std::uint16_t positionFils_ = 0;
  std::uint16_t occurrences_ = 0;
};

class ControleurZone {
 public:
  // Exhaustive: a group the grammar does not expect is an error; otherwise
  // it is skipped.
  ControleurZone(Zone* zone, const SuperGroupe* superGroupe, bool exhaustif = true);
  virtual ~ControleurZone() = default;

  // The identifier of the group the next field belongs to.
  [[nodiscard]] Statut positionnerGroupeSuivant(std::uint16_t& identifiant);
  // The next field, checked against its descriptor.
  [[nodiscard]] Statut extraireChamp(std::uint16_t& identifiant, std::uint16_t& rang, const byte*& donnees,
                                     std::size_t& taille);
  // The next field as a value of its descriptor's type (the caller's).
  [[nodiscard]] Statut extraireChamp(std::uint16_t& identifiant, std::uint16_t& rang, ValeurChamp& valeur);
  // Nothing may follow the last field read.
  [[nodiscard]] Statut verifierFinDonnees() const;
  [[nodiscard]] Statut rechercherGroupe(const Groupe*& groupe);
  [[nodiscard]] Statut rechercherChamp(const Champ*& champ);
  void modifierExhaustif(bool exhaustif) { exhaustif_ = exhaustif; }
  bool lireExhaustif() const { return exhaustif_; }
  const Zone& lireZone() const { return *zone_; }

 private:
  [[nodiscard]] Statut lireChampSuivant(std::uint16_t& identifiant, std::uint16_t& rang, const byte*& donnees,
                                        std::size_t& taille, const Champ*& champ);

  Zone* zone_;
  std::unique_ptr<ControleurSuperGroupe> controleur_;
  bool exhaustif_;
  const Groupe* groupeCourant_ = nullptr;
  std::uint16_t champSuivant_ = 0;
};

}  // namespace tarifref
