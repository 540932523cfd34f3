#include "FonctionsModifier.h"

#include <cstring>

#include "../basics/Assertion.h"
#include "../basics/Trace.h"
#include "../referent/ModificationDonnees.h"
#include "Operations.h"

namespace tarifref {

namespace {

const CaisseDOM* caisseDOM(const Code& caisse) {
  for (const auto& c : CAISSES_DOM)
    if (std::strcmp(caisse.lireValeur(), c.caisse) == 0) return &c;
  return nullptr;
}

}  // namespace

Statut zoneMajorationDOM(const Code& caisse, std::uint16_t& zone) {
  if (const CaisseDOM* c = caisseDOM(caisse)) {
    zone = c->zoneMajoration;
    return CR_OK;
  }
  Trace::erreur(TR_MODIFICATION, "Le numéro de caisse PS (%s) n'est pas un numéro de DOM.", caisse.lireValeur());
  return CR_CAISSE_NON_DOM;
}

std::uint16_t positionSeuilDOM(const Code& caisse) {
  const CaisseDOM* c = caisseDOM(caisse);
  return c != nullptr ? c->positionSeuil : 1;
}

// ---- FonctionsModifier

FonctionsModifier::FonctionsModifier(const Date& dateEffet, Zone* zin, const SuperGroupe* superGroupe,
                                     ModificationDonnees* acces)
    : Fonctions(zin, superGroupe), dateEffet_(dateEffet), acces_(acces) {
  TR_ASSERT_TEXTE(acces != nullptr, "acces != __null");
  TR_ASSERT_TEXTE(zin != nullptr, "zin != __null");
}

Statut FonctionsModifier::executer(Interface::Identifiant numero) {
  using Operation = Statut (FonctionsModifier::*)();
  static constexpr OperationLiee<Operation> OPERATIONS[] = {
      {51, &FonctionsModifier::CCAM_37}, {52, &FonctionsModifier::CCAM_39}, {53, &FonctionsModifier::CCAM_42},
      {54, &FonctionsModifier::CCAM_47a}, {55, &FonctionsModifier::TB02_1}, {56, &FonctionsModifier::TB07_1},
      {57, &FonctionsModifier::TB11_1},  {58, &FonctionsModifier::TB11_2}, {59, &FonctionsModifier::TB12_1},
      {60, &FonctionsModifier::TB12_2},  {96, &FonctionsModifier::TB13_1},
  };
  if (const auto* o = trouverOperation(OPERATIONS, numero)) return (this->*(o->operation))();
  Trace::erreur(TR_REGLES, "Identifiant (%d) non prévu dans les fonctions de modifications", int{numero});
  return CR_SANS_OPERATION;
}

Statut FonctionsModifier::controlerDateEffet(const Code& acte, const Date& dateEffet) {
  BlocOperation bloc(TR_MODIFICATION, "FonctionsModifier::controlerDateEffet");
  Statut& cr = bloc.cr;
  Date creation;
  cr = acces_->rechercherDateCreation(acte, creation);
  if (cr == CR_OK && dateEffet < creation) {
    Trace::erreur(TR_MODIFICATION, "date d'effet antérieure a la date de création de l'acte");
    cr = CR_DATE_EFFET_ACTE;
  }
  Date fin;
  if (cr == CR_OK) cr = acces_->rechercherDateFin(acte, fin);
  if (cr == CR_OK && fin.estRenseigne() && fin < dateEffet) {
    Trace::erreur(TR_MODIFICATION, "date d'effet postérieure a la date de fin de l'acte");
    cr = CR_DATE_EFFET_ACTE;
  }
  return cr;
}

Statut FonctionsModifier::modifierPhase(const char* nom, bool supplement) {
  BlocOperation bloc(TR_MODIFICATION, nom);
  Statut& cr = bloc.cr;
  const auto acte = extraireCode(cr);
  const auto activite = extraireCode(cr);
  const auto phase = extrairePhase(cr);
  const auto montant = extraireMontant(cr);
  verifierFinDonnees(cr);
  if (cr == CR_OK) cr = controlerDateEffet(*acte, dateEffet_);
  if (cr == CR_OK) {
    cr = supplement ? acces_->modifierSupplementCharges(*acte, *activite, *phase, dateEffet_, *montant, true, nullptr)
                    : acces_->modifierPrixUnitaire(*acte, *activite, *phase, dateEffet_, *montant, true, nullptr);
  }
  return cr;
}

Statut FonctionsModifier::CCAM_37() { return modifierPhase("FonctionsModifier::CCAM_37", false); }

Statut FonctionsModifier::CCAM_39() { return modifierPhase("FonctionsModifier::CCAM_39", true); }

Statut FonctionsModifier::CCAM_42() {
  BlocOperation bloc(TR_MODIFICATION, "FonctionsModifier::CCAM_42");
  Statut& cr = bloc.cr;
  const auto acte = extraireCode(cr);
  const auto activite = extraireCode(cr);
  const auto code = extraireCode(cr);
  verifierFinDonnees(cr);
  if (cr == CR_OK) cr = controlerDateEffet(*acte, dateEffet_);
  if (cr == CR_OK && !acces_->rechercherExistenceCodeRegroupement(*code, dateEffet_)) {
    Trace::erreur(TR_MODIFICATION, "code regroupement inexistant dans le référentiel");
    cr = CR_REGROUPEMENT_INEXISTANT;
  }
  if (cr == CR_OK) cr = acces_->modifierCodeRegroupement(*acte, *activite, dateEffet_, *code, true, nullptr);
  return cr;
}

Statut FonctionsModifier::CCAM_47a() {
  BlocOperation bloc(TR_MODIFICATION, "FonctionsModifier::CCAM_47a");
  Statut& cr = bloc.cr;
  const auto caisse = extraireCode(cr);
  const auto acte = extraireCode(cr);
  const auto activite = extraireCode(cr);
  const auto phase = extrairePhase(cr);
  const auto coefficient = extraireCoefficient(cr);
  verifierFinDonnees(cr);
  std::uint16_t zone = 0;
  if (cr == CR_OK) cr = zoneMajorationDOM(*caisse, zone);
  if (cr == CR_OK) cr = controlerDateEffet(*acte, dateEffet_);
  if (cr == CR_OK)
    cr = acces_->modifierMajorationDOM(*acte, *activite, *phase, dateEffet_, zone, *coefficient, true, nullptr);
  return cr;
}

Statut FonctionsModifier::TB02_1() {
  BlocOperation bloc(TR_MODIFICATION, "FonctionsModifier::TB02_1");
  Statut& cr = bloc.cr;
  const auto code = extraireCode(cr);
  const auto coefficient = extraireCoefficient(cr);
  verifierFinDonnees(cr);
  if (cr == CR_OK) cr = acces_->modifierCoefficientAssociationNonPrevue(*code, dateEffet_, *coefficient, true);
  return cr;
}

Statut FonctionsModifier::TB07_1() {
  BlocOperation bloc(TR_MODIFICATION, "FonctionsModifier::TB07_1");
  Statut& cr = bloc.cr;
  const auto caisse = extraireCode(cr);
  const auto seuil = extraireMontant(cr);
  verifierFinDonnees(cr);
  if (cr == CR_OK) cr = acces_->modifierSeuil(dateEffet_, positionSeuilDOM(*caisse), *seuil, true);
  return cr;
}

Statut FonctionsModifier::TB11_1() {
  BlocOperation bloc(TR_MODIFICATION, "FonctionsModifier::TB11_1");
  Statut& cr = bloc.cr;
  const auto modificateur = extraireCode(cr);
  const auto forfait = extraireMontant(cr);
  verifierFinDonnees(cr);
  if (cr == CR_OK) cr = acces_->modifierForfaitModificateur(*modificateur, dateEffet_, *forfait, true);
  return cr;
}

Statut FonctionsModifier::TB11_2() {
  BlocOperation bloc(TR_MODIFICATION, "FonctionsModifier::TB11_2");
  Statut& cr = bloc.cr;
  const auto modificateur = extraireCode(cr);
  const auto taux = extraireCoefficient(cr);
  verifierFinDonnees(cr);
  if (cr == CR_OK) cr = acces_->modifierTauxModificateur(*modificateur, dateEffet_, *taux, true);
  return cr;
}

Statut FonctionsModifier::TB12_1() {
  BlocOperation bloc(TR_MODIFICATION, "FonctionsModifier::TB12_1");
  Statut& cr = bloc.cr;
  const auto forfait = extraireMontant(cr);
  verifierFinDonnees(cr);
  if (cr == CR_OK) cr = acces_->modifierForfaitNonConventionnes(dateEffet_, *forfait, true);
  return cr;
}

Statut FonctionsModifier::TB12_2() {
  BlocOperation bloc(TR_MODIFICATION, "FonctionsModifier::TB12_2");
  Statut& cr = bloc.cr;
  const auto taux = extraireCoefficient(cr);
  verifierFinDonnees(cr);
  if (cr == CR_OK) cr = acces_->modifierTauxNonConventionnes(dateEffet_, *taux, true);
  return cr;
}

Statut FonctionsModifier::TB13_1() {
  BlocOperation bloc(TR_MODIFICATION, "FonctionsModifier::TB13_1");
  Statut& cr = bloc.cr;
  const auto code = extraireCode(cr);
  const auto libelle = extraireTexte(cr);
  verifierFinDonnees(cr);
  // Known at any date, even only in the past.
  if (cr == CR_OK && acces_->rechercherExistenceCodeRegroupement(*code, Date())) {
    Trace::erreur(TR_MODIFICATION, "le code regroupement existe déjà dans la table Codes Regroupement");
    cr = CR_REGROUPEMENT_EXISTANT;
  }
  if (cr == CR_OK && acces_->rechercherExistenceNaturePrestation(*code)) {
    Trace::erreur(TR_MODIFICATION, "le code regroupement existe déjà dans la table Obligation Codage");
    cr = CR_REGROUPEMENT_NATURE;
  }
  if (cr == CR_OK) cr = acces_->ajouterCodeRegroupement(dateEffet_, *code, *libelle, true);
  return cr;
}

// ---- FonctionsAnnuler

FonctionsAnnuler::FonctionsAnnuler(Zone* zin, const SuperGroupe* superGroupe, ModificationDonnees* acces)
    : Fonctions(zin, superGroupe), acces_(acces) {
  TR_ASSERT_TEXTE(acces != nullptr, "acces != __null");
}

Statut FonctionsAnnuler::executer(Interface::Identifiant numero) {
  using Operation = Statut (FonctionsAnnuler::*)();
  static constexpr OperationLiee<Operation> OPERATIONS[] = {
      {85, &FonctionsAnnuler::CCAM_37}, {86, &FonctionsAnnuler::CCAM_39}, {87, &FonctionsAnnuler::CCAM_42},
      {88, &FonctionsAnnuler::CCAM_47a}, {89, &FonctionsAnnuler::TB02_1}, {90, &FonctionsAnnuler::TB07_1},
      {91, &FonctionsAnnuler::TB11},    {93, &FonctionsAnnuler::TB13_1}, {94, &FonctionsAnnuler::TB12},
  };
  if (const auto* o = trouverOperation(OPERATIONS, numero)) return (this->*(o->operation))();
  Trace::erreur(TR_REGLES, "Identifiant (%d) non prévu dans les fonctions d'annulations", int{numero});
  return CR_SANS_OPERATION;
}

Statut FonctionsAnnuler::annulerPhase(const char* nom, bool supplement) {
  BlocOperation bloc(TR_MODIFICATION, nom);
  Statut& cr = bloc.cr;
  const auto acte = extraireCode(cr);
  const auto activite = extraireCode(cr);
  const auto phase = extrairePhase(cr);
  verifierFinDonnees(cr);
  if (cr == CR_OK) {
    cr = supplement ? acces_->annulerModificationsSupplementCharges(*acte, *activite, *phase)
                    : acces_->annulerModificationsPrixUnitaire(*acte, *activite, *phase);
  }
  return cr;
}

Statut FonctionsAnnuler::CCAM_37() { return annulerPhase("FonctionsAnnuler::CCAM_37", false); }

Statut FonctionsAnnuler::CCAM_39() { return annulerPhase("FonctionsAnnuler::CCAM_39", true); }

Statut FonctionsAnnuler::CCAM_42() {
  BlocOperation bloc(TR_MODIFICATION, "FonctionsAnnuler::CCAM_42");
  Statut& cr = bloc.cr;
  const auto acte = extraireCode(cr);
  const auto activite = extraireCode(cr);
  verifierFinDonnees(cr);
  if (cr == CR_OK) cr = acces_->annulerModificationsCodeRegroupement(*acte, *activite);
  return cr;
}

Statut FonctionsAnnuler::CCAM_47a() {
  BlocOperation bloc(TR_MODIFICATION, "FonctionsAnnuler::CCAM_47a");
  Statut& cr = bloc.cr;
  const auto caisse = extraireCode(cr);
  const auto acte = extraireCode(cr);
  const auto activite = extraireCode(cr);
  const auto phase = extrairePhase(cr);
  verifierFinDonnees(cr);
  std::uint16_t zone = 0;
  if (cr == CR_OK) cr = zoneMajorationDOM(*caisse, zone);
  if (cr == CR_OK) cr = acces_->annulerModificationsMajorationDOM(*acte, *activite, *phase, zone);
  return cr;
}

Statut FonctionsAnnuler::TB02_1() {
  BlocOperation bloc(TR_MODIFICATION, "FonctionsAnnuler::TB02_1");
  Statut& cr = bloc.cr;
  const auto code = extraireCode(cr);
  verifierFinDonnees(cr);
  if (cr == CR_OK) cr = acces_->annulerModificationsCoefficientAssociationNonPrevue(*code);
  return cr;
}

Statut FonctionsAnnuler::TB07_1() {
  BlocOperation bloc(TR_MODIFICATION, "FonctionsAnnuler::TB07_1");
  Statut& cr = bloc.cr;
  const auto caisse = extraireCode(cr);
  verifierFinDonnees(cr);
  if (cr == CR_OK) cr = acces_->annulerModificationsSeuilExoTM(positionSeuilDOM(*caisse));
  return cr;
}

Statut FonctionsAnnuler::TB11() {
  BlocOperation bloc(TR_MODIFICATION, "FonctionsAnnuler::TB11");
  Statut& cr = bloc.cr;
  const auto modificateur = extraireCode(cr);
  verifierFinDonnees(cr);
  if (cr == CR_OK) cr = acces_->annulerModificationsValeurModificateur(*modificateur);
  return cr;
}

Statut FonctionsAnnuler::TB13_1() {
  BlocOperation bloc(TR_MODIFICATION, "FonctionsAnnuler::TB13_1");
  bloc.cr = acces_->annulerNouveauxCodesRegroupement();
  return bloc.cr;
}

Statut FonctionsAnnuler::TB12() {
  BlocOperation bloc(TR_MODIFICATION, "FonctionsAnnuler::TB12");
  bloc.cr = acces_->annulerModificationsValeurNonConventionnes();
  return bloc.cr;
}

}  // namespace tarifref
