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
Statut zoneMajorationDOM(const Code& caisse, std::uint16_t& zone);
// The threshold position of a fund: 1 for any other than the four.
std::uint16_t positionSeuilDOM(const Code& caisse);

class FonctionsModifier : public Fonctions {
 public:
  FonctionsModifier(const Date& dateEffet, Zone* zin, const SuperGroupe* superGroupe, ModificationDonnees* acces);

  Statut executer(Interface::Identifiant numero);

  Statut CCAM_37();
  Statut CCAM_39();
  Statut CCAM_42();
  Statut CCAM_47a();
  Statut TB02_1();
  Statut TB07_1();
  Statut TB11_1();
  Statut TB11_2();
  Statut TB12_1();
  Statut TB12_2();
  Statut TB13_1();

  // The effect date within the act's life, both bounds inclusive (0xD004).
  Statut controlerDateEffet(const Code& acte, const Date& dateEffet);

 private:
  Statut modifierPhase(const char* nom, bool supplement);

  Date dateEffet_;
  ModificationDonnees* acces_;
};

class FonctionsAnnuler : public Fonctions {
 public:
  // The zone is null for the services without input.
  FonctionsAnnuler(Zone* zin, const SuperGroupe* superGroupe, ModificationDonnees* acces);

  Statut executer(Interface::Identifiant numero);

  Statut CCAM_37();
  Statut CCAM_39();
  Statut CCAM_42();
  Statut CCAM_47a();
  Statut TB02_1();
  Statut TB07_1();
  Statut TB11();
  Statut TB13_1();
  Statut TB12();

 private:
  Statut annulerPhase(const char* nom, bool supplement);

  ModificationDonnees* acces_;
};

}  // namespace tarifref
