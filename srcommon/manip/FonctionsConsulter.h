#pragma once
// The consult services of VKD_ConsulterDonnee: each reads its input in
// grammar order, checks the reference date against the act's life where it
// consults an act, asks the read queries and builds the output zone.
#include <memory>

#include "../ctrl_in/Interface.h"
#include "Fonctions.h"

namespace tarifref {

class LectureDonnees;

// Output groups of the consultations.
inline constexpr std::uint16_t GROUPE_MONTANT = 3117;
inline constexpr std::uint16_t GROUPE_DATE_MODIFICATION = 3130;

class FonctionsConsulter : public Fonctions {
 public:
  // The input zone is null for a service without input.
  FonctionsConsulter(const Date& dateReference, Zone* zin, const SuperGroupe* superGroupe, LectureDonnees* acces);

  // Runs the operation bound to the service's number; 0xDFFF for a number
  // without operation. The output zone is set on success.
  Statut executer(Interface::Identifiant numero, std::unique_ptr<Zone>& zout);

  // Unit price of an act, activity and phase, with the date of the user
  // modification that applies.
  Statut CCAM_37(std::unique_ptr<Zone>& zout);

  // The reference date within the act's life (both bounds inclusive): 0xD003 otherwise.
  void controlerDateReference(Statut& cr, const Code& acte);

 private:
  Date dateReference_;
  LectureDonnees* acces_;
};

}  // namespace tarifref
