#include "FonctionsControler.h"

#include "../basics/Assertion.h"
#include "../basics/Trace.h"
#include "Operations.h"

namespace tarifref {

FonctionsControler::FonctionsControler(const Date& dateReference, Zone* zin, const SuperGroupe* superGroupe,
                                       ControlesReglementation* reglementation)
    : Fonctions(zin, superGroupe), dateReference_(dateReference), reglementation_(reglementation) {
  TR_ASSERT_TEXTE(reglementation != nullptr, "reglementation != __null");
  TR_ASSERT_TEXTE(zin != nullptr, "zin != __null");
}

Statut FonctionsControler::executer(Interface::Identifiant numero, Booleen& reponse) {
  using Operation = Statut (FonctionsControler::*)(Booleen&);
  static constexpr OperationLiee<Operation> OPERATIONS[] = {
      {61, &FonctionsControler::C_Age_1},     {62, &FonctionsControler::C_Age_2},
      {63, &FonctionsControler::C_Assurance}, {64, &FonctionsControler::C_Ccam},
      {65, &FonctionsControler::C_Executant}, {66, &FonctionsControler::C_Radio},
  };
  if (const auto* o = trouverOperation(OPERATIONS, numero)) return (this->*(o->operation))(reponse);
  Trace::erreur(TR_REGLES, "Identifiant (%d) non prévu dans les fonctions de controle", int{numero});
  return CR_SANS_OPERATION;
}

Statut FonctionsControler::C_Age_1(Booleen& reponse) {
  BlocOperation bloc(TR_REGLES, "FonctionsControler::C_Age_1");
  Statut& cr = bloc.cr;
  const auto naissance = extraireDateNaissance(cr);
  const auto modificateur = extraireCode(cr);
  verifierFinDonnees(cr);
  if (cr == CR_OK) cr = reglementation_->appliquerCAge1(*naissance, *modificateur, dateReference_, reponse);
  return cr;
}

Statut FonctionsControler::C_Age_2(Booleen& reponse) {
  BlocOperation bloc(TR_REGLES, "FonctionsControler::C_Age_2");
  Statut& cr = bloc.cr;
  const auto naissance = extraireDateNaissance(cr);
  const auto acte = extraireCode(cr);
  const auto activite = extraireCode(cr);
  const auto phase = extrairePhase(cr);
  verifierFinDonnees(cr);
  if (cr == CR_OK)
    cr = reglementation_->appliquerCAge2(*naissance, *acte, *activite, *phase, dateReference_, reponse);
  return cr;
}

Statut FonctionsControler::C_Assurance(Booleen& reponse) {
  BlocOperation bloc(TR_REGLES, "FonctionsControler::C_Assurance");
  Statut& cr = bloc.cr;
  const auto nature = extraireCode(cr);
  const auto acte = extraireCode(cr);
  verifierFinDonnees(cr);
  if (cr == CR_OK) cr = reglementation_->appliquerCAssurance(*nature, *acte, dateReference_, reponse);
  return cr;
}

Statut FonctionsControler::C_Ccam(Booleen& reponse) {
  BlocOperation bloc(TR_REGLES, "FonctionsControler::C_Ccam");
  Statut& cr = bloc.cr;
  const auto specialite = extraireCode(cr);
  const auto nature = extraireCode(cr);
  verifierFinDonnees(cr);
  if (cr == CR_OK) cr = reglementation_->appliquerCCcam(*specialite, *nature, dateReference_, reponse);
  return cr;
}

Statut FonctionsControler::C_Executant(Booleen& reponse) {
  BlocOperation bloc(TR_REGLES, "FonctionsControler::C_Executant");
  Statut& cr = bloc.cr;
  const auto specialite = extraireCode(cr);
  const auto acte = extraireCode(cr);
  const auto activite = extraireCode(cr);
  verifierFinDonnees(cr);
  if (cr == CR_OK) cr = reglementation_->appliquerCExecutant(*specialite, *acte, *activite, dateReference_, reponse);
  return cr;
}

Statut FonctionsControler::C_Radio(Booleen& reponse) {
  BlocOperation bloc(TR_REGLES, "FonctionsControler::C_Radio");
  Statut& cr = bloc.cr;
  const auto agrement = extraireCode(cr);
  const auto acte = extraireCode(cr);
  const auto activite = extraireCode(cr);
  verifierFinDonnees(cr);
  if (cr == CR_OK) cr = reglementation_->appliquerCRadio(*agrement, *acte, *activite, dateReference_, reponse);
  return cr;
}

}  // namespace tarifref
