#pragma once
// Write access to the loaded referential: the user's overrides of tariff
// values from an effect date on, the grouping codes the user adds, the
// cancels that bring the referential's own values back, and the replays of
// the recorded overrides (tables 035 to 043) at start-up and when an act's
// tree is read.
//
// An override becomes a new dated history of the value, so every read at a
// date on or after the effect date serves it; with the record flag it is
// also appended to its modification table, which the referential saves.
// A modify operation either does all of that or changes nothing.
#include <cstdint>
#include <memory>
#include <memory_resource>
#include <vector>

#include "LectureDonnees.h"

namespace tarifref {

class LigneTable;

// One recorded override of a phase value of the act being read, in the
// order of its replay.
struct ModificationHistoriquePhase {
  enum Type : std::uint16_t { PRIX_UNITAIRE = 0, SUPPLEMENT_CHARGE = 1, MAJORATION_DOM = 2 };
  char activite = ' ';
  char phase = ' ';
  Date dateEffet;
  std::uint16_t type = PRIX_UNITAIRE;
  std::uint32_t position = 0;  // the row in its table
};

class ModificationDonnees : public LectureDonnees {
 public:
  explicit ModificationDonnees(Referentiel* referentiel);

  // ---- admission
  // 0, 0xDF00 (nothing loaded) or 0xDF01 (a reader or a writer is admitted).
  [[nodiscard]] Statut verrouillerEcriture();
  // Ends the write admission; a release without admission ends the process,
  // so it always gives 0 (no [[nodiscard]]: nothing for a caller to check).
  Statut libererAcces();

  // ---- overrides of the act tree: 0, 0xDFFE (code too long, no history,
  // position not 1 to 4), 0xD004 (effect date before the newest history),
  // 0xDFFC, or the status of the lookup when no level is given.
  [[nodiscard]] Statut modifierPrixUnitaire(const Code& acte, const Code& activite, const Code& phase,
                                            const Date& dateEffet, const Montant& prix, bool enregistrer,
                                            NiveauPhase* niveau);
  [[nodiscard]] Statut modifierSupplementCharges(const Code& acte, const Code& activite, const Code& phase,
                                                 const Date& dateEffet, const Montant& supplement, bool enregistrer,
                                                 NiveauPhase* niveau);
  [[nodiscard]] Statut modifierMajorationDOM(const Code& acte, const Code& activite, const Code& phase,
                                             const Date& dateEffet, unsigned short position,
                                             const Coefficient& majoration, bool enregistrer, NiveauPhase* niveau);
  [[nodiscard]] Statut modifierCodeRegroupement(const Code& acte, const Code& activite, const Date& dateEffet,
                                                const Code& nouveauCode, bool enregistrer, NiveauActivite* niveau);

  // ---- overrides of dated tables: 0, 0xD002 (code absent), 0xDFFE (empty
  // history, position not 1 to 4), 0xD004 (effect date outside the newest
  // row's validity) or 0xDFFC.
  [[nodiscard]] Statut modifierCoefficientAssociationNonPrevue(const Code& association, const Date& dateEffet,
                                                               const Coefficient& coefficient, bool enregistrer);
  [[nodiscard]] Statut modifierSeuil(const Date& dateEffet, unsigned short position, const Montant& seuil,
                                     bool enregistrer);
  [[nodiscard]] Statut modifierValeurModificateur(const Code& modificateur, const double& forfait, const double& taux,
                                                  const Date& dateEffet, bool enregistrer);
  // The flat amount with the rate 1.0; the rate with the flat amount 0.0.
  [[nodiscard]] Statut modifierForfaitModificateur(const Code& modificateur, const Date& dateEffet,
                                                   const Montant& forfait, bool enregistrer);
  [[nodiscard]] Statut modifierTauxModificateur(const Code& modificateur, const Date& dateEffet,
                                                const Coefficient& taux, bool enregistrer);
  [[nodiscard]] Statut modifierDonneesReductionNonConventionnes(const Date& dateEffet, double forfait, double taux,
                                                                bool enregistrer);
  [[nodiscard]] Statut modifierForfaitNonConventionnes(const Date& dateEffet, const Montant& forfait, bool enregistrer);
  [[nodiscard]] Statut modifierTauxNonConventionnes(const Date& dateEffet, const Coefficient& taux, bool enregistrer);
  // Adds a grouping code known from the date, with its label in the list of
  // grouping codes (the caller checks that the code is new).
  [[nodiscard]] Statut ajouterCodeRegroupement(const Date& dateCreation, const Code& code, const Texte& libelle,
                                               bool enregistrer);
  [[nodiscard]] Statut modifierCommentaireReferentiel(const Texte& commentaire);
  [[nodiscard]] Statut modifierNumeroRevisionReferentiel(const Nombre& revision);

