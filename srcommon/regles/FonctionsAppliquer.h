#pragma once
// The rule services of VKD_AppliquerRegle: each applies one regulation or
// pricing rule to the acts of its input and returns one result group per
// act line. A line may name, in groups 3530, rules the host overrode for it:
// an override of a rule that disengages the service leaves the line out
// (group 3531 in place of its result).
#include <memory>

#include "../ctrl_in/Interface.h"
#include "../manip/Fonctions.h"
#include "Reglementation.h"
#include "Tarification.h"

namespace tarifref {

class LectureDonnees;
class LigneActe;

inline constexpr std::uint16_t GROUPE_REGLE_OUTREPASSEE = 3530;
inline constexpr std::uint16_t GROUPE_LIGNE_DEBRAYEE = 3531;

class FonctionsAppliquer : public Fonctions {
 public:
  // Lines of one rule service.
  static constexpr std::uint16_t MAX_LIGNES_REGLE = 200;

  FonctionsAppliquer(Zone* zin, const SuperGroupe* superGroupe, LectureDonnees* acces, Reglementation* reglementation,
                     Tarification* tarification);

  // Runs the service bound to the number; 0xDFFF for a number without one.
  // The output comes with 0 and with the warnings 0xD112 and 0xD115.
  [[nodiscard]] Statut executer(Interface::Identifiant numero, std::unique_ptr<Zone>& zout);

  [[nodiscard]] Statut C_Association(std::unique_ptr<Zone>& zout);
  [[nodiscard]] Statut C_Base(std::unique_ptr<Zone>& zout);
  [[nodiscard]] Statut C_Compatibilite(std::unique_ptr<Zone>& zout);
  [[nodiscard]] Statut C_Dent(std::unique_ptr<Zone>& zout);
  [[nodiscard]] Statut C_ExoActe(std::unique_ptr<Zone>& zout);
  [[nodiscard]] Statut C_ExoFacture(std::unique_ptr<Zone>& zout);
  [[nodiscard]] Statut C_ExoPrevention(std::unique_ptr<Zone>& zout);
  [[nodiscard]] Statut C_Pu(std::unique_ptr<Zone>& zout);

  // One group 3530 of the line (its service number must repeat the
  // line's): true when the rule it names disengages the service.
  bool extraireGroupe3530(Statut& cr, const Nombre& numero, std::uint16_t ligne);
  // Every group 3530 that follows a line; a disengaging one disengages it.
  void extraireGroupes3530(Statut& cr, LigneActe* ligne, std::uint16_t numeroLigne);

 private:
  // The rules whose override disengages the service.
  void rechercherDebrayage(Statut& cr, const char* service, ListeCodes& regles);
  // Reads the lines of a Pu, Base or Association service into the invoice.
  template <class LireLigne>
  void lireLignes(Statut& cr, Facture& facture, const char* groupe, LireLigne lire);
  bool resteDonnees() const;
  // Convention and fund of the practitioner, ahead of the lines.
  void lireEnTeteFacture(Statut& cr, Facture& facture);
  // Service number, date and act or prestation code of a line.
  template <class Ligne>
  void lireEnTete(Statut& cr, Ligne& ligne, Code& code);

  // The steps of C_ExoFacture.
  struct FactureExoneration;
  void lireLigneActeExo(Statut& cr, FactureExoneration& f, std::uint16_t& identifiant);
  void lireLigneAutreExo(Statut& cr, FactureExoneration& f, bool frais);
  void lireLignesExo(Statut& cr, FactureExoneration& f);
  // Groups the lines by date: true when a date group exempts the invoice.
  bool exonereeParSeance(Statut& cr, Facture& facture);
  void appliquerExoneration(Statut& cr, FactureExoneration& f);
  void ecrireExoFacture(Statut& cr, const Facture& facture, const Code& indicateur, bool exoneree,
                        std::unique_ptr<Zone>& zout);

  Reglementation* reglementation_;
  Tarification* tarification_;
  ListeCodes reglesDebrayage_;
  LectureDonnees* acces_;
};

}  // namespace tarifref
