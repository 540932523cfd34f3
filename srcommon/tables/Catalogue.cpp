/*
 * Builds, at compile time, the constant table that maps a table number to its row class: its
 * names, file letter, deferral flag and the functions that make or measure rows. One macro derives
 * the identifier, the class text and the template instantiations from a single name, so they
 * cannot disagree. A compile-time check then proves that positions match identifiers, which lets
 * the lookup index the array directly. Nothing here changes at run time, so lookups need no prior
 * call.
 */
#include "Catalogue.h"

#include "Lignes.h"
#include "Table.h"

namespace tarifref {

namespace {

// One instantiation per row class gives every maker the same signature, so its address fits the
// creer field. The new row leaves as a LigneTable pointer that the caller owns.
template <class L>
std::unique_ptr<LigneTable> creer() {
  return std::make_unique<L>();
}

// Leaving out the last argument gives a table that is not deferred; ActeIndexe, Arborescence and
// MotCle pass true.
template <class L>
constexpr EntreeCatalogue entree(IdTable id, const char* classe, const char* nomTable, char fichier,
                                 bool differee = false) {
  // The values are matched to the fields of EntreeCatalogue by position, so a field added or moved
  // there must be moved here too. The functions are stored, not called: tailleMinimale builds a
  // blank row and walks its layout only when someone calls it.
  return EntreeCatalogue{id,
                         classe,
                         nomTable,
                         fichier,
                         differee,
                         &creer<L>,
                         &Table::creerBloc<L>,
                         &Table::creerLignesFixes<L>,
                         &LigneDecrite<L>::tailleMinimale};
}

// An entry at the identifier IdTable::L, for the row class L, named "L".
#define ENTREE(L, ...) entree<L>(IdTable::L, #L, __VA_ARGS__)

// The id of a gap is 0, the same as Index, so it cannot mark the gap. The null classe and creer
// do, and the order check and the lookup test them.
constexpr EntreeCatalogue AUCUNE{IdTable{}, nullptr, nullptr, 0, false, nullptr, nullptr, nullptr, nullptr};

// Indexed by identifier; 015 and 028 name no class.
constexpr EntreeCatalogue CATALOGUE[NOMBRE_IDENTIFIANTS] = {
    ENTREE(Index, "Index", 'R'),
    ENTREE(AssociationNonPrevue, "Associations NP", 'R'),
    ENTREE(HistoriqueAssociationNonPrevue, "Historique Associations NP", 'R'),
    ENTREE(RegleTarifaire, "Regles Tarifaires", 'R'),
    ENTREE(HistoriqueRegleTarifaire, "historiques des regles tarifaires", 'R'),
    ENTREE(Specialite, "Specialites", 'R'),
    ENTREE(HistoriqueSpecialite, "historiques des specialites", 'R'),
    ENTREE(ClasseSpecialite, "Classes Specialites", 'R'),
    ENTREE(HistoriqueClasseSpecialite, "Historiques Classes Specialites", 'R'),
    ENTREE(SpecialiteDansClasse, "specialites des classes", 'R'),
    ENTREE(Seuil, "Seuils", 'R'),
    ENTREE(JourFerieCaisse, "Jours Feries Caisse", 'R'),
    ENTREE(JourFerieListe, "Jours Feries Liste", 'R'),
    ENTREE(ReductionNonConventionne, "Reductions Non Conventionnees", 'R'),
    ENTREE(CodeRegroupement, "Codes Regroupement", 'R'),
    AUCUNE,
    ENTREE(ObligationCodage, "Obligations Codage", 'R'),
    ENTREE(DateObligationCodage, "Dates Obligation Codage", 'R'),
    ENTREE(NombreModificateurTarifant, "Nombre Modificateurs Tarifiants", 'R'),
    ENTREE(ConceptCCAM, "Concepts CCAM", 'R'),
    ENTREE(HistoriqueConceptCCAM, "Historiques Concepts CCAM", 'R'),
    ENTREE(ValeurConceptCCAM, "Valeurs Concepts CCAM", 'R'),
    ENTREE(Modificateur, "Modificateurs", 'R'),
    ENTREE(HistoriqueAgeModificateur, "historiques d'age des modificateurs", 'R'),
    ENTREE(ModificateurCompatible, "Modificateurs Compatibles", 'R'),
    ENTREE(HistoriqueCoherenceModificateur, "historiques de coherence des modificateurs", 'R'),
    ENTREE(HistoriqueValeurModificateur, "Historique Valeurs Modificateur", 'R'),
    ENTREE(HistoriqueModificateurOC, "historiques OC des modificateurs", 'R'),
    AUCUNE,
    ENTREE(Synonyme, "Synonymes", 'R'),
    ENTREE(ActeIndexe, "Actes Indexes", 'R', true),
    ENTREE(Arborescence, "Arborescence", 'R', true),
    ENTREE(Codes, "Codes", 'R'),
    ENTREE(LibelleCode, "Libelles Codes", 'R'),
    ENTREE(InformationRegle, "Informations Regles", 'R'),
    ENTREE(ModificationPrixUnitaire, "modifications des prix unitaires", 'M'),
    ENTREE(ModificationSupplementCharge, "modifications des supplements de charge", 'M'),
    ENTREE(ModificationMajorationDOM, "modifications des majorations DOM", 'M'),
    ENTREE(ModificationRegleAssociationNonPrevue, "Modifications Regles Associations NP", 'M'),
    ENTREE(ModificationSeuil, "Modifications Seuils", 'M'),
    ENTREE(ModificationModificateur, "Modifications Modificateurs", 'M'),
    ENTREE(ModificationNonConventionne, "Modifications Reductions Non Conventionnees", 'M'),
    ENTREE(ModificationCodeRegroupement, "Modifications Codes Regroupement", 'M'),
    ENTREE(ModificationNouveauCodeRegroupement, "Modifications Nouveaux Codes Regroupement", 'M'),
    ENTREE(NombreModificateurTransmissible, "Modificateurs transmissibles", 'R'),
    ENTREE(ServiceDebrayable, "Services Debrayables", 'R'),
    ENTREE(ReferenceRegleEntrainantDebrayage, "References Regles Entrainant Debrayage", 'R'),
    ENTREE(ReferenceRegleEnErreur, "References Regles En Erreur", 'R'),
    ENTREE(ReferenceRegleNonVerifiable, "References Regles Non Verifiables", 'R'),
    ENTREE(DescriptifSuperGroupe, "Super-groupes", 'R'),
    ENTREE(DescriptifGroupe, "Groupes", 'R'),
    ENTREE(DescriptifChamp, "Champs", 'R'),
    ENTREE(ValeurAutorisee, "Valeurs Autorisees", 'R'),
    ENTREE(FilsSuperGroupe, "Fils Super-groupes", 'R'),
    ENTREE(PrioriteIndicateurForcage, "Priorites Indicateurs de forcage", 'R'),
    ENTREE(ReferenceCdC, "References CdC", 'R'),
    ENTREE(ExceptionPrioriteIndicateur, "Exceptions Priorite Indicateurs", 'R'),
    ENTREE(ValeurException, "Valeurs Exceptions", 'R'),
    ENTREE(MotCle, "Mots Cles", 'R', true),
    ENTREE(NombreActeAssociation, "Acte dans une association", 'R'),
};

#undef ENTREE

// Each entry sits at the identifier its IdTable name gives.
constexpr bool catalogueOrdonne() {
  // Gaps are skipped because their id of 0 would not match their position. If the gap at 15 were
  // dropped, ObligationCodage, numbered 16, would land at position 15 and the result would be
  // false.
  for (unsigned short i = 0; i < NOMBRE_IDENTIFIANTS; ++i)
    if (CATALOGUE[i].classe != nullptr && numero(CATALOGUE[i].id) != i) return false;
  return true;
}
// An entry out of place stops the build, so a lookup never returns the row class of another table.
static_assert(catalogueOrdonne());

}  // namespace

// The overload taking an IdTable also ends here. The result points into static storage: it stays
// valid for the whole run and must not be freed.
const EntreeCatalogue* entreeCatalogue(unsigned short identifiant) {
  // The range test must come first, as it keeps the array from being read past its end. For
  // example, 60 stops at the first test, 15 passes it but has a null creer, and 59 gets its entry.
  if (identifiant >= NOMBRE_IDENTIFIANTS || CATALOGUE[identifiant].creer == nullptr) return nullptr;
  return &CATALOGUE[identifiant];
}

}  // namespace tarifref