  // ---- cancels: 0, 0xD005 (nothing recorded), 0xDFFE, 0xDFFC, or the
  // status of a look-up.
  [[nodiscard]] Statut annulerModificationsPrixUnitaire(const Code& acte, const Code& activite, const Code& phase);
  [[nodiscard]] Statut annulerModificationsSupplementCharges(const Code& acte, const Code& activite, const Code& phase);
  [[nodiscard]] Statut annulerModificationsMajorationDOM(const Code& acte, const Code& activite, const Code& phase,
                                                         unsigned short position);
  [[nodiscard]] Statut annulerModificationsCodeRegroupement(const Code& acte, const Code& activite);
  [[nodiscard]] Statut annulerModificationsCoefficientAssociationNonPrevue(const Code& association);
  [[nodiscard]] Statut annulerModificationsValeurModificateur(const Code& modificateur);
  [[nodiscard]] Statut annulerModificationsSeuilExoTM(unsigned short position);
  [[nodiscard]] Statut annulerModificationsValeurNonConventionnes();
  [[nodiscard]] Statut annulerNouveauxCodesRegroupement();

  // ---- replays, in this order at start-up ...
  [[nodiscard]] Statut appliquerModificationsReglesAssociationsNP();
  [[nodiscard]] Statut appliquerModificationsModificateurs();
  [[nodiscard]] Statut appliquerModificationsReductionNC();
  [[nodiscard]] Statut appliquerModificationsSeuils();
  [[nodiscard]] Statut appliquerModificationsNouveauCodeRegroupement();
  // ... and these two when an act's tree is read (13-byte act key).
  [[nodiscard]] Statut appliquerModificationsCodesRegroupement(const char* codeActe, NiveauActe* acte);
  [[nodiscard]] Statut appliquerModificationsHistoriquePhase(const char* codeActe, NiveauActe* acte);

  // True once an operation of this access has changed a table 035 to 043.
  // An operation that fails changes none: it leaves every table as it was.
  bool lireTablesModifiees() const { return tablesModifiees_; }

 private:
  enum class ValeurPhase { PrixUnitaire, SupplementCharge, MajorationDOM };

  [[nodiscard]] Statut modifierPhase(const Code& acte, const Code& activite, const Code& phase, const Date& dateEffet,
                                     ValeurPhase valeur, unsigned short position, double nouvelleValeur,
                                     bool enregistrer, NiveauPhase* niveau);
  // The replay of table 039 without the rows of one position (0: every row).
  [[nodiscard]] Statut rejouerSeuils(unsigned short positionExclue);

  [[nodiscard]] Statut supprimerDerniersHistoriquesAssociationNP(const Code& association, unsigned short nombre);
  [[nodiscard]] Statut supprimerDerniersHistoriquesValeurModificateur(const Code& modificateur, unsigned short nombre);
  [[nodiscard]] Statut supprimerDerniersHistoriquesSeuilExoTM(unsigned short nombre);
  [[nodiscard]] Statut supprimerDerniersHistoriquesValeursNonConventionnes(unsigned short nombre);
  [[nodiscard]] Statut supprimerModificationsNouveauCodeRegroupement(const char* code);
  [[nodiscard]] Statut supprimerCodeRegroupement(const char* code);
  [[nodiscard]] Statut supprimerLibelleCodeRegroupement(const char* code);
  // Releases the loaded tree of an act (read again on next use).
  [[nodiscard]] Statut libererActe(const char* codeActe);
  // Removes the rows of the act's activity that autre(ligne) also accepts
  // from a table of act-level overrides, then releases the act's tree:
  // 0xD005 when no row matched.
  template <class L, class P>
  [[nodiscard]] Statut annulerModificationsActe(IdTable id, const Code& acte, const Code& activite, P autre);

  [[nodiscard]] Statut chercherModificationsHistoriquePhase(
      std::pmr::vector<ModificationHistoriquePhase>& modifications, const char* codeActe);
  [[nodiscard]] Statut rechercherNiveauPhase(NiveauActe* acte, char activite, char phase, NiveauPhase** niveau);

  bool tablesModifiees_ = false;
};

}  // namespace tarifref
