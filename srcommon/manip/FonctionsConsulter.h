#pragma once
// The consult services of VKD_ConsulterDonnee: each reads its input in
// grammar order, checks the reference date against the act's life where it
// consults an act, asks the read queries and builds the output zone.
#include <memory>
#include <optional>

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
  [[nodiscard]] Statut executer(Interface::Identifiant numero, std::unique_ptr<Zone>& zout);

  // Unit price of an act, activity and phase, with the date of the user
  // modification that applies.
  [[nodiscard]] Statut CCAM_37(std::unique_ptr<Zone>& zout);
  // The other consultations on acts (regles/Consultations.cpp).
  [[nodiscard]] Statut CCAM_1(std::unique_ptr<Zone>& zout);
  [[nodiscard]] Statut CCAM_2(std::unique_ptr<Zone>& zout);
  [[nodiscard]] Statut CCAM_3(std::unique_ptr<Zone>& zout);
  [[nodiscard]] Statut CCAM_4a(std::unique_ptr<Zone>& zout);
  [[nodiscard]] Statut CCAM_5(std::unique_ptr<Zone>& zout);
  [[nodiscard]] Statut CCAM_6(std::unique_ptr<Zone>& zout);
  [[nodiscard]] Statut CCAM_7(std::unique_ptr<Zone>& zout);
  [[nodiscard]] Statut CCAM_8(std::unique_ptr<Zone>& zout);
  [[nodiscard]] Statut CCAM_9(std::unique_ptr<Zone>& zout);
  [[nodiscard]] Statut CCAM_9_1(std::unique_ptr<Zone>& zout);
  [[nodiscard]] Statut CCAM_10(std::unique_ptr<Zone>& zout);
  [[nodiscard]] Statut CCAM_11(std::unique_ptr<Zone>& zout);
  [[nodiscard]] Statut CCAM_12(std::unique_ptr<Zone>& zout);
  [[nodiscard]] Statut CCAM_13(std::unique_ptr<Zone>& zout);
  [[nodiscard]] Statut CCAM_14(std::unique_ptr<Zone>& zout);
  [[nodiscard]] Statut CCAM_15(std::unique_ptr<Zone>& zout);
  [[nodiscard]] Statut CCAM_16a(std::unique_ptr<Zone>& zout);
  [[nodiscard]] Statut CCAM_18(std::unique_ptr<Zone>& zout);
  [[nodiscard]] Statut CCAM_19(std::unique_ptr<Zone>& zout);
  [[nodiscard]] Statut CCAM_20(std::unique_ptr<Zone>& zout);
  [[nodiscard]] Statut CCAM_22(std::unique_ptr<Zone>& zout);
  [[nodiscard]] Statut CCAM_24(std::unique_ptr<Zone>& zout);
  [[nodiscard]] Statut CCAM_25(std::unique_ptr<Zone>& zout);
  [[nodiscard]] Statut CCAM_30_1(std::unique_ptr<Zone>& zout);
  [[nodiscard]] Statut CCAM_32a(std::unique_ptr<Zone>& zout);
  [[nodiscard]] Statut CCAM_39(std::unique_ptr<Zone>& zout);
  [[nodiscard]] Statut CCAM_40a(std::unique_ptr<Zone>& zout);
  [[nodiscard]] Statut CCAM_41(std::unique_ptr<Zone>& zout);
  [[nodiscard]] Statut CCAM_42(std::unique_ptr<Zone>& zout);
  [[nodiscard]] Statut CCAM_43a(std::unique_ptr<Zone>& zout);
  [[nodiscard]] Statut CCAM_44(std::unique_ptr<Zone>& zout);
  [[nodiscard]] Statut CCAM_45(std::unique_ptr<Zone>& zout);
  [[nodiscard]] Statut CCAM_46(std::unique_ptr<Zone>& zout);
  [[nodiscard]] Statut CCAM_47a(std::unique_ptr<Zone>& zout);

  // The consultation on the referential's tables bound to the number
  // (regles/ConsultationsTables.cpp); none when no row has that number.
  [[nodiscard]] std::optional<Statut> consulterTable(Interface::Identifiant numero, std::unique_ptr<Zone>& zout);

  // The reference date within the act's life (both bounds inclusive): 0xD003 otherwise.
  void controlerDateReference(Statut& cr, const Code& acte);

 private:
  Date dateReference_;
  LectureDonnees* acces_;
};

}  // namespace tarifref
