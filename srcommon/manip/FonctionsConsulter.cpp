#include "FonctionsConsulter.h"

#include "../basics/Assertion.h"
#include "../basics/Trace.h"
#include "../referent/LectureDonnees.h"
#include "Operations.h"

namespace tarifref {

FonctionsConsulter::FonctionsConsulter(const Date& dateReference, Zone* zin, const SuperGroupe* superGroupe,
                                       LectureDonnees* acces)
    : Fonctions(zin, superGroupe), dateReference_(dateReference), acces_(acces) {
  TR_ASSERT_TEXTE(acces != nullptr, "acces != __null");
}

Statut FonctionsConsulter::executer(Interface::Identifiant numero, std::unique_ptr<Zone>& zout) {
  using Operation = Statut (FonctionsConsulter::*)(std::unique_ptr<Zone>&);
  static constexpr OperationLiee<Operation> OPERATIONS[] = {
      {17, &FonctionsConsulter::CCAM_37},
  };
  if (const auto* o = trouverOperation(OPERATIONS, numero)) return (this->*(o->operation))(zout);
  Trace::erreur(TR_CONSULTATION, "Identifiant (%d) non prévu dans les fonctions de consultation", int{numero});
  return CR_SANS_OPERATION;
}

void FonctionsConsulter::controlerDateReference(Statut& cr, const Code& acte) {
  if (cr != CR_OK) return;
  Date creation;
  cr = acces_->rechercherDateCreation(acte, creation);
  if (cr == CR_OK && dateReference_ < creation) {
    Trace::erreur(TR_CONSULTATION, "Date de référence antérieure à la date de création de l'acte");
    cr = CR_AUCUN_HISTORIQUE;
  }
  Date fin;
  if (cr == CR_OK) cr = acces_->rechercherDateFin(acte, fin);
  if (cr == CR_OK && fin.estRenseigne() && fin < dateReference_) {
    Trace::erreur(TR_CONSULTATION, "Date de référence postérieure à la date de fin de l'acte");
    cr = CR_AUCUN_HISTORIQUE;
  }
}

Statut FonctionsConsulter::CCAM_37(std::unique_ptr<Zone>& zout) {
  BlocOperation bloc(TR_CONSULTATION, "FonctionsConsulter::CCAM_37");
  Statut& cr = bloc.cr;
  const auto acte = extraireCode(cr);
  const auto activite = extraireCode(cr);
  const auto phase = extrairePhase(cr);
  verifierFinDonnees(cr);
  if (cr == CR_OK) controlerDateReference(cr, *acte);
  Montant prix(0.0);
  Date modification;
  if (cr == CR_OK) cr = acces_->rechercherPrixUnitaire(*acte, *activite, *phase, dateReference_, prix);
  if (cr == CR_OK)
    cr = acces_->rechercherDateModificationPrixUnitaire(*acte, *activite, *phase, dateReference_, modification);
  if (cr == CR_OK) {
    std::size_t taille = Zone::calculerTailleGroupe({longueurZone(prix)});
    if (modification.estRenseigne()) taille += Zone::calculerTailleGroupe({longueurZone(modification)});
    zout = allouerZoneOut(cr, taille);
  }
  ajouterGroupe(cr, zout.get(), GROUPE_MONTANT);
  ajouterChamp(cr, zout.get(), prix);
  if (modification.estRenseigne()) {
    ajouterGroupe(cr, zout.get(), GROUPE_DATE_MODIFICATION);
    ajouterChamp(cr, zout.get(), modification);
  }
  return cr;
}

}  // namespace tarifref
