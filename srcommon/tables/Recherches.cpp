// Searches that start from a row: the dated searches of the master rows, the
// specialty of a nature of service and the exception of a forcing indicator.
#include <cstring>

#include "LignesHistoriques.h"
#include "LignesModificateurs.h"
#include "LignesRegles.h"
#include "RechercheDatee.h"

namespace tarifref {

namespace {

// The first row of a row's run of a child table that passes the test:
// 0 with the row, or 0xD002 with the output untouched. Rows past the end
// of the child table are never read.
template <class L, class Test>
[[nodiscard]] Statut premiereLigne(const Referentiel* referentiel, IdTable table, const Tranche& tranche, L** sortie,
                                   Test test) {
  // A null referential is treated like an absent table: the loop below makes no turn and the
  // answer is CR_CLE_ABSENTE.
  const Table* enfant = referentiel != nullptr ? referentiel->lireTable(table) : nullptr;
  // The end of the run is exclusive: position 10 and nombre 3 give 13, so rows 10, 11 and 12 are
  // candidates.
  const std::uint32_t fin = std::uint32_t{tranche.position} + tranche.nombre;
  // Both the run's end and the child table's count bound the loop: for a run of rows 10 to 12 in a
  // table of 12 rows, only 10 and 11 are tested. An empty run makes no turn. The null check on
  // enfant has to stay ahead of the call to its count.
  for (std::uint32_t i = tranche.position; enfant != nullptr && i < fin && i < enfant->lireNombreLignes(); ++i) {
    L* ligne = enfant->ligneDe<L>(i);
    // File order decides between several matches: the first one wins and later ones are not looked
    // at.
    if (test(*ligne)) {
      *sortie = ligne;
      return CR_OK;
    }
  }
  // An absent referential, an absent table, an empty run and a run without a match all end here,
  // so the status alone does not tell them apart.
  return CR_CLE_ABSENTE;
}

}  // namespace

// The run in historiques limits the search to this row's own history. Its position and nombre
// count rows of the table named by the IdTable, so the two must go together. The row class is
// deduced from the type of historique and rows are cast to it without a check, so the IdTable must
// also name the table of that class. The same holds for the dated searches below. The output is
// written only on CR_OK.
Statut AssociationNonPrevue::rechercherHistoriqueAssociationNP(const Date& reference,
                                                               HistoriqueAssociationNonPrevue** historique,
                                                               const Referentiel* referentiel) const {
  // The text only labels the traces and has no part in the search.
  return rechercherHistoriqueDate("AssociationNonPrevue::rechercherHistoriqueAssociationNP", referentiel,
                                  IdTable::HistoriqueAssociationNonPrevue, historiques.position, historiques.nombre,
                                  reference, historique);
}

Statut RegleTarifaire::rechercherHistoRegleTarifaire(const Date& reference, HistoriqueRegleTarifaire** historique,
                                                     const Referentiel* referentiel) const {
  return rechercherHistoriqueDate("RegleTarifaire::rechercherHistoRegleTarifaire", referentiel,
                                  IdTable::HistoriqueRegleTarifaire, historiques.position, historiques.nombre,
                                  reference, historique);
}

Statut Specialite::chercherHistoriqueSpecialite(const Date& reference, HistoriqueSpecialite** historique,
                                                const Referentiel* referentiel) const {
  return rechercherHistoriqueDate("Specialite::chercherHistoriqueSpecialite", referentiel,
                                  IdTable::HistoriqueSpecialite, historiques.position, historiques.nombre, reference,
                                  historique);
}

Statut ClasseSpecialite::chercherHistoriqueClasseSpecialite(const Date& reference,
                                                            HistoriqueClasseSpecialite** historique,
                                                            const Referentiel* referentiel) const {
  return rechercherHistoriqueDate("ClasseSpecialite::chercherHistoriqueClasseSpecialite", referentiel,
                                  IdTable::HistoriqueClasseSpecialite, historiques.position, historiques.nombre,
                                  reference, historique);
}

Statut ConceptCCAM::rechercherHistoriqueConceptCCAM(const Date& reference, HistoriqueConceptCCAM** historique,
                                                    const Referentiel* referentiel) const {
  return rechercherHistoriqueDate("ConceptCCAM::rechercherHistoriqueConceptCCAM", referentiel,
                                  IdTable::HistoriqueConceptCCAM, historiques.position, historiques.nombre, reference,
                                  historique);
}

// This class holds four separate runs, one for each of its history tables. Run, IdTable and output
// type must change together: the run of one table applied to another would select rows unrelated
// to this modifier.
Statut Modificateur::rechercherHistoriqueAgeModificateur(const Date& reference, HistoriqueAgeModificateur** historique,
                                                         const Referentiel* referentiel) const {
  return rechercherHistoriqueDate("Modificateur::rechercherHistoriqueAgeModificateur", referentiel,
                                  IdTable::HistoriqueAgeModificateur, historiquesAge.position, historiquesAge.nombre,
                                  reference, historique);
}

Statut Modificateur::rechercherHistoriqueCoherenceModificateurs(const Date& reference,
                                                                HistoriqueCoherenceModificateur** historique,
                                                                const Referentiel* referentiel) const {
  return rechercherHistoriqueDate("Modificateur::rechercherHistoriqueCoherenceModificateurs", referentiel,
                                  IdTable::HistoriqueCoherenceModificateur, historiquesCoherence.position,
                                  historiquesCoherence.nombre, reference, historique);
}

Statut Modificateur::rechercherHistoriqueValeurModificateurs(const Date& reference,
                                                             HistoriqueValeurModificateur** historique,
                                                             const Referentiel* referentiel) const {
  return rechercherHistoriqueDate("Modificateur::rechercherHistoriqueValeurModificateurs", referentiel,
                                  IdTable::HistoriqueValeurModificateur, historiquesValeur.position,
                                  historiquesValeur.nombre, reference, historique);
}

Statut Modificateur::rechercherHistoriqueModificateursOC(const Date& reference, HistoriqueModificateurOC** historique,
                                                         const Referentiel* referentiel) const {
  return rechercherHistoriqueDate("Modificateur::rechercherHistoriqueModificateursOC", referentiel,
                                  IdTable::HistoriqueModificateurOC, historiquesOC.position, historiquesOC.nombre,
                                  reference, historique);
}

// Looks in the run specialites for the row whose 2-byte specialty equals the given code padded to
// the same width. CR_PARAMETRE means a code too long for the key, CR_CLE_ABSENTE no such row; the
// output is untouched in both cases.
Statut ObligationCodage::rechercherDateObligationCodage(const Code& specialite, DateObligationCodage** date,
                                                        const Referentiel* referentiel) const {
  Trace::debut(TR_CONSULTATION, "ObligationCodage::rechercherDateObligationCodage : specialite = %s",
               specialite.lireValeur());
  Statut cr = CR_OK;
  // The 2-character key: the code's characters, blank-padded.
  char cle[2] = {' ', ' '};
  const std::size_t taille = specialite.lireTaille();
  // The length is tested before the copies below, which write into a 2-byte buffer: a code of 3
  // characters is refused here and no row is looked at.
  if (taille > sizeof cle) {
    Trace::erreur(TR_CONSULTATION, "La taille du code excede la taille attendue pour le buffer");
    cr = CR_PARAMETRE;
  } else if (specialites.nombre == 0) {
    std::memcpy(cle, specialite.lireValeur(), taille);
    // An empty run gets its own message, but the same status as a specialty missing from a run
    // that has rows.
    Trace::ecrire(TR_CONSULTATION, "ERREUR : Pas de code specialite pour cette nature de prestation");
    cr = CR_CLE_ABSENTE;
  } else {
    std::memcpy(cle, specialite.lireValeur(), taille);
    // The key has no terminator, so both bytes are compared with memcmp: the code "1" matches a
    // row holding "1" and a blank.
    cr = premiereLigne(
        referentiel, IdTable::DateObligationCodage, specialites, date,
        [&](const DateObligationCodage& ligne) { return std::memcmp(ligne.codeSpecialite.c, cle, sizeof cle) == 0; });
    if (cr != CR_OK)
      Trace::ecrire(TR_CONSULTATION, "ERREUR : Code specialite non trouve dans la table Dates Obligation Codage");
  }
  // The failures above set cr instead of returning, so that this closing trace still answers the
  // opening one.
  Trace::fin(TR_CONSULTATION, "Code retour ObligationCodage::rechercherDateObligationCodage : 0x%04X", unsigned{cr});
  return cr;
}

// Finding a row in the run exceptions means that the two indicators together are an exception to
// the priority rule. CR_CLE_ABSENTE is thus an ordinary answer here, not necessarily a failure.
Statut ExceptionPrioriteIndicateur::rechercherCombinaisonException(const Code& indicateurCherche,
                                                                   ValeurException** exception,
                                                                   const Referentiel* referentiel) const {
  Trace::debut(TR_CONSULTATION, "ExceptionPrioriteIndicateur::rechercherCombinaisonException : indicateur = %s",
               indicateurCherche.lireValeur());
  // Only the first character takes part in the search: "12" would match a row holding '1'.
  const char premier = indicateurCherche.lireValeur()[0];
  const Statut cr = premiereLigne(referentiel, IdTable::ValeurException, exceptions, exception,
                                  [&](const ValeurException& ligne) { return ligne.indicateurPresent == premier; });
  // This message is also written when the referential or the table is absent, since premiereLigne
  // gives the same status for both.
  if (cr != CR_OK)
    Trace::ecrire(TR_CONSULTATION,
                  "ERREUR : La combinaison des deux indicateurs n'est pas une exception à la regle de priorite");
  Trace::fin(TR_CONSULTATION, "Code retour ExceptionPrioriteIndicateur::rechercherCombinaisonException : 0x%04X",
             unsigned{cr});
  return cr;
}

}  // namespace tarifref
