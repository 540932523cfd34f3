/*
 * Answers a consultation number by running the member operation bound to it or, failing that, a
 * consultation of the referential's tables. CCAM_37 shows the whole path: read the fields, check
 * that none is left, check the reference date against the act's life, query, then size and fill
 * the output zone. The steps share one status, so the first failure stops the queries and turns
 * the writing into calls without effect. The reference date and the query object are set once at
 * construction.
 */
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
  // The number is that of the service and not the suffix of the method: 1 runs CCAM_10, while
  // CCAM_1 answers to 97.
  static constexpr OperationLiee<Operation> OPERATIONS[] = {
      {1, &FonctionsConsulter::CCAM_10},   {2, &FonctionsConsulter::CCAM_11},   {3, &FonctionsConsulter::CCAM_12},
      {4, &FonctionsConsulter::CCAM_13},   {5, &FonctionsConsulter::CCAM_14},   {6, &FonctionsConsulter::CCAM_15},
      {7, &FonctionsConsulter::CCAM_16a},  {8, &FonctionsConsulter::CCAM_18},   {9, &FonctionsConsulter::CCAM_19},
      {10, &FonctionsConsulter::CCAM_2},   {11, &FonctionsConsulter::CCAM_20},  {12, &FonctionsConsulter::CCAM_22},
      {13, &FonctionsConsulter::CCAM_24},  {14, &FonctionsConsulter::CCAM_25},  {15, &FonctionsConsulter::CCAM_30_1},
      {16, &FonctionsConsulter::CCAM_32a}, {17, &FonctionsConsulter::CCAM_37},  {18, &FonctionsConsulter::CCAM_39},
      {19, &FonctionsConsulter::CCAM_40a}, {20, &FonctionsConsulter::CCAM_41},  {21, &FonctionsConsulter::CCAM_42},
      {22, &FonctionsConsulter::CCAM_43a}, {23, &FonctionsConsulter::CCAM_44},  {24, &FonctionsConsulter::CCAM_45},
      {25, &FonctionsConsulter::CCAM_46},  {26, &FonctionsConsulter::CCAM_47a}, {27, &FonctionsConsulter::CCAM_4a},
      {28, &FonctionsConsulter::CCAM_5},   {29, &FonctionsConsulter::CCAM_6},   {30, &FonctionsConsulter::CCAM_7},
      {31, &FonctionsConsulter::CCAM_8},   {32, &FonctionsConsulter::CCAM_9},   {33, &FonctionsConsulter::CCAM_9_1},
      {97, &FonctionsConsulter::CCAM_1},   {98, &FonctionsConsulter::CCAM_3},
  };
  if (const auto* o = trouverOperation(OPERATIONS, numero)) return (this->*(o->operation))(zout);
  // An empty optional means that no row has this number. A row that ran and failed comes back as a
  // set optional, and its status is returned unchanged.
  if (const auto cr = consulterTable(numero, zout)) return *cr;
  Trace::erreur(TR_CONSULTATION, "Identifiant (%d) non prévu dans les fonctions de consultation", int{numero});
  return CR_SANS_OPERATION;
}

void FonctionsConsulter::controlerDateReference(Statut& cr, const Code& acte) {
  if (cr != CR_OK) return;
  Date creation;
  cr = acces_->rechercherDateCreation(acte, creation);
  // Strict comparisons keep both bounds valid: for an act created on day 10 and ended on day 20,
  // days 10 and 20 pass while 9 and 21 are refused.
  if (cr == CR_OK && dateReference_ < creation) {
    Trace::erreur(TR_CONSULTATION, "Date de référence antérieure à la date de création de l'acte");
    cr = CR_AUCUN_HISTORIQUE;
  }
  Date fin;
  if (cr == CR_OK) cr = acces_->rechercherDateFin(acte, fin);
  // An act without an end date has no upper bound, so the unset date must be excluded before
  // comparing.
  if (cr == CR_OK && fin.estRenseigne() && fin < dateReference_) {
    Trace::erreur(TR_CONSULTATION, "Date de référence postérieure à la date de fin de l'acte");
    cr = CR_AUCUN_HISTORIQUE;
  }
}

Statut FonctionsConsulter::CCAM_37(std::unique_ptr<Zone>& zout) {
  BlocOperation bloc(TR_CONSULTATION, "FonctionsConsulter::CCAM_37");
  // An alias of the status held in the block, so every step below writes its result there.
  Statut& cr = bloc.cr;
  const auto acte = extraireCode(cr);
  const auto activite = extraireCode(cr);
  const auto phase = extrairePhase(cr);
  verifierFinDonnees(cr);
  // The extracted pointers may be null after a failure, so they are dereferenced only under a good
  // status.
  if (cr == CR_OK) controlerDateReference(cr, *acte);
  Montant prix(0.0);
  Date modification;
  if (cr == CR_OK) cr = acces_->rechercherPrixUnitaire(*acte, *activite, *phase, dateReference_, prix);
  if (cr == CR_OK)
    cr = acces_->rechercherDateModificationPrixUnitaire(*acte, *activite, *phase, dateReference_, modification);
  if (cr == CR_OK) {
    std::size_t taille = Zone::calculerTailleGroupe({longueurZone(prix)});
    // The zone is made with exactly this size, so this condition has to stay the same as the one
    // that writes the second group below.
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
