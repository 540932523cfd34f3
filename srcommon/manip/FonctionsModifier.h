#pragma once
// The modify and cancel services of VKD_ModifierDonnee and
// VKD_AnnulerModification: each reads its input, makes its checks and calls
// one operation of the write access, which records the change in the
// modification tables that a save writes. Neither makes an output.
#include <cstdint>

#include "../ctrl_in/Interface.h"
#include "Fonctions.h"

namespace tarifref {

class ModificationDonnees;

inline constexpr Statut CR_DATE_EFFET_ACTE = 0xD004;          // effect date outside the act's life
inline constexpr Statut CR_CAISSE_NON_DOM = 0xD006;           // fund code not an overseas one
inline constexpr Statut CR_REGROUPEMENT_INEXISTANT = 0xD007;  // new grouping code unknown at the date
inline constexpr Statut CR_REGROUPEMENT_EXISTANT = 0xD008;    // grouping code to add already known
inline constexpr Statut CR_REGROUPEMENT_NATURE = 0xD009;      // grouping code to add is a nature of service

// The overseas funds: the majoration zone of a phase and the position of
// the co-payment exemption threshold.
struct CaisseDOM {
  const char* caisse;
  std::uint16_t zoneMajoration;
  std::uint16_t positionSeuil;
};
inline constexpr CaisseDOM CAISSES_DOM[] = {{"971", 1, 2}, {"972", 2, 2}, {"973", 3, 4}, {"974", 4, 3}};

// The majoration zone of a fund: 0 or 0xD006 with an error line.
[[nodiscard]] Statut zoneMajorationDOM(const Code& caisse, std::uint16_t& zone);
// The threshold position of a fund: 1 for any other than the four.
std::uint16_t positionSeuilDOM(const Code& caisse);

class FonctionsModifier : public Fonctions {
 public:
  FonctionsModifier(const Date& dateEffet, Zone* zin, const SuperGroupe* superGroupe, ModificationDonnees* acces);

  // Runs the operation bound to the service's number (their rows are in
  // FonctionsModifier.cpp); 0xDFFF for a number without operation.
  [[nodiscard]] Statut executer(Interface::Identifiant numero);

 private:
  Date dateEffet_;
  ModificationDonnees* acces_;
};

class FonctionsAnnuler : public Fonctions {
 public:
  // The zone is null for the services without input.
  FonctionsAnnuler(Zone* zin, const SuperGroupe* superGroupe, ModificationDonnees* acces);

  // Runs the operation bound to the service's number (their rows are in
  // FonctionsModifier.cpp); 0xDFFF for a number without operation.
  [[nodiscard]] Statut executer(Interface::Identifiant numero);

 private:
  ModificationDonnees* acces_;
};

}  // namespace tarifref
