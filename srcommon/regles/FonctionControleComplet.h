#pragma once
// The complete control of an invoice (VKD_ControleComplet): reads the
// invoice zone (practitioner, beneficiary, nature of insurance, service
// lines with their detail groups and the rule overrides the host asks for),
// runs the invoice's control, and writes the forcing code of each line
// (group 2000) and every rule error that is not overridden (group 3520)
// with the worst error level. Groups the grammar does not expect at a point
// are skipped.
#include <memory>

#include "../manip/Fonctions.h"
#include "Reglementation.h"
#include "Tarification.h"

namespace tarifref {

inline constexpr std::uint16_t GROUPE_FORCAGE = 2000;
inline constexpr std::uint16_t GROUPE_ERREUR = 3520;

class FonctionControleComplet : public Fonctions {
 public:
  // An invoice ends with its closing field: it holds at most 199 lines.
  static constexpr std::uint16_t MAX_LIGNES_FACTURE = 200;

  FonctionControleComplet(Zone* zin, const SuperGroupe* superGroupe, Reglementation* reglementation,
                          Tarification* tarification);

  // The output zone and the worst error level: 0 none, 1 only overridable
  // errors, 2 at least one error of level "N".
  Statut executer(std::unique_ptr<Zone>& zout, unsigned short& niveau);
  // One override: the line's service number repeated, then a rule reference.
  void extraireGroupe3530(Statut& cr, const Nombre& numero, std::uint16_t ligne);

 private:
  // A service line and its detail groups; null when the status is not 0.
  std::unique_ptr<LigneActe> lireLigne(Statut& cr, Facture& facture, std::uint16_t& identifiant);
  std::unique_ptr<LigneActe> lireFrais(Statut& cr, std::uint16_t& identifiant);
  void lireGroupes3530(Statut& cr, const Nombre& numero, std::uint16_t ligne, std::uint16_t& identifiant);
  bool estOutrepassee(const Erreur& erreur) const;
  // The parts of the control: the header and the insurance nature group,
  // the lines, then the output zone and its error level.
  void lireEntete(Statut& cr, Facture& facture, std::uint16_t& identifiant);
  void lireLignes(Statut& cr, Facture& facture, std::uint16_t& identifiant);
  void ecrireSortie(Statut& cr, const Facture& facture, const TypeListe<Erreur>& erreurs, std::unique_ptr<Zone>& zout,
                    unsigned short& niveau);

  Reglementation* reglementation_;
  Tarification* tarification_;
  ListeCodes reglesOutrepassees_;
  TypeListe<Nombre> prestationsOutrepassees_;
};

}  // namespace tarifref
