#pragma once
// The service grammar of the loaded referential, built at start-up from the
// descriptor tables 049 to 053: the groups with their field descriptors, and
// the root super-groups (the services) in six sections by function code
// ('1' consult, '2' modify, '3' cancel, '4' control, '5' rule, '6' complete
// control), each sorted by name without case so that a service is found by
// halving. The program binds only the roots' numbers to operations.
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "../basics/Statuts.h"
#include "Grammaire.h"

namespace tarifref {

class LectureDonnees;

inline constexpr Statut CR_SERVICE_INCONNU = 0xD000;  // no such service (consult, modify, cancel)
inline constexpr Statut CR_REGLE_INCONNUE = 0xD100;   // no such service (control, rule, complete control)

class Interface {
 public:
  // The number of a root super-group, to which an operation is bound.
  using Identifiant = std::uint16_t;

  Interface() = default;
  virtual ~Interface();
  Interface(const Interface&) = delete;
  Interface& operator=(const Interface&) = delete;

  bool estInitialise() const { return initialise_; }
  // Builds the grammar through the descriptor queries; on failure nothing
  // stays built and the status is returned.
  [[nodiscard]] Statut initialiser(LectureDonnees* acces);
  // Drops the grammar; always 0 (no [[nodiscard]]: nothing to check).
  Statut liberer();

  // A service by name in its section: its root and number, or 0xD000 (0xD100
  // for control and rule).
  [[nodiscard]] Statut lireSuperGroupeConsulter(const char* nom, const SuperGroupe*& racine, Identifiant& numero) const;
  [[nodiscard]] Statut lireSuperGroupeModifier(const char* nom, const SuperGroupe*& racine, Identifiant& numero) const;
  [[nodiscard]] Statut lireSuperGroupeAnnuler(const char* nom, const SuperGroupe*& racine, Identifiant& numero) const;
  [[nodiscard]] Statut lireSuperGroupeControler(const char* nom, const SuperGroupe*& racine, Identifiant& numero) const;
  [[nodiscard]] Statut lireSuperGroupeRegle(const char* nom, const SuperGroupe*& racine, Identifiant& numero) const;
  // The root after the rule section; 0xD100 when the grammar has none.
  [[nodiscard]] Statut lireSuperGroupeControleComplet(const SuperGroupe*& racine) const;
  // Lower-bound halving between two positions (inclusive), names compared
  // without the case of A-Z: 0 or 0xD000.
  [[nodiscard]] Statut rechercher(const char* nom, std::uint16_t inf, std::uint16_t sup, std::uint16_t& position) const;

  std::uint16_t lireNombreGroupes() const { return static_cast<std::uint16_t>(groupes_.size()); }
  std::uint16_t lireNombreRacines() const { return static_cast<std::uint16_t>(racines_.size()); }

 private:
  enum Section : unsigned { CONSULTER = 0, MODIFIER, ANNULER, CONTROLER, REGLE, NOMBRE_SECTIONS };

  [[nodiscard]] Statut lireSection(Section section, const char* nom, const SuperGroupe*& racine, Identifiant& numero,
                                   unsigned short module, Statut nonTrouve) const;
  [[nodiscard]] Statut creerGroupes(LectureDonnees* acces);
  [[nodiscard]] Statut creerSuperGroupeRacine(LectureDonnees* acces, std::uint16_t position);
  [[nodiscard]] Statut ajouterFils(LectureDonnees* acces, SuperGroupe* pere, std::uint16_t positionPere,
                                   std::uint16_t fils, unsigned profondeur);
  [[nodiscard]] Statut ajouterTousLesFils(LectureDonnees* acces, SuperGroupe* pere, std::uint16_t positionPere,
                                          std::uint16_t nombre, unsigned profondeur);

  std::vector<std::unique_ptr<Groupe>> groupes_;
  std::vector<std::unique_ptr<SuperGroupe>> racines_;
  std::array<std::uint16_t, NOMBRE_SECTIONS> fins_{};
  bool initialise_ = false;
  // Rows of table 049 and nested super-groups made so far: bounds of a
  // grammar that names itself among its own children.
  std::uint16_t nombreLignesSuperGroupes_ = 0;
  std::size_t noeuds_ = 0;
};

}  // namespace tarifref
