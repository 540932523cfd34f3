// Cancelling the user's overrides, and replaying the recorded ones onto the
// freshly loaded referential and onto each act's tree when it is read.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <memory_resource>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

#include "../basics/Assertion.h"
#include "../tables/Lignes.h"
#include "ArbreActe.h"
#include "ModificationDonnees.h"
#include "OutilsModification.h"
#include "Referentiel.h"

namespace tarifref {

using lecture::Bloc;
using namespace modification;

namespace {

// Rows of a table, none for a missing one.
std::uint32_t lignesDe(const Table* t) { return t != nullptr ? t->lireNombreLignes() : 0; }

// A one-character or fixed-width code of a recorded row, as a Code.
Code codeDe(std::string_view champ) {
  // The view brings its own length, so the callers can pass fixed-width fields that have no
  // terminator.
  Code code;
  lecture::codeDepuisChamp(champ, code);
  return code;
}

}  // namespace

// ---- releasing an act's tree

namespace {

// The act's tree goes; it is read again, with the rows that remain, by the
// next query.
void liberer(Index& ligne) {
  // The tree and its state change together, so an act is not marked as loaded once its tree is
  // gone. An act in another state is left as it is, which makes a second release of the same act
  // harmless.
  if (ligne.etatActe == EtatActe::Charge) {
    ligne.acte.reset();
    ligne.etatActe = EtatActe::NonCharge;
  }
}

}  // namespace

// Reads exactly TAILLE_CODE_ACTE characters from codeActe, so a pointer straight into a recorded
// row will do, without a terminator. A code the index doesn't find gives the status of the search
// and releases nothing.
Statut ModificationDonnees::libererActe(const char* codeActe) {
  Index* ligne = nullptr;
  const Statut cr = chercherActeDansIndex(codeDe(std::string_view(codeActe, TAILLE_CODE_ACTE)), &ligne);
  if (cr != CR_OK) return cr;
  liberer(*ligne);
  return CR_OK;
}

// ---- cancels of act-level overrides

namespace {

// The key lines of a cancel of a phase's value.
void tracerPhase(const Code& acte, const Code& activite, const Code& phase) {
  lecture::tracerCode(M, "Code acte    ", acte);
  lecture::tracerCode(M, "Code activite", activite);
  lecture::tracerCode(M, "Code phase   ", phase);
}

// Works for the row types that carry an act code and an activity. The comparison covers the full
// width of the code, padding included, so cle must be filled to TAILLE_CODE_ACTE bytes in the form
// the rows use; a shorter, terminated string would not match.
template <class L>
bool memeActe(const L& l, const char* cle, char activite) {
  return std::memcmp(l.codeActe.c, cle, LectureDonnees::TAILLE_CODE_ACTE) == 0 && l.codeActivite == activite;
}

}  // namespace

// Common body of the four act-level cancels. The predicate autre adds what the act and the
// activity don't settle, such as the phase. The effect date is not part of the choice: two prices
// recorded for one phase at two dates go together. The loaded tree is not corrected in place but
// dropped, because undoing one override inside it would mean knowing what the override replaced.
template <class L, class P>
Statut ModificationDonnees::annulerModificationsActe(IdTable id, const Code& acte, const Code& activite, P autre) {
  // A fixed-width key without terminator, which is why it is later wrapped in a view with an
  // explicit length.
  char cle[TAILLE_CODE_ACTE];
  Statut cr = initBufferCode(acte, cle, sizeof cle);
  if (cr != CR_OK) return cr;
  Separation s;
  // This step only picks out the matching rows. They stay recorded until retirer is called, so the
  // returns in between need no undoing.
  cr = s.separer<L>(table(id), [&](const L& l) { return memeActe(l, cle, lecture::premier(activite)) && autre(l); });
  if (cr != CR_OK) return cr;
  if (s.nombre() == 0) {
    Trace::erreur(M, "Donnee non modifiee");
    return CR_NON_MODIFIE;
  }
  // The act is looked up before any row goes: a cancel that fails leaves the
  // recorded rows as they were.
  Index* ligne = nullptr;
  cr = chercherActeDansIndex(codeDe(std::string_view(cle, TAILLE_CODE_ACTE)), &ligne);
  if (cr != CR_OK) return cr;
  // Nothing after this point returns an error, so the recorded rows and the tree change together.
  // The tree has to go as well: kept, it would still show the cancelled values.
  s.retirer(tablesModifiees_);
  liberer(*ligne);
  return CR_OK;
}

Statut ModificationDonnees::annulerModificationsPrixUnitaire(const Code& acte, const Code& activite,
                                                             const Code& phase) {
  Bloc bloc(M, "ModificationDonnees::annulerModificationsPrixUnitaire",
            "Annulation des modifications d'un prix unitaire");
  tracerPhase(acte, activite, phase);
  return bloc.fermer(annulerModificationsActe<ModificationPrixUnitaire>(
      IdTable::ModificationPrixUnitaire, acte, activite,
      [&](const ModificationPrixUnitaire& l) { return l.codePhase == lecture::premier(phase); }));
}

Statut ModificationDonnees::annulerModificationsSupplementCharges(const Code& acte, const Code& activite,
                                                                  const Code& phase) {
  Bloc bloc(M, "ModificationDonnees::annulerModificationsSupplementCharges",
            "Annulation des modifications d'un supplement de charge");
  tracerPhase(acte, activite, phase);
  return bloc.fermer(annulerModificationsActe<ModificationSupplementCharge>(
      IdTable::ModificationSupplementCharge, acte, activite,
      [&](const ModificationSupplementCharge& l) { return l.codePhase == lecture::premier(phase); }));
}

Statut ModificationDonnees::annulerModificationsMajorationDOM(const Code& acte, const Code& activite, const Code& phase,
                                                              unsigned short position) {
  Bloc bloc(M, "ModificationDonnees::annulerModificationsMajorationDOM",
            "Annulation des modifications d'une majoration DOM");
  tracerPhase(acte, activite, phase);
  Trace::ecrire(M, "Position DOM : %u", unsigned{position});
  // The position is part of the key here: cancelling the majoration of zone 1 for a phase leaves
  // the one recorded for zone 2 in force.
  return bloc.fermer(annulerModificationsActe<ModificationMajorationDOM>(
      IdTable::ModificationMajorationDOM, acte, activite, [&](const ModificationMajorationDOM& l) {
        return l.codePhase == lecture::premier(phase) && l.positionDOM == position;
      }));
}

Statut ModificationDonnees::annulerModificationsCodeRegroupement(const Code& acte, const Code& activite) {
  Bloc bloc(M, "ModificationDonnees::annulerModificationsCodeRegroupement",
            "Annulation des modifications d'un code regroupement");
  lecture::tracerCode(M, "Code acte    ", acte);
  lecture::tracerCode(M, "Code activite", activite);
  // A grouping code belongs to the activity and not to a phase, so the act and the activity are
  // the whole key and the predicate accepts each row that matches them.
  return bloc.fermer(annulerModificationsActe<ModificationCodeRegroupement>(
      IdTable::ModificationCodeRegroupement, acte, activite, [](const ModificationCodeRegroupement&) { return true; }));
}

// ---- cancels of runs: the newest histories of the run go, one per row

namespace {

// Removes the n newest rows of an owner's run; the row that becomes the
// newest takes the end the run had before the overrides.
template <class P, class H>
[[nodiscard]] Statut supprimerDerniersHistoriques(const Run<P>& run, Table* historiques, unsigned short n,
                                                  const char* assertion) {
  // A reference into the owner's own row: lowering t.nombre further down updates the owner itself.
  // The run is a contiguous stretch of the history table that starts at t.position with its newest
  // row.
  Tranche& t = run.propre();
  if (t.nombre == 0 || historiques == nullptr) {
    Trace::erreur(M, "historique vide");
    return CR_PARAMETRE;
  }
  // The overrides added as many rows as were recorded: the referential's own
  // newest history always stays.
  TR_ASSERT_TEXTE(t.nombre > n, assertion);
  // The end of the run is computed in 64 bits so that the sum can't wrap and pass the test by
  // accident. The row accesses and the erase below rely on the run lying wholly inside the table.
  TR_ASSERT_TEXTE(std::uint64_t{t.position} + t.nombre <= historiques->lireNombreLignes(),
                  "tableHisto->nombreLignes > 0");
  // Must come before the erase, while both rows still exist at these indices. With position 10,
  // nombre 5 and n 2, row 12 takes the end date of row 10, then rows 10 and 11 go and the run is
  // left with 3 rows starting at 10.
  historiques->ligneDe<H>(t.position + n)->dateFin = historiques->ligneDe<H>(t.position)->dateFin;
  auto& lignes = historiques->lignes();
  lignes.erase(lignes.begin() + t.position, lignes.begin() + t.position + n);
  // The vector was edited directly, so the table's row count has to be brought back in line with
  // it before anyone reads it.
  historiques->ajusterNombreLignes();
  t.nombre = static_cast<std::uint16_t>(t.nombre - n);
  // The erase moved up the rows behind the run, so the owners that follow must start n rows
  // earlier; without this they would read their neighbour's histories. It relies on the runs lying
  // in the table in the same order as their owners. Owners before this one keep their start.
  for (std::uint32_t i = run.indice + 1; i < run.proprietaires->lireNombreLignes(); ++i)
    run.de(i).position = static_cast<std::uint16_t>(run.de(i).position - n);
  return CR_OK;
}

// Removes the n newest rows of a whole dated table (row 0 newest).
template <class H>
[[nodiscard]] Statut supprimerDernieresLignes(Table* t, unsigned short n) {
  if (t == nullptr || t->lireNombreLignes() == 0) {
    Trace::erreur(M, "table vide");
    return CR_PARAMETRE;
  }
  // Strictly more than n rows are needed: row n is the one that becomes the newest, and it is read
  // just below.
  TR_ASSERT_TEXTE(t->lireNombreLignes() > n, "table->nombreLignes > 0");
  // Same handover as for a run, over the whole table. With 4 rows and n equal to 1, row 1 takes
  // the end date of row 0, row 0 goes and 3 rows remain. Reversing the two steps would lose that
  // end date.
  t->ligneDe<H>(n)->dateFin = t->ligneDe<H>(0)->dateFin;
  auto& lignes = t->lignes();
  lignes.erase(lignes.begin(), lignes.begin() + n);
  t->ajusterNombreLignes();
  return CR_OK;
}

}  // namespace

// The search gives both the owner and its index, but the removal works from the index, because it
// also has to shift the runs of the owners that come after it.
Statut ModificationDonnees::supprimerDerniersHistoriquesAssociationNP(const Code& association, unsigned short nombre) {
  AssociationNonPrevue* proprietaire = nullptr;
  std::uint32_t indice = 0;
  const Statut cr = chercherAssociationNP(association, &proprietaire, &indice);
  if (cr != CR_OK) return cr;
  return supprimerDerniersHistoriques<AssociationNonPrevue, HistoriqueAssociationNonPrevue>(
      Run<AssociationNonPrevue>{table(IdTable::AssociationNonPrevue), indice, &AssociationNonPrevue::historiques},
      table(IdTable::HistoriqueAssociationNonPrevue), nombre, "associationsNP[indice]->nombreHistoriques > 0");
}

Statut ModificationDonnees::supprimerDerniersHistoriquesValeurModificateur(const Code& modificateur,
                                                                           unsigned short nombre) {
  Modificateur* proprietaire = nullptr;
  std::uint32_t indice = 0;
  const Statut cr = chercherModificateur(modificateur, &proprietaire, &indice);
  if (cr != CR_OK) return cr;
  return supprimerDerniersHistoriques<Modificateur, HistoriqueValeurModificateur>(
      Run<Modificateur>{table(IdTable::Modificateur), indice, &Modificateur::historiquesValeur},
      table(IdTable::HistoriqueValeurModificateur), nombre, "modificateurs[indice]->nombreHistoriquesValeur > 0");
}

// The thresholds have no owner: the whole table is a single dated sequence, so no position has to
// be shifted. The count must cover the recorded changes of all positions, as the caller below
// does.
Statut ModificationDonnees::supprimerDerniersHistoriquesSeuilExoTM(unsigned short nombre) {
  return supprimerDernieresLignes<Seuil>(table(IdTable::Seuil), nombre);
}

Statut ModificationDonnees::supprimerDerniersHistoriquesValeursNonConventionnes(unsigned short nombre) {
  return supprimerDernieresLignes<ReductionNonConventionne>(table(IdTable::ReductionNonConventionne), nombre);
}

Statut ModificationDonnees::annulerModificationsCoefficientAssociationNonPrevue(const Code& association) {
  Bloc bloc(M, "ModificationDonnees::annulerModificationsCoefficientAssociationNonPrevue",
            "Annulation des modifications du coefficient d'une association non prevue");
  lecture::tracerCode(M, "Code association", association);
  Separation s;
  // Selects the rows of this association whatever their effect date. Their number matters as much
  // as their content, since it tells how many histories were added to the run.
  Statut cr = s.separer<ModificationRegleAssociationNonPrevue>(
      table(IdTable::ModificationRegleAssociationNonPrevue),
      [&](const ModificationRegleAssociationNonPrevue& l) { return l.codeAssociation == lecture::seul(association); });
  if (cr != CR_OK) return bloc.fermer(cr);
  if (s.nombre() == 0) {
    Trace::erreur(M, "Donnee non modifiee");
    return bloc.fermer(CR_NON_MODIFIE);
  }
  // The histories go first because this step can fail; the recorded rows follow only on success.
  // Otherwise the recorded rows and the added histories would no longer match in number, and a
  // later cancel would remove the wrong count. For three recorded coefficients, the three newest
  // histories go.
  cr = supprimerDerniersHistoriquesAssociationNP(association, static_cast<unsigned short>(s.nombre()));
  if (cr == CR_OK) s.retirer(tablesModifiees_);
  return bloc.fermer(cr);
}

Statut ModificationDonnees::annulerModificationsValeurModificateur(const Code& modificateur) {
  Bloc bloc(M, "ModificationDonnees::annulerModificationsValeurModificateur",
            "Annulation des modifications de la valeur d'un modificateur");
  lecture::tracerCode(M, "Code modificateur", modificateur);
  Separation s;
  Statut cr = s.separer<ModificationModificateur>(
      table(IdTable::ModificationModificateur),
      [&](const ModificationModificateur& l) { return l.codeModificateur == lecture::seul(modificateur); });
  if (cr != CR_OK) return bloc.fermer(cr);
  if (s.nombre() == 0) {
    Trace::erreur(M, "Donnee non modifiee");
    return bloc.fermer(CR_NON_MODIFIE);
  }
  // Rates and flat amounts of a modifier are recorded in the same table and counted together here,
  // since both add their row to the same run of values.
  cr = supprimerDerniersHistoriquesValeurModificateur(modificateur, static_cast<unsigned short>(s.nombre()));
  if (cr == CR_OK) s.retirer(tablesModifiees_);
  return bloc.fermer(cr);
}

// ---- cancels of whole dated tables

Statut ModificationDonnees::annulerModificationsSeuilExoTM(unsigned short position) {
  Bloc bloc(M, "ModificationDonnees::annulerModificationsSeuilExoTM",
            "Annulation des modifications d'un seuil d'exoneration");
  Trace::ecrire(M, "Position seuil : %u", unsigned{position});
  Table* modifications = table(IdTable::ModificationSeuil);
  Separation s;
  // Done before table 010 is touched, so that a position without recorded change is refused at no
  // cost. The rows picked stay in the modification table until the very end.
  Statut cr = s.separer<ModificationSeuil>(modifications,
                                           [&](const ModificationSeuil& l) { return l.positionSeuil == position; });
  if (cr != CR_OK) return bloc.fermer(cr);
  if (s.nombre() == 0) {
    Trace::erreur(M, "Donnee non modifiee");
    return bloc.fermer(CR_NON_MODIFIE);
  }
  // Every recorded threshold added a row to table 010: all of them go, then
  // the rows kept are replayed. Table 010 is kept aside first, so that a
  // failure brings it back as it was.
  Table* seuils = table(IdTable::Seuil);
  // Full copies of the rows, not just their order: the removal and the replay may rewrite the end
  // date of a row that stays, which a list of pointers would not bring back.
  std::vector<PtrLigne> avant;
  try {
    avant.reserve(seuils->lireNombreLignes());
    for (std::uint32_t i = 0; i < seuils->lireNombreLignes(); ++i)
      avant.push_back(std::make_unique<Seuil>(*seuils->ligneDe<Seuil>(i)));
  } catch (const std::bad_alloc&) {
    Trace::erreur(M, "probleme d'allocation memoire");
    return bloc.fermer(CR_MEMOIRE);
  }
  // The count is that of the whole modification table, not s.nombre(), because the changes of all
  // positions are interleaved in table 010. With 3 recorded rows of which 1 is for the cancelled
  // position, 3 rows go here and the replay puts 2 back.
  cr = supprimerDerniersHistoriquesSeuilExoTM(static_cast<unsigned short>(modifications->lireNombreLignes()));
  // The cancelled rows are still recorded at this point, hence the position passed for the replay
  // to skip.
  if (cr == CR_OK) cr = rejouerSeuils(position);
  if (cr != CR_OK) {
    // Swapping the vectors needs no new memory, so the way back can't fail for want of it. The
    // half-changed rows end up in avant and are freed on return.
    seuils->lignes().swap(avant);
    seuils->ajusterNombreLignes();
    return bloc.fermer(cr);
  }
  s.retirer(tablesModifiees_);
  return bloc.fermer(CR_OK);
}

// This table has no key to choose by: the cancel takes all recorded rows or none. That is why the
// row count of the modification table is used directly and no replay follows.
Statut ModificationDonnees::annulerModificationsValeurNonConventionnes() {
  Bloc bloc(M, "ModificationDonnees::annulerModificationsValeurNonConventionnes",
            "Annulation des modifications des valeurs appliquees aux non conventionnes");
  Table* modifications = table(IdTable::ModificationNonConventionne);
  if (modifications->lireNombreLignes() == 0) {
    Trace::erreur(M, "Table de modification vide : donnee non modifiee");
    return bloc.fermer(CR_NON_MODIFIE);
  }
  const Statut cr = supprimerDerniersHistoriquesValeursNonConventionnes(
      static_cast<unsigned short>(modifications->lireNombreLignes()));
  // The recorded rows are cleared only once the referential has lost its added rows; after a
  // failure they stay and the flag that asks for a save is not raised.
  if (cr == CR_OK) {
    modifications->lignes().clear();
    modifications->ajusterNombreLignes();
    tablesModifiees_ = true;
  }
  return bloc.fermer(cr);
}

// ---- cancel of the added grouping codes

namespace {

// Copies of whole tables, put back in place of what became of them.
class CopieTables {
 public:
  // L must be the real row type of the table: rows are held through a base pointer, and the copy
  // is made through L. The copies are deep because the cancel also changes fields in place, such
  // as the positions and counts of the code lists. A missing table counts as kept, there being
  // nothing to put back.
  template <class L>
  [[nodiscard]] Statut garder(Table* t) {
    if (t == nullptr) return CR_OK;
    try {
      std::vector<PtrLigne> lignes;
      lignes.reserve(t->lireNombreLignes());
      for (std::uint32_t i = 0; i < t->lireNombreLignes(); ++i)
        lignes.push_back(std::make_unique<L>(*t->ligneDe<L>(i)));
      copies_.emplace_back(t, std::move(lignes));
    } catch (const std::bad_alloc&) {
      Trace::erreur(M, "probleme d'allocation memoire");
      return CR_MEMOIRE;
    }
    return CR_OK;
  }
  // Swaps instead of copying, so it needs no memory when called after a failure. The changed rows
  // land in copies_ and are freed by the clear, which also means that the copies serve once.
  void remettre() {
    for (auto& [t, lignes] : copies_) {
      t->lignes().swap(lignes);
      t->ajusterNombreLignes();
    }
    copies_.clear();
  }

