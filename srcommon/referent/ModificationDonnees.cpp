// Write access: admission and the user's overrides. Every operation takes
// what it needs (room in the modification table, the new history) before it
// changes anything, so a failure leaves the referential as it was.
#include "ModificationDonnees.h"

#include <cstring>
#include <memory>
#include <new>

#include "../basics/Assertion.h"
#include "../tables/Lignes.h"
#include "ArbreActe.h"
#include "OutilsModification.h"
#include "Referentiel.h"

namespace tarifref {

using lecture::Bloc;
using namespace modification;

// The base class holds the pointer to the referential; nothing is locked here. A writer gets
// exclusive access through verrouillerEcriture and gives it back with libererAcces.
ModificationDonnees::ModificationDonnees(Referentiel* r) : LectureDonnees(r) {}

// ---- admission

Statut ModificationDonnees::verrouillerEcriture() {
  if (referentiel == nullptr) {
    Trace::erreur(M, "Référentiel non chargé en mémoire");
    return CR_NON_CHARGE;
  }
  if (referentiel->compteurLecture != 0 || referentiel->compteurEcriture != 0) {
    Trace::erreur(M, "Référentiel en cours de lecture ou de modification (%d lecteurs, %d écrivain)",
                  int{referentiel->compteurLecture}, int{referentiel->compteurEcriture});
    return CR_ACCES_REFUSE;
  }
  ++referentiel->compteurEcriture;
  return CR_OK;
}

// Gives back the access taken by a successful verrouillerEcriture. Calling it after a refused lock
// would take the counter below what the lock added, hence the assertion on a count above zero.
Statut ModificationDonnees::libererAcces() {
  TR_ASSERT_TEXTE(referentiel != nullptr && referentiel->compteurEcriture > 0, "referentiel->compteurEcriture>0");
  --referentiel->compteurEcriture;
  return CR_OK;
}

// ---- overrides of the act tree

Statut ModificationDonnees::modifierPhase(const Code& acte, const Code& activite, const Code& phase,
                                          const Date& dateEffet, ValeurPhase valeur, unsigned short position,
                                          double nouvelleValeur, bool enregistrer, NiveauPhase* niveau) {
  // The act code is put into its fixed-size form even when niveau is given, because the recorded
  // row needs it. A code that initBufferCode refuses stops the call before any search.
  char cle[TAILLE_CODE_ACTE];
  Statut cr = initBufferCode(acte, cle, sizeof cle);
  if (cr != CR_OK) return cr;
  // niveau is a local copy of the caller's pointer, so a level found here is not handed back to
  // the caller.
  if (niveau == nullptr) {
    cr = chercherPhase(acte, activite, phase, &niveau);
    if (cr != CR_OK) return cr;
  }
  auto& historiques = niveau->historiques.elements;
  // The new history starts as a copy of the front one, so a level without any history gives
  // nothing to copy and is refused.
  if (historiques.empty()) {
    Trace::erreur(M, "historique vide");
    return CR_PARAMETRE;
  }
  // Histories run from newest to oldest, so comparing with the front is enough to keep the order.
  // Only a strictly earlier date is refused: with a front dated 1 March, 28 February fails while 1
  // March passes, and the new entry then sits ahead of the older one of the same date.
  if (dateEffet < historiques.front().dateEffet) {
    Trace::erreur(M, "Date d'effet anterieure a la date du dernier historique");
    return CR_DATE_EFFET;
  }
  // position matters only for the DOM surcharge; the other two kinds pass 0 and skip this test.
  // The range 1 to 4 is what keeps the array index used further down within bounds.
  if (valeur == ValeurPhase::MajorationDOM && (position < 1 || position > 4)) {
    Trace::ecrire(M, "ERREUR: Parametre position DOM incorrect");
    return CR_PARAMETRE;
  }
  const char codeActivite = lecture::premier(activite);
  const char codePhase = lecture::premier(phase);
  // The table chosen here must match the row type built in the lambda below: both depend on
  // valeur, and a new kind of value has to be added in both places.
  const unsigned short identifiant = valeur == ValeurPhase::PrixUnitaire       ? 35
                                     : valeur == ValeurPhase::SupplementCharge ? 36
                                                                               : 37;
  Table* modifications = table(identifiant);
  std::unique_ptr<LigneTable> ligne;
  if (enregistrer) {
    // The lambda states its return type because its branches build different row classes, which
    // could not be deduced as one type. The row waits in ligne, outside the table, so an error
    // later on simply destroys it.
    cr = preparerLigne(
        modifications,
        [&]() -> std::unique_ptr<LigneTable> {
          switch (valeur) {
            case ValeurPhase::PrixUnitaire:
              return std::make_unique<ModificationPrixUnitaire>(cle, codeActivite, codePhase, dateEffet,
                                                                nouvelleValeur);
            case ValeurPhase::SupplementCharge:
              return std::make_unique<ModificationSupplementCharge>(cle, codeActivite, codePhase, dateEffet,
                                                                    nouvelleValeur);
            // Leaves the switch for the return below it, so that the lambda has a return on every
            // path.
            case ValeurPhase::MajorationDOM:
              break;
          }
          return std::make_unique<ModificationMajorationDOM>(cle, codeActivite, codePhase, position, dateEffet,
                                                             nouvelleValeur);
        },
        ligne);
    if (cr != CR_OK) return cr;
  }
  // Both the copy and the insertion may allocate, so both sit inside the try. The change is made
  // on a local copy, which leaves the existing front history untouched if memory runs out.
  try {
    // Starting from the front history carries over every value this call does not change: a new
    // unit price keeps the load supplement and the four DOM surcharges in force until then.
    HistoriqueNiveauPhase nouvel = historiques.front();
    nouvel.dateEffet = dateEffet;
    switch (valeur) {
      case ValeurPhase::PrixUnitaire:
        nouvel.prixUnitaire = nouvelleValeur;
        break;
      case ValeurPhase::SupplementCharge:
        nouvel.supplementCharge = nouvelleValeur;
        break;
      case ValeurPhase::MajorationDOM: {
        // Maps the position, counted from 1, to its field in the copy: position 3 gives index 2,
        // hence majorationDOM3. The pointers aim at nouvel, so they are used before it is
        // inserted.
        double* majorations[] = {&nouvel.majorationDOM1, &nouvel.majorationDOM2, &nouvel.majorationDOM3,
                                 &nouvel.majorationDOM4};
        *majorations[position - 1] = nouvelleValeur;
        break;
      }
    }
    // Inserting at the front keeps the newest history first, which the date check of the next call
    // relies on.
    historiques.insert(historiques.begin(), nouvel);
  } catch (const std::bad_alloc&) {
    Trace::erreur(M, "probleme d'allocation memoire lors de la creation du nouvel historique");
    return CR_MEMOIRE;
  }
  // Recording comes last, once the history is in place, so the table never holds a row for an
  // override that failed. With enregistrer false the override applies in memory and no row is
  // added.
  if (enregistrer) ajouterLigne(modifications, std::move(ligne), tablesModifiees_);
  return CR_OK;
}

namespace {

// Shared by the three phase overrides. It runs before any check, so the values of a refused call
// are traced too.
void tracerPhase(const Code& acte, const Code& activite, const Code& phase, const Date& dateEffet) {
  lecture::tracerCode(M, "Code acte    ", acte);
  lecture::tracerCode(M, "Code activite", activite);
  lecture::tracerCode(M, "Code phase   ", phase);
  lecture::tracerDate(M, "Nouvelle date d'effet ", dateEffet);
}

}  // namespace

// Takes the amount out of its Montant and leaves all checking to modifierPhase. The 0 is a filler
// for position, which a unit price does not use.
Statut ModificationDonnees::modifierPrixUnitaire(const Code& acte, const Code& activite, const Code& phase,
                                                 const Date& dateEffet, const Montant& prix, bool enregistrer,
                                                 NiveauPhase* niveau) {
  Bloc bloc(M, "ModificationDonnees::modifierPrixUnitaire", "Modification d'un prix unitaire");
  tracerPhase(acte, activite, phase, dateEffet);
  Trace::ecrire(M, "Nouveau prix unitaire  : %f", prix.lireValeur());
  return bloc.fermer(modifierPhase(acte, activite, phase, dateEffet, ValeurPhase::PrixUnitaire, 0, prix.lireValeur(),
                                   enregistrer, niveau));
}

Statut ModificationDonnees::modifierSupplementCharges(const Code& acte, const Code& activite, const Code& phase,
                                                      const Date& dateEffet, const Montant& supplement,
                                                      bool enregistrer, NiveauPhase* niveau) {
  Bloc bloc(M, "ModificationDonnees::modifierSupplementCharges", "Modification d'un supplement de charge");
  tracerPhase(acte, activite, phase, dateEffet);
  Trace::ecrire(M, "Nouveau supplement de charge : %f", supplement.lireValeur());
  return bloc.fermer(modifierPhase(acte, activite, phase, dateEffet, ValeurPhase::SupplementCharge, 0,
                                   supplement.lireValeur(), enregistrer, niveau));
}

// The one phase override where position counts: it selects which of the four surcharges changes,
// from 1 to 4, and any other value comes back as CR_PARAMETRE from modifierPhase.
Statut ModificationDonnees::modifierMajorationDOM(const Code& acte, const Code& activite, const Code& phase,
                                                  const Date& dateEffet, unsigned short position,
                                                  const Coefficient& majoration, bool enregistrer,
                                                  NiveauPhase* niveau) {
  Bloc bloc(M, "ModificationDonnees::modifierMajorationDOM", "Modification d'une majoration DOM");
  tracerPhase(acte, activite, phase, dateEffet);
  Trace::ecrire(M, "Position DOM : %u", unsigned{position});
  Trace::ecrire(M, "Nouvelle majoration : %f", majoration.lireValeur());
  return bloc.fermer(modifierPhase(acte, activite, phase, dateEffet, ValeurPhase::MajorationDOM, position,
                                   majoration.lireValeur(), enregistrer, niveau));
}

// Same sequence as modifierPhase, one level higher: the history belongs to the activity and the
// new value is a code instead of an amount. As there, a given niveau skips the search and is not
// compared with the codes.
Statut ModificationDonnees::modifierCodeRegroupement(const Code& acte, const Code& activite, const Date& dateEffet,
                                                     const Code& nouveauCode, bool enregistrer,
                                                     NiveauActivite* niveau) {
  Bloc bloc(M, "ModificationDonnees::modifierCodeRegroupement", "Modification d'un code regroupement");
  lecture::tracerCode(M, "Code acte    ", acte);
  lecture::tracerCode(M, "Code activite", activite);
  lecture::tracerDate(M, "Nouvelle date d'effet ", dateEffet);
  lecture::tracerCode(M, "Nouveau code regroupement", nouveauCode);
  char cle[TAILLE_CODE_ACTE];
  char code[TAILLE_CODE_REGROUPEMENT];
  Statut cr = initBufferCode(acte, cle, sizeof cle);
  // Each step runs only if the one before it succeeded, so cr keeps the first error and a single
  // test after the chain covers all three.
  if (cr == CR_OK) cr = initBufferCode(nouveauCode, code, sizeof code);
  if (cr == CR_OK && niveau == nullptr) cr = chercherActivite(acte, activite, &niveau);
  if (cr != CR_OK) return bloc.fermer(cr);
  auto& historiques = niveau->historiques.elements;
  if (historiques.empty()) {
    Trace::erreur(M, "historique de niveau activite vide");
    return bloc.fermer(CR_PARAMETRE);
  }
  // The front history is the newest one; an equal date is accepted, an earlier one is not.
  if (dateEffet < historiques.front().dateEffet) {
    Trace::erreur(M, "Date d'effet anterieure a la date du dernier historique");
    return bloc.fermer(CR_DATE_EFFET);
  }
  Table* modifications = table(IdTable::ModificationCodeRegroupement);
  std::unique_ptr<LigneTable> ligne;
  if (enregistrer) {
    cr = preparerLigne(
        modifications,
        [&] {
          return std::make_unique<ModificationCodeRegroupement>(cle, lecture::premier(activite), dateEffet, code);
        },
        ligne);
    if (cr != CR_OK) return bloc.fermer(cr);
  }
  try {
    HistoriqueNiveauActivite nouvel = historiques.front();
    nouvel.dateEffet = dateEffet;
    // The length is passed explicitly because the buffer is a fixed-size code; building the view
    // from the pointer alone would search for a terminator.
    nouvel.codeRegroupement = CodeFixe<3>(std::string_view(code, sizeof code));
    historiques.insert(historiques.begin(), std::move(nouvel));
  } catch (const std::bad_alloc&) {
    Trace::erreur(M, "probleme d'allocation memoire lors de la creation du nouvel historique");
    return bloc.fermer(CR_MEMOIRE);
  }
  if (enregistrer) ajouterLigne(modifications, std::move(ligne), tablesModifiees_);
  return bloc.fermer(CR_OK);
}

// ---- overrides of dated tables

Statut ModificationDonnees::modifierCoefficientAssociationNonPrevue(const Code& association, const Date& dateEffet,
                                                                    const Coefficient& coefficient, bool enregistrer) {
  Bloc bloc(M, "ModificationDonnees::modifierCoefficientAssociationNonPrevue",
            "Modification du coefficient d'une association non prevue");
  lecture::tracerCode(M, "Code association", association);
  lecture::tracerDate(M, "Nouvelle date d'effet ", dateEffet);
  Trace::ecrire(M, "Nouveau coefficient : %f", coefficient.lireValeur());
  AssociationNonPrevue* proprietaire = nullptr;
  std::uint32_t indice = 0;
  Statut cr = chercherAssociationNP(association, &proprietaire, &indice);
  if (cr != CR_OK) return bloc.fermer(cr);
  // The owner is designated by its table and index, along with the member that describes its
  // histories, so the pointer returned by the search is not needed after this.
  Run<AssociationNonPrevue> run{table(IdTable::AssociationNonPrevue), indice, &AssociationNonPrevue::historiques};
  return bloc.fermer(ajouterHistoriqueRun<AssociationNonPrevue, HistoriqueAssociationNonPrevue>(
      run, table(IdTable::HistoriqueAssociationNonPrevue), dateEffet,
      table(IdTable::ModificationRegleAssociationNonPrevue), enregistrer,
      [&] {
        auto l = std::make_unique<ModificationRegleAssociationNonPrevue>();
        l->codeAssociation = lecture::seul(association);
        l->dateEffet = dateEffet;
        l->coefficient = coefficient.lireValeur();
        return l;
      },
      [&](HistoriqueAssociationNonPrevue& h) { h.coefficient = coefficient.lireValeur(); }, tablesModifiees_));
}

// The thresholds have no owner to look up: the whole table is one series of dated rows, the newest
// at row 0. The new row therefore goes in at 0, and its date is checked against the row found
// there.
Statut ModificationDonnees::modifierSeuil(const Date& dateEffet, unsigned short position, const Montant& seuil,
                                          bool enregistrer) {
  Bloc bloc(M, "ModificationDonnees::modifierSeuil", "Modification d'un seuil d'exoneration");
  lecture::tracerDate(M, "Nouvelle date d'effet ", dateEffet);
  Trace::ecrire(M, "Position seuil : %u", unsigned{position});
  Trace::ecrire(M, "Nouveau seuil : %f", seuil.lireValeur());
  Table* seuils = table(IdTable::Seuil);
  // Row 0 is read just below, so an empty table has to be refused first.
  if (seuils == nullptr || seuils->lireNombreLignes() == 0) {
    Trace::erreur(M, "table Seuils vide");
    return bloc.fermer(CR_PARAMETRE);
  }
  Statut cr = controlerDate(*seuils->ligneDe<Seuil>(0), dateEffet);
  if (cr != CR_OK) return bloc.fermer(cr);
  // Checked after the date: a call with both a bad date and a bad position returns the date error.
  // The bounds protect the index into valeurs below.
  if (position < 1 || position > 4) {
    Trace::erreur(M, "parametre positionSeuil incorrect");
    return bloc.fermer(CR_PARAMETRE);
  }
  Table* modifications = table(IdTable::ModificationSeuil);
  std::unique_ptr<LigneTable> ligne;
  // When enregistrer is false the && stops before the assignment, so cr keeps the CR_OK of the
  // date check and no row is built.
  if (enregistrer && (cr = preparerLigne(
                          modifications,
                          [&] {
                            auto l = std::make_unique<ModificationSeuil>();
                            l->positionSeuil = position;
                            l->dateEffet = dateEffet;
                            l->seuil = seuil.lireValeur();
                            return l;
                          },
                          ligne)) != CR_OK)
    return bloc.fermer(cr);
  Seuil* nouvel = nullptr;
  // If the insertion fails, the function returns before ajouterLigne, and the prepared row is
  // destroyed with its unique_ptr.
  cr = insererHistorique<Seuil>(seuils, 0, dateEffet, &nouvel);
  if (cr != CR_OK) return bloc.fermer(cr);
  // The order of this array defines what position means: 1 is Metropole, 2 Antilles, 3 Reunion, 4
  // Guyane. Position 2 thus writes valeurs[1], seuilAntilles. Reordering it would silently send
  // thresholds to the wrong territory.
  double* valeurs[] = {&nouvel->seuilMetropole, &nouvel->seuilAntilles, &nouvel->seuilReunion, &nouvel->seuilGuyane};
  *valeurs[position - 1] = seuil.lireValeur();
  if (enregistrer) ajouterLigne(modifications, std::move(ligne), tablesModifiees_);
  return bloc.fermer(CR_OK);
}

// Sets the flat amount and the rate together in one dated history; the two methods below go
// through it. What the recorded row calls taux is stored as coefficient in the history, so both
// lambdas must be kept in step.
Statut ModificationDonnees::modifierValeurModificateur(const Code& modificateur, const double& forfait,
                                                       const double& taux, const Date& dateEffet, bool enregistrer) {
  Bloc bloc(M, "ModificationDonnees::modifierValeurModificateur", "Modification de la valeur d'un modificateur");
  lecture::tracerCode(M, "Code modificateur", modificateur);
  lecture::tracerDate(M, "Nouvelle date d'effet ", dateEffet);
  Trace::ecrire(M, "Nouveau forfait : %f", forfait);
  Trace::ecrire(M, "Nouveau taux : %f", taux);
  Modificateur* proprietaire = nullptr;
  std::uint32_t indice = 0;
  Statut cr = chercherModificateur(modificateur, &proprietaire, &indice);
  if (cr != CR_OK) return bloc.fermer(cr);
  Run<Modificateur> run{table(IdTable::Modificateur), indice, &Modificateur::historiquesValeur};
  return bloc.fermer(ajouterHistoriqueRun<Modificateur, HistoriqueValeurModificateur>(
      run, table(IdTable::HistoriqueValeurModificateur), dateEffet, table(IdTable::ModificationModificateur),
      enregistrer,
      [&] {
        auto l = std::make_unique<ModificationModificateur>();
        l->codeModificateur = lecture::seul(modificateur);
        l->dateEffet = dateEffet;
        l->forfait = forfait;
        l->taux = taux;
        return l;
      },
      [&](HistoriqueValeurModificateur& h) {
        h.forfait = forfait;
        h.coefficient = taux;
      },
      tablesModifiees_));
}

// The new history gets a rate of 1.0 along with the amount, so a rate in force before this date is
// not carried over. To set both, call modifierValeurModificateur directly.
Statut ModificationDonnees::modifierForfaitModificateur(const Code& modificateur, const Date& dateEffet,
                                                        const Montant& forfait, bool enregistrer) {
  Bloc bloc(M, "ModificationDonnees::modifierForfaitModificateur", "Modification du forfait d'un modificateur");
  return bloc.fermer(modifierValeurModificateur(modificateur, forfait.lireValeur(), 1.0, dateEffet, enregistrer));
}

// Counterpart of the method above: the flat amount becomes 0.0 from this date, whatever it was
// before.
Statut ModificationDonnees::modifierTauxModificateur(const Code& modificateur, const Date& dateEffet,
                                                     const Coefficient& taux, bool enregistrer) {
  Bloc bloc(M, "ModificationDonnees::modifierTauxModificateur", "Modification du taux d'un modificateur");
  return bloc.fermer(modifierValeurModificateur(modificateur, 0.0, taux.lireValeur(), dateEffet, enregistrer));
}

// Works like modifierSeuil, on a table that is a single dated series with its newest row at 0, but
// without a position: amount and rate are both replaced at each call.
Statut ModificationDonnees::modifierDonneesReductionNonConventionnes(const Date& dateEffet, double forfait, double taux,
                                                                     bool enregistrer) {
  Bloc bloc(M, "ModificationDonnees::modifierDonneesReductionNonConventionnes",
            "Modification des valeurs appliquees aux non conventionnes");
  lecture::tracerDate(M, "Nouvelle date d'effet ", dateEffet);
  Trace::ecrire(M, "Nouveau forfait : %f", forfait);
  Trace::ecrire(M, "Nouveau taux : %f", taux);
  Table* reductions = table(IdTable::ReductionNonConventionne);
  if (reductions == nullptr || reductions->lireNombreLignes() == 0) {
    Trace::erreur(M, "table Reductions Non Conventionnes vide");
    return bloc.fermer(CR_PARAMETRE);
  }
  // The table is known to have a row at this point, which makes reading row 0 valid. Checking the
  // date before anything is prepared keeps a refused call free of side effects.
  Statut cr = controlerDate(*reductions->ligneDe<ReductionNonConventionne>(0), dateEffet);
  if (cr != CR_OK) return bloc.fermer(cr);
  Table* modifications = table(IdTable::ModificationNonConventionne);
  std::unique_ptr<LigneTable> ligne;
  if (enregistrer && (cr = preparerLigne(
                          modifications,
                          [&] {
                            auto l = std::make_unique<ModificationNonConventionne>();
                            l->dateEffet = dateEffet;
                            l->forfait = forfait;
                            l->taux = taux;
                            return l;
                          },
                          ligne)) != CR_OK)
    return bloc.fermer(cr);
  ReductionNonConventionne* nouvel = nullptr;
  cr = insererHistorique<ReductionNonConventionne>(reductions, 0, dateEffet, &nouvel);
  if (cr != CR_OK) return bloc.fermer(cr);
  // Both values are written to the inserted row, whatever it contained on return from
  // insererHistorique.
  nouvel->forfait = forfait;
  nouvel->coefficient = taux;
  if (enregistrer) ajouterLigne(modifications, std::move(ligne), tablesModifiees_);
  return bloc.fermer(CR_OK);
}

// Sets the amount with a rate of 1.0; the previous rate does not continue past dateEffet.
Statut ModificationDonnees::modifierForfaitNonConventionnes(const Date& dateEffet, const Montant& forfait,
                                                            bool enregistrer) {
  Bloc bloc(M, "ModificationDonnees::modifierForfaitNonConventionnes",
            "Modification du forfait applique aux non conventionnes");
  return bloc.fermer(modifierDonneesReductionNonConventionnes(dateEffet, forfait.lireValeur(), 1.0, enregistrer));
}

// Sets the rate with an amount of 0.0; the previous amount does not continue past dateEffet.
Statut ModificationDonnees::modifierTauxNonConventionnes(const Date& dateEffet, const Coefficient& taux,
                                                         bool enregistrer) {
  Bloc bloc(M, "ModificationDonnees::modifierTauxNonConventionnes",
            "Modification du taux applique aux non conventionnes");
  return bloc.fermer(modifierDonneesReductionNonConventionnes(dateEffet, 0.0, taux.lireValeur(), enregistrer));
}

// ---- grouping codes

namespace {

// Where a new grouping code's label goes in the labels: before the first
// greater code of its list, after the list before it when the list is empty.
std::uint32_t placeLibelle(const Table& listes, const Table& libelles, const Code& code) {
  // A list does not hold its labels: it gives the position of its first one in the label table and
  // their number. With position 120 and nombre 3 the labels are rows 120 to 122. If they read AAA,
  // CCC, DDD, a new BBB stops at CCC and place is 121; a new EEE meets no greater code and place
  // stays 123, just after the list.
  const Codes* liste = listes.ligneDe<Codes>(LISTE_CODES_REGROUPEMENT);
  std::uint32_t place = 0;
  if (liste->valeurs.nombre == 0) {
    // An empty list's own position is not relied on. If the previous list starts at 100 and has 20
    // labels, the new label goes to 120.
    const Codes* precedente = listes.ligneDe<Codes>(LISTE_CODES_REGROUPEMENT - 1);
    place = std::uint32_t{precedente->valeurs.position} + precedente->valeurs.nombre;
  } else {
    place = std::uint32_t{liste->valeurs.position} + liste->valeurs.nombre;
    for (std::uint32_t i = liste->valeurs.position; i < place; ++i) {
      if (std::strcmp(libelles.ligneDe<LibelleCode>(i)->valeurCode.lireValeur(), code.lireValeur()) > 0) {
        place = i;
        break;
      }
    }
  }
  // The result is used as an offset from begin() for an insertion, so it must not go past the end
  // of the table.
  return place > libelles.lireNombreLignes() ? libelles.lireNombreLignes() : place;
}

// Where a new grouping code goes in its table: before the first greater code.
std::uint32_t rangCode(const Table& codes, const char* cle) {
  for (std::uint32_t i = 0; i < codes.lireNombreLignes(); ++i) {
    if (std::memcmp(codes.ligneDe<CodeRegroupement>(i)->codeRegroupement.c, cle,
                    LectureDonnees::TAILLE_CODE_REGROUPEMENT) > 0)
      return i;
  }
  return codes.lireNombreLignes();
}

}  // namespace

// Keeps three tables in step: the label, the list that counts it and shifts the lists after it,
// and the code itself. Updating only some of them would make lists point at labels of their
// neighbours.
Statut ModificationDonnees::ajouterCodeRegroupement(const Date& dateCreation, const Code& code, const Texte& libelle,
                                                    bool enregistrer) {
  Bloc bloc(M, "ModificationDonnees::ajouterCodeRegroupement", "Ajout d'un code regroupement");
  lecture::tracerDate(M, "Date de creation ", dateCreation);
  lecture::tracerCode(M, "Code regroupement", code);
  Trace::ecrire(M, "Libelle : %s", libelle.lireValeur());
  char cle[TAILLE_CODE_REGROUPEMENT];
  Statut cr = initBufferCode(code, cle, sizeof cle);
  if (cr != CR_OK) return bloc.fermer(cr);
  Table* listes = table(IdTable::Codes);
  Table* libelles = table(IdTable::LibelleCode);
  Table* codes = table(IdTable::CodeRegroupement);
  Table* modifications = table(IdTable::ModificationNouveauCodeRegroupement);
  // The list is reached by its index, so the table needs more than LISTE_CODES_REGROUPEMENT rows,
  // not just one.
  if (listes == nullptr || listes->lireNombreLignes() <= LISTE_CODES_REGROUPEMENT || libelles == nullptr ||
      codes == nullptr) {
    Trace::erreur(M, "liste des codes regroupement absente de la table Codes");
    return bloc.fermer(CR_PARAMETRE);
  }
  Codes* liste = listes->ligneDe<Codes>(LISTE_CODES_REGROUPEMENT);
  // Positions and counts are stored in a narrow type. Stopping at the limit keeps the increments
  // below from wrapping around to 0.
  if (libelles->lireNombreLignes() >= POSITION_MAXIMALE || liste->valeurs.nombre == POSITION_MAXIMALE) {
    Trace::erreur(M, "probleme d'allocation memoire lors de la creation du tableau de lignes");
    return bloc.fermer(CR_MEMOIRE);
  }

  // Both places are kept as indexes, not iterators: reserving room below may move the rows in
  // memory, but does not change their order, so the indexes stay right.
  const std::uint32_t place = placeLibelle(*listes, *libelles, code);
  const std::uint32_t rang = rangCode(*codes, cle);

  // Everything that may fail first.
  std::unique_ptr<LigneTable> nouveauLibelle;
  std::unique_ptr<LigneTable> nouveauCode;
  std::unique_ptr<LigneTable> ligne;
  try {
    // Taking room changes capacity only. If a later step fails, both tables still have the same
    // rows in the same order.
    reserverUnDePlus(libelles->lignes());
    reserverUnDePlus(codes->lignes());
    nouveauLibelle = std::make_unique<LibelleCode>(code.lireValeur(), libelle.lireValeur());
    // Built through a pointer of its own type, because the code and start date are fields of
    // CodeRegroupement and cannot be reached through the LigneTable pointer that holds it
    // afterwards.
    auto c = std::make_unique<CodeRegroupement>();
    c->codeRegroupement = CodeFixe<3>(std::string_view(cle, sizeof cle));
    c->dateDebut = dateCreation;
    nouveauCode = std::move(c);
  } catch (const std::bad_alloc&) {
    Trace::erreur(M, "probleme d'allocation memoire lors de la creation du tableau de lignes");
    return bloc.fermer(CR_MEMOIRE);
  }
  if (enregistrer) {
    cr = preparerLigne(
        modifications,
        [&] { return std::make_unique<ModificationNouveauCodeRegroupement>(dateCreation, cle, libelle.lireValeur()); },
        ligne);
    if (cr != CR_OK) return bloc.fermer(cr);
  }

  // Then the changes, which the room taken above keeps from failing.
  libelles->lignes().insert(libelles->lignes().begin() + place, std::move(nouveauLibelle));
  // The row was inserted directly into the container, so the table's count is brought up to date
  // separately; the same is done for the codes below.
  libelles->ajusterNombreLignes();
  // Only an empty list needs its position set. Otherwise the label falls inside the list or right
  // at its end, and its start does not move: at position 120 with 3 labels, a new smallest code
  // goes to row 120 and the list becomes 120 with 4.
  if (liste->valeurs.nombre == 0) liste->valeurs.position = static_cast<std::uint16_t>(place);
  ++liste->valeurs.nombre;
  // Lists follow one another in the label table in row order, so those after this one start one
  // label later: a list at 123 moves to 124. Earlier lists lie before the inserted label and keep
  // their position.
  for (std::uint32_t i = LISTE_CODES_REGROUPEMENT + 1; i < listes->lireNombreLignes(); ++i)
    ++listes->ligneDe<Codes>(i)->valeurs.position;
  codes->lignes().insert(codes->lignes().begin() + rang, std::move(nouveauCode));
  codes->ajusterNombreLignes();
  if (enregistrer) ajouterLigne(modifications, std::move(ligne), tablesModifiees_);
  return bloc.fermer(CR_OK);
}

// ---- header values

Statut ModificationDonnees::modifierCommentaireReferentiel(const Texte& commentaire) {
  TR_ASSERT_TEXTE(referentiel != nullptr, "referentiel != __null");
  Trace::debutFin(M, "ModificationDonnees::modifierCommentaireReferentiel");
  referentiel->commentaire = commentaire;
  return CR_OK;
}

// Replaces the revision number in place, under the same conditions as the comment above. The
// overrides in this class do not change it themselves, so a caller that wants a new revision sets
// it here.
Statut ModificationDonnees::modifierNumeroRevisionReferentiel(const Nombre& revision) {
  TR_ASSERT_TEXTE(referentiel != nullptr, "referentiel != __null");
  Trace::debutFin(M, "ModificationDonnees::modifierNumeroRevisionReferentiel");
  referentiel->revision = static_cast<std::uint32_t>(revision.lireValeur());
  return CR_OK;
}

}  // namespace tarifref
