#include "Catalogue.h"

#include "Lignes.h"

namespace tarifref {

namespace {

template <class L>
std::unique_ptr<LigneTable> creer() {
  return std::make_unique<L>();
}

template <class L>
constexpr EntreeCatalogue entree(const char* classe, const char* nomTable, char fichier, bool differee = false) {
  return EntreeCatalogue{classe, nomTable, fichier, differee, &creer<L>, &LigneDecrite<L>::tailleMinimale};
}

constexpr EntreeCatalogue AUCUNE{nullptr, nullptr, 0, false, nullptr, nullptr};

// Indexed by identifier; 015 and 028 name no class.
const EntreeCatalogue CATALOGUE[NOMBRE_IDENTIFIANTS] = {
    entree<Index>("Index", "Index", 'R'),
    entree<AssociationNonPrevue>("AssociationNonPrevue", "Associations NP", 'R'),
    entree<HistoriqueAssociationNonPrevue>("HistoriqueAssociationNonPrevue", "Historique Associations NP", 'R'),
    entree<RegleTarifaire>("RegleTarifaire", "Regles Tarifaires", 'R'),
    entree<HistoriqueRegleTarifaire>("HistoriqueRegleTarifaire", "historiques des regles tarifaires", 'R'),
    entree<Specialite>("Specialite", "Specialites", 'R'),
    entree<HistoriqueSpecialite>("HistoriqueSpecialite", "historiques des specialites", 'R'),
    entree<ClasseSpecialite>("ClasseSpecialite", "Classes Specialites", 'R'),
    entree<HistoriqueClasseSpecialite>("HistoriqueClasseSpecialite", "Historiques Classes Specialites", 'R'),
    entree<SpecialiteDansClasse>("SpecialiteDansClasse", "specialites des classes", 'R'),
    entree<Seuil>("Seuil", "Seuils", 'R'),
    entree<JourFerieCaisse>("JourFerieCaisse", "Jours Feries Caisse", 'R'),
    entree<JourFerieListe>("JourFerieListe", "Jours Feries Liste", 'R'),
    entree<ReductionNonConventionne>("ReductionNonConventionne", "Reductions Non Conventionnees", 'R'),
    entree<CodeRegroupement>("CodeRegroupement", "Codes Regroupement", 'R'),
    AUCUNE,
    entree<ObligationCodage>("ObligationCodage", "Obligations Codage", 'R'),
    entree<DateObligationCodage>("DateObligationCodage", "Dates Obligation Codage", 'R'),
    entree<NombreModificateurTarifant>("NombreModificateurTarifant", "Nombre Modificateurs Tarifiants", 'R'),
    entree<ConceptCCAM>("ConceptCCAM", "Concepts CCAM", 'R'),
    entree<HistoriqueConceptCCAM>("HistoriqueConceptCCAM", "Historiques Concepts CCAM", 'R'),
    entree<ValeurConceptCCAM>("ValeurConceptCCAM", "Valeurs Concepts CCAM", 'R'),
    entree<Modificateur>("Modificateur", "Modificateurs", 'R'),
    entree<HistoriqueAgeModificateur>("HistoriqueAgeModificateur", "historiques d'age des modificateurs", 'R'),
    entree<ModificateurCompatible>("ModificateurCompatible", "Modificateurs Compatibles", 'R'),
    entree<HistoriqueCoherenceModificateur>("HistoriqueCoherenceModificateur",
                                            "historiques de coherence des modificateurs", 'R'),
    entree<HistoriqueValeurModificateur>("HistoriqueValeurModificateur", "Historique Valeurs Modificateur", 'R'),
    entree<HistoriqueModificateurOC>("HistoriqueModificateurOC", "historiques OC des modificateurs", 'R'),
    AUCUNE,
    entree<Synonyme>("Synonyme", "Synonymes", 'R'),
    entree<ActeIndexe>("ActeIndexe", "Actes Indexes", 'R', true),
    entree<Arborescence>("Arborescence", "Arborescence", 'R', true),
    entree<Codes>("Codes", "Codes", 'R'),
    entree<LibelleCode>("LibelleCode", "Libelles Codes", 'R'),
    entree<InformationRegle>("InformationRegle", "Informations Regles", 'R'),
    entree<ModificationPrixUnitaire>("ModificationPrixUnitaire", "modifications des prix unitaires", 'M'),
    entree<ModificationSupplementCharge>("ModificationSupplementCharge", "modifications des supplements de charge",
                                         'M'),
    entree<ModificationMajorationDOM>("ModificationMajorationDOM", "modifications des majorations DOM", 'M'),
    entree<ModificationRegleAssociationNonPrevue>("ModificationRegleAssociationNonPrevue",
                                                  "Modifications Regles Associations NP", 'M'),
    entree<ModificationSeuil>("ModificationSeuil", "Modifications Seuils", 'M'),
    entree<ModificationModificateur>("ModificationModificateur", "Modifications Modificateurs", 'M'),
    entree<ModificationNonConventionne>("ModificationNonConventionne", "Modifications Reductions Non Conventionnees",
                                        'M'),
    entree<ModificationCodeRegroupement>("ModificationCodeRegroupement", "Modifications Codes Regroupement", 'M'),
    entree<ModificationNouveauCodeRegroupement>("ModificationNouveauCodeRegroupement",
                                                "Modifications Nouveaux Codes Regroupement", 'M'),
    entree<NombreModificateurTransmissible>("NombreModificateurTransmissible", "Modificateurs transmissibles", 'R'),
    entree<ServiceDebrayable>("ServiceDebrayable", "Services Debrayables", 'R'),
    entree<ReferenceRegleEntrainantDebrayage>("ReferenceRegleEntrainantDebrayage",
                                              "References Regles Entrainant Debrayage", 'R'),
    entree<ReferenceRegleEnErreur>("ReferenceRegleEnErreur", "References Regles En Erreur", 'R'),
    entree<ReferenceRegleNonVerifiable>("ReferenceRegleNonVerifiable", "References Regles Non Verifiables", 'R'),
    entree<DescriptifSuperGroupe>("DescriptifSuperGroupe", "Super-groupes", 'R'),
    entree<DescriptifGroupe>("DescriptifGroupe", "Groupes", 'R'),
    entree<DescriptifChamp>("DescriptifChamp", "Champs", 'R'),
    entree<ValeurAutorisee>("ValeurAutorisee", "Valeurs Autorisees", 'R'),
    entree<FilsSuperGroupe>("FilsSuperGroupe", "Fils Super-groupes", 'R'),
    entree<PrioriteIndicateurForcage>("PrioriteIndicateurForcage", "Priorites Indicateurs de forcage", 'R'),
    entree<ReferenceCdC>("ReferenceCdC", "References CdC", 'R'),
    entree<ExceptionPrioriteIndicateur>("ExceptionPrioriteIndicateur", "Exceptions Priorite Indicateurs", 'R'),
    entree<ValeurException>("ValeurException", "Valeurs Exceptions", 'R'),
    entree<MotCle>("MotCle", "Mots Cles", 'R', true),
    entree<NombreActeAssociation>("NombreActeAssociation", "Acte dans une association", 'R'),
};

}  // namespace

const EntreeCatalogue* entreeCatalogue(unsigned short identifiant) {
  if (identifiant >= NOMBRE_IDENTIFIANTS || CATALOGUE[identifiant].creer == nullptr) return nullptr;
  return &CATALOGUE[identifiant];
}

}  // namespace tarifref