 private:
  std::vector<std::pair<Table*, std::vector<PtrLigne>>> copies_;
};

}  // namespace

// Drops the recorded act changes that move an act to this added code. They can't outlive it: the
// next reading of such an act would replay a move to a code that no longer exists. The argument is
// a fixed-width field of TAILLE_CODE_REGROUPEMENT characters.
Statut ModificationDonnees::supprimerModificationsNouveauCodeRegroupement(const char* code) {
  Table* modifications = table(IdTable::ModificationCodeRegroupement);
  std::vector<PtrLigne> retirees;
  try {
    // Reserved for the worst case, where all rows match, before a single one moves. The push_back
    // calls further down then need no allocation, and lack of memory is reported while the table
    // is still whole.
    retirees.reserve(modifications->lireNombreLignes());
  } catch (const std::bad_alloc&) {
    Trace::erreur(M, "probleme d'allocation memoire");
    return CR_MEMOIRE;
  }
  auto& lignes = modifications->lignes();
  // The stable form keeps the remaining rows in their recorded order, which is the order in which
  // they are replayed. The rows to remove gather at the end.
  const auto fin = std::stable_partition(lignes.begin(), lignes.end(), [&](const PtrLigne& l) {
    return std::memcmp(static_cast<const ModificationCodeRegroupement&>(*l).nouveauCode.c, code,
                       TAILLE_CODE_REGROUPEMENT) != 0;
  });
  for (auto it = fin; it != lignes.end(); ++it) retirees.push_back(std::move(*it));
  lignes.erase(fin, lignes.end());
  modifications->ajusterNombreLignes();
  if (!retirees.empty()) tablesModifiees_ = true;
  // The trees are released after the rows have gone, so that a new reading doesn't apply them
  // again. The moved rows are kept alive until here because they hold the act codes. A failure
  // midway returns with the rows already removed; the caller puts the tables back from its copies.
  for (const auto& l : retirees) {
    const Statut cr = libererActe(static_cast<const ModificationCodeRegroupement&>(*l).codeActe.c);
    if (cr != CR_OK) return cr;
  }
  return CR_OK;
}

// The labels of all code lists share one table, and each row of the list table holds the start and
// the length of its stretch. Removing a label therefore means correcting its own list and those
// that follow. The first match ends the search.
Statut ModificationDonnees::supprimerLibelleCodeRegroupement(const char* code) {
  Table* listes = table(IdTable::Codes);
  Table* libelles = table(IdTable::LibelleCode);
  const Code valeur = codeDe(std::string_view(code, TAILLE_CODE_REGROUPEMENT));
  if (listes != nullptr && listes->lireNombreLignes() > LISTE_CODES_REGROUPEMENT && libelles != nullptr) {
    Codes* liste = listes->ligneDe<Codes>(LISTE_CODES_REGROUPEMENT);
    // The end of the stretch is held to the real size of the label table, so that a list
    // announcing more values than there are rows can't lead the loop outside it.
    const std::uint32_t fin = std::min<std::uint32_t>(std::uint32_t{liste->valeurs.position} + liste->valeurs.nombre,
                                                      libelles->lireNombreLignes());
    for (std::uint32_t i = liste->valeurs.position; i < fin; ++i) {
      if (std::strcmp(libelles->ligneDe<LibelleCode>(i)->valeurCode.lireValeur(), valeur.lireValeur()) != 0) continue;
      libelles->lignes().erase(libelles->lignes().begin() + i);
      libelles->ajusterNombreLignes();
      // With a list starting at 40 with 6 values, removing row 43 leaves 5 values, and a next list
      // that started at 46 now starts at 45. Skipping either correction would make a list show a
      // label of its neighbour.
      --liste->valeurs.nombre;
      for (std::uint32_t j = LISTE_CODES_REGROUPEMENT + 1; j < listes->lireNombreLignes(); ++j)
        --listes->ligneDe<Codes>(j)->valeurs.position;
      return CR_OK;
    }
  }
  Trace::ecrire(M, "ERREUR: code regroupement non trouve dans la table Libelles Codes");
  return CR_PARAMETRE;
}

Statut ModificationDonnees::supprimerCodeRegroupement(const char* code) {
  Table* codes = table(IdTable::CodeRegroupement);
  // A missing table doesn't enter the loop and ends as a code not found.
  for (std::uint32_t i = 0; codes != nullptr && i < codes->lireNombreLignes(); ++i) {
    if (std::memcmp(codes->ligneDe<CodeRegroupement>(i)->codeRegroupement.c, code, TAILLE_CODE_REGROUPEMENT) != 0)
      continue;
    // The label goes before the code's own row because its removal can fail; the row is then still
    // there. Nothing can return an error between the removal of the label and that of the row.
    const Statut cr = supprimerLibelleCodeRegroupement(code);
    if (cr != CR_OK) return cr;
    codes->lignes().erase(codes->lignes().begin() + i);
    codes->ajusterNombreLignes();
    return CR_OK;
  }
  Trace::ecrire(M, "ERREUR: code regroupement non trouve");
  return CR_PARAMETRE;
}

Statut ModificationDonnees::annulerNouveauxCodesRegroupement() {
  Bloc bloc(M, "ModificationDonnees::annulerNouveauxCodesRegroupement", "Annulation des codes regroupement ajoutes");
  Table* ajouts = table(IdTable::ModificationNouveauCodeRegroupement);
  if (ajouts->lireNombreLignes() == 0) {
    Trace::erreur(M, "Table de modification vide : donnee non modifiee");
    return bloc.fermer(CR_NON_MODIFIE);
  }
  // Code by code, over a copy of every table the loop changes: a failure
  // puts them all back, so that the cancel takes every added code or none.
  // (An act tree released on the way is read again from what is back.)
  CopieTables copie;
  // All copies are taken before the first change. If one can't be made, the cancel stops with
  // nothing touched and no restoring is needed.
  Statut cr = copie.garder<ModificationNouveauCodeRegroupement>(ajouts);
  if (cr == CR_OK) cr = copie.garder<ModificationCodeRegroupement>(table(IdTable::ModificationCodeRegroupement));
  if (cr == CR_OK) cr = copie.garder<Codes>(table(IdTable::Codes));
  if (cr == CR_OK) cr = copie.garder<LibelleCode>(table(IdTable::LibelleCode));
  if (cr == CR_OK) cr = copie.garder<CodeRegroupement>(table(IdTable::CodeRegroupement));
  if (cr != CR_OK) return bloc.fermer(cr);
  // Saved because the steps of the loop raise the flag as they go. After a restore it must go back
  // to its earlier value: still true if other changes were waiting for a save, false otherwise.
  const bool modifieesAvant = tablesModifiees_;
  // Row 0 is handled at each turn and removed at the end of it, so the loop ends when the table is
  // empty. A failure leaves the row in place, and the status stops the loop.
  while (cr == CR_OK && ajouts->lireNombreLignes() != 0) {
    char code[TAILLE_CODE_REGROUPEMENT];
    std::memcpy(code, ajouts->ligneDe<ModificationNouveauCodeRegroupement>(0)->codeRegroupement.c, sizeof code);
    // The act changes that use the code go first, then its label and the code itself, and last the
    // record of its addition. With two added codes, a failure on the second brings back the first
    // too.
    cr = supprimerModificationsNouveauCodeRegroupement(code);
    if (cr == CR_OK) cr = supprimerCodeRegroupement(code);
    if (cr == CR_OK) {
      ajouts->lignes().erase(ajouts->lignes().begin());
      ajouts->ajusterNombreLignes();
      tablesModifiees_ = true;
    }
  }
  if (cr != CR_OK) {
    copie.remettre();
    tablesModifiees_ = modifieesAvant;
  }
  return bloc.fermer(cr);
}

// ---- start-up replays

Statut ModificationDonnees::appliquerModificationsReglesAssociationsNP() {
  Bloc bloc(M, "ModificationDonnees::appliquerModificationsReglesAssociationsNP",
            "Application des modifications des coefficients des associations non prevues");
  const Table* t = table(IdTable::ModificationRegleAssociationNonPrevue);
  for (std::uint32_t i = 0; i < lignesDe(t); ++i) {
    // Rows are replayed in their recorded order, and the first one that fails ends the replay with
    // its status; those after it are not applied. The false passed to the modifying method is
    // common to all replays: the change is already recorded in the table being walked.
    const auto* l = t->ligneDe<ModificationRegleAssociationNonPrevue>(i);
    Coefficient coefficient;
    // A recorded coefficient is not checked when the file is read.
    Statut cr = Coefficient::depuisDonnee(l->coefficient, coefficient, M);
    if (cr == CR_OK)
      cr = modifierCoefficientAssociationNonPrevue(codeDe(lecture::vue(l->codeAssociation)), l->dateEffet, coefficient,
                                                   false);
    if (cr != CR_OK) return bloc.fermer(cr);
  }
  return bloc.fermer(CR_OK);
}

Statut ModificationDonnees::appliquerModificationsModificateurs() {
  Bloc bloc(M, "ModificationDonnees::appliquerModificationsModificateurs",
            "Application des modifications des valeurs des modificateurs");
  const Table* t = table(IdTable::ModificationModificateur);
  for (std::uint32_t i = 0; i < lignesDe(t); ++i) {
    // One row holds both a rate and a flat amount, and the amount decides. With forfait 0.0 and
    // taux 0.5 the rate is replayed; with forfait 12.5 the amount is replayed and taux is not
    // looked at.
    const auto* l = t->ligneDe<ModificationModificateur>(i);
    const Code code = codeDe(lecture::vue(l->codeModificateur));
    Statut cr = CR_OK;
    // A row without flat amount recorded a rate.
    if (l->forfait == 0.0) {
      Coefficient taux;
      cr = Coefficient::depuisDonnee(l->taux, taux, M);
      if (cr == CR_OK) cr = modifierTauxModificateur(code, l->dateEffet, taux, false);
    } else {
      cr = modifierForfaitModificateur(code, l->dateEffet, Montant(l->forfait), false);
    }
    if (cr != CR_OK) return bloc.fermer(cr);
  }
  return bloc.fermer(CR_OK);
}

Statut ModificationDonnees::appliquerModificationsReductionNC() {
  Bloc bloc(M, "ModificationDonnees::appliquerModificationsReductionNC",
            "Application des modifications des valeurs des non conventionnes");
  const Table* t = table(IdTable::ModificationNonConventionne);
  for (std::uint32_t i = 0; i < lignesDe(t); ++i) {
    const auto* l = t->ligneDe<ModificationNonConventionne>(i);
    Statut cr = CR_OK;
    // Same convention as for the modifiers: a zero amount means that the row holds a rate. The
    // rate is converted with a check before use, so a bad recorded value stops the replay instead
    // of reaching the referential.
    if (l->forfait == 0.0) {
      Coefficient taux;
      cr = Coefficient::depuisDonnee(l->taux, taux, M);
      if (cr == CR_OK) cr = modifierTauxNonConventionnes(l->dateEffet, taux, false);
    } else {
      cr = modifierForfaitNonConventionnes(l->dateEffet, Montant(l->forfait), false);
    }
    if (cr != CR_OK) return bloc.fermer(cr);
  }
  return bloc.fermer(CR_OK);
}

// Position 0 stands for no exclusion, which is free for that use since the threshold positions
// start at 1. With rows for positions 1, 2, 4 and 2, excluding 2 replays the first and the third;
// passing 0 replays all four.
Statut ModificationDonnees::rejouerSeuils(unsigned short positionExclue) {
  const Table* t = table(IdTable::ModificationSeuil);
  for (std::uint32_t i = 0; i < lignesDe(t); ++i) {
    const auto* l = t->ligneDe<ModificationSeuil>(i);
    if (positionExclue != 0 && l->positionSeuil == positionExclue) continue;
    const Statut cr = modifierSeuil(l->dateEffet, l->positionSeuil, Montant(l->seuil), false);
    if (cr != CR_OK) return cr;
  }
  return CR_OK;
}

Statut ModificationDonnees::appliquerModificationsSeuils() {
  Bloc bloc(M, "ModificationDonnees::appliquerModificationsSeuils",
            "Application des modifications des seuils d'exoneration");
  return bloc.fermer(rejouerSeuils(0));
}

Statut ModificationDonnees::appliquerModificationsNouveauCodeRegroupement() {
  Bloc bloc(M, "ModificationDonnees::appliquerModificationsNouveauCodeRegroupement",
            "Application des codes regroupement ajoutes");
  // These codes have to be in the referential before an act is read, since a recorded change of an
  // act may move it to one of them.
  const Table* t = table(IdTable::ModificationNouveauCodeRegroupement);
  for (std::uint32_t i = 0; i < lignesDe(t); ++i) {
    const auto* l = t->ligneDe<ModificationNouveauCodeRegroupement>(i);
    const Statut cr = ajouterCodeRegroupement(l->dateEffet, codeDe(l->codeRegroupement.vue()), l->libelle, false);
    if (cr != CR_OK) return bloc.fermer(cr);
  }
  return bloc.fermer(CR_OK);
}

// ---- replays onto an act's tree

Statut ModificationDonnees::appliquerModificationsCodesRegroupement(const char* codeActe, NiveauActe* acte) {
  Bloc bloc(M, "ModificationDonnees::appliquerModificationsCodesRegroupement",
            "Application des modifications des codes regroupement d'un acte");
  const Code code = codeDe(std::string_view(codeActe, TAILLE_CODE_ACTE));
  Statut cr = CR_OK;
  // The scan calls the function for the rows of this act and stops when it returns false. The
  // status is carried out through the captured cr, so an act without recorded change leaves it at
  // CR_OK.
  lecture::parcourirLignesActe<ModificationCodeRegroupement>(
      table(IdTable::ModificationCodeRegroupement), codeActe, false,
      [&](std::uint32_t, const ModificationCodeRegroupement& l) {
        NiveauActivite* activite = nullptr;
        if (acte->chercherActivite(l.codeActivite, &activite) != CR_OK) {
          Trace::ecrire(M, "Code activite de la table de modification introuvable dans la donnee acte du Referentiel");
          cr = CR_PARAMETRE;
        } else {
          // The activity found in the tree received is handed over, so that the change lands in
          // the tree being completed.
          cr = modifierCodeRegroupement(code, codeDe(lecture::vue(l.codeActivite)), l.dateEffet,
                                        codeDe(l.nouveauCode.vue()), false, activite);
        }
        return cr == CR_OK;
      });
  return bloc.fermer(cr);
}

Statut ModificationDonnees::chercherModificationsHistoriquePhase(
    std::pmr::vector<ModificationHistoriquePhase>& modifications, const char* codeActe) {
  // Kept in order of activity, phase and effect date; equal keys keep the
  // order of the scan (prices, then supplements, then majorations).
  auto inserer = [&](const ModificationHistoriquePhase& m) {
    // upper_bound gives the place after the equal keys, which is what keeps the scan order among
    // them; lower_bound would reverse it. A price and a supplement for the same phase and date
    // thus stay in that order.
    const auto place = std::upper_bound(modifications.begin(), modifications.end(), m,
                                        [](const ModificationHistoriquePhase& a, const ModificationHistoriquePhase& b) {
                                          // The single characters are made into strings for
                                          // strcmp, which compares them as unsigned values. The
                                          // order is then the same whether char is signed or not,
                                          // and an empty code comes first.
                                          const char ca[2] = {a.activite, '\0'};
                                          const char cb[2] = {b.activite, '\0'};
                                          if (const int c = std::strcmp(ca, cb); c != 0) return c < 0;
                                          const char pa[2] = {a.phase, '\0'};
                                          const char pb[2] = {b.phase, '\0'};
                                          if (const int c = std::strcmp(pa, pb); c != 0) return c < 0;
                                          return a.dateEffet < b.dateEffet;
                                        });
    modifications.insert(place, m);
  };
  // The pointer serves only to name the row type; it is null and not read. The table number must
  // designate the same table that the replay reads for this genre, because what is kept is the
  // row's index and not a copy.
  auto parcourir = [&](auto* type, unsigned short identifiant, std::uint16_t genre) {
    using L = std::remove_pointer_t<decltype(type)>;
    lecture::parcourirLignesActe<L>(table(identifiant), codeActe, false, [&](std::uint32_t i, const L& l) {
      // The index holds as long as the table keeps its rows in place, so no recorded row may be
      // added or removed between this scan and the replay.
      inserer(ModificationHistoriquePhase{l.codeActivite, l.codePhase, l.dateEffet, genre, i});
      return true;
    });
  };
  // The insertions can exhaust the memory, and the exception is turned into a status here so that
  // the reading of the act ends with an error instead of an unwinding.
  try {
    // The order of these three calls decides the order of the overrides that share activity, phase
    // and date.
    parcourir(static_cast<ModificationPrixUnitaire*>(nullptr), 35, ModificationHistoriquePhase::PRIX_UNITAIRE);
    parcourir(static_cast<ModificationSupplementCharge*>(nullptr), 36, ModificationHistoriquePhase::SUPPLEMENT_CHARGE);
    parcourir(static_cast<ModificationMajorationDOM*>(nullptr), 37, ModificationHistoriquePhase::MAJORATION_DOM);
  } catch (const std::bad_alloc&) {
    Trace::ecrire(M, "ERREUR: erreur d'allocation memoire lors de la creation du tableau modificationsTemp");
    return CR_MEMOIRE;
  }
  return CR_OK;
}

// The activity is looked up first, then the phase within it. Both misses give CR_PARAMETRE and
// differ only in their trace line; niveau is to be used only after CR_OK.
Statut ModificationDonnees::rechercherNiveauPhase(NiveauActe* acte, char activite, char phase, NiveauPhase** niveau) {
  NiveauActivite* a = nullptr;
  if (acte->chercherActivite(activite, &a) != CR_OK) {
    Trace::ecrire(M,
                  "ERREUR: Code activite de la table de modification introuvable dans la donnee acte du "
                  "Referentiel");
    return CR_PARAMETRE;
  }
  if (a->chercherNiveauPhase(phase, niveau) != CR_OK) {
    Trace::ecrire(M, "ERREUR: Code phase de la table de modification introuvable dans la donnee acte du Referentiel");
    return CR_PARAMETRE;
  }
  return CR_OK;
}

Statut ModificationDonnees::appliquerModificationsHistoriquePhase(const char* codeActe, NiveauActe* acte) {
  Bloc bloc(M, "ModificationDonnees::appliquerModificationsHistoriquePhase",
            "Application des modifications des historiques de phase d'un acte");
  // Every act read is replayed, and most have a few overrides if any: their
  // list is kept on the stack, the heap serving only longer ones.
  alignas(ModificationHistoriquePhase) std::byte place[32 * sizeof(ModificationHistoriquePhase)];
  std::pmr::monotonic_buffer_resource memoire(place, sizeof place);
  // Declared after its resource, so that it is destroyed first. The resource doesn't reuse the
  // space given up when the vector grows: where the capacity doubles, 1 + 2 + 4 + 8 + 16 takes 31
  // of the 32 places, and a 17th override goes to the heap.
  std::pmr::vector<ModificationHistoriquePhase> modifications(&memoire);
  Statut cr = chercherModificationsHistoriquePhase(modifications, codeActe);
  if (cr != CR_OK) return bloc.fermer(cr);
  const Code code = codeDe(std::string_view(codeActe, TAILLE_CODE_ACTE));
  for (const ModificationHistoriquePhase& m : modifications) {
    NiveauPhase* phase = nullptr;
    cr = rechercherNiveauPhase(acte, m.activite, m.phase, &phase);
    if (cr != CR_OK) return bloc.fermer(cr);
    const Code activite = codeDe(lecture::vue(m.activite));
    const Code codePhase = codeDe(lecture::vue(m.phase));
    // The genre tells which table m.position indexes. The scan sets only three genres, so the
    // default case is the majorations; a new genre needs its own case, or its index would be used
    // on the wrong table.
    switch (m.type) {
      case ModificationHistoriquePhase::PRIX_UNITAIRE: {
        const auto* l = table(IdTable::ModificationPrixUnitaire)->ligneDe<ModificationPrixUnitaire>(m.position);
        cr = modifierPrixUnitaire(code, activite, codePhase, l->dateEffet, Montant(l->prixUnitaire), false, phase);
        break;
      }
      case ModificationHistoriquePhase::SUPPLEMENT_CHARGE: {
        const auto* l = table(IdTable::ModificationSupplementCharge)->ligneDe<ModificationSupplementCharge>(m.position);
        cr = modifierSupplementCharges(code, activite, codePhase, l->dateEffet, Montant(l->supplementCharge), false,
                                       phase);
        break;
      }
      default: {
        const auto* l = table(IdTable::ModificationMajorationDOM)->ligneDe<ModificationMajorationDOM>(m.position);
        // A recorded majoration is not checked when the file is read.
        Coefficient majoration;
        cr = Coefficient::depuisDonnee(l->majoration, majoration, M);
        if (cr == CR_OK)
          cr = modifierMajorationDOM(code, activite, codePhase, l->dateEffet, l->positionDOM, majoration, false, phase);
        break;
      }
    }
    // Stops at the first override that fails. Those before it are already in the tree, so the
    // caller must look at the status before using the act.
    if (cr != CR_OK) return bloc.fermer(cr);
  }
  return bloc.fermer(CR_OK);
}

}  // namespace tarifref
