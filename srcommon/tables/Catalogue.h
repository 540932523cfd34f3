#pragma once
// The identifiers 000 to 059 and the row class each names: the class name,
// the table's title, a maker of empty rows and the fewest bytes a row takes
// in the file.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "LigneTable.h"

namespace tarifref {

// The identifier of each table, named after the row class it holds (the
// catalogue below ties the two); 015 and 028 name no table.
enum class IdTable : unsigned short {
  Index = 0,
  AssociationNonPrevue = 1,
  HistoriqueAssociationNonPrevue = 2,
  RegleTarifaire = 3,
  HistoriqueRegleTarifaire = 4,
  Specialite = 5,
  HistoriqueSpecialite = 6,
  ClasseSpecialite = 7,
  HistoriqueClasseSpecialite = 8,
  SpecialiteDansClasse = 9,
  Seuil = 10,
  JourFerieCaisse = 11,
  JourFerieListe = 12,
  ReductionNonConventionne = 13,
  CodeRegroupement = 14,
  ObligationCodage = 16,
  DateObligationCodage = 17,
  NombreModificateurTarifant = 18,
  ConceptCCAM = 19,
  HistoriqueConceptCCAM = 20,
  ValeurConceptCCAM = 21,
  Modificateur = 22,
  HistoriqueAgeModificateur = 23,
  ModificateurCompatible = 24,
  HistoriqueCoherenceModificateur = 25,
  HistoriqueValeurModificateur = 26,
  HistoriqueModificateurOC = 27,
  Synonyme = 29,
  ActeIndexe = 30,
  Arborescence = 31,
  Codes = 32,
  LibelleCode = 33,
  InformationRegle = 34,
  ModificationPrixUnitaire = 35,
  ModificationSupplementCharge = 36,
  ModificationMajorationDOM = 37,
  ModificationRegleAssociationNonPrevue = 38,
  ModificationSeuil = 39,
  ModificationModificateur = 40,
  ModificationNonConventionne = 41,
  ModificationCodeRegroupement = 42,
  ModificationNouveauCodeRegroupement = 43,
  NombreModificateurTransmissible = 44,
  ServiceDebrayable = 45,
  ReferenceRegleEntrainantDebrayage = 46,
  ReferenceRegleEnErreur = 47,
  ReferenceRegleNonVerifiable = 48,
  DescriptifSuperGroupe = 49,
  DescriptifGroupe = 50,
  DescriptifChamp = 51,
  ValeurAutorisee = 52,
  FilsSuperGroupe = 53,
  PrioriteIndicateurForcage = 54,
  ReferenceCdC = 55,
  ExceptionPrioriteIndicateur = 56,
  ValeurException = 57,
  MotCle = 58,
  NombreActeAssociation = 59,
};

constexpr unsigned short numero(IdTable id) { return static_cast<unsigned short>(id); }

struct EntreeCatalogue {
  IdTable id;
  const char* classe;
  const char* nomTable;
  char fichier;                            // 'R' referential file, 'M' modifications file
  bool differee;                           // left in the file until first use
  std::unique_ptr<LigneTable> (*creer)();  // throws std::bad_alloc
  // n rows made together in one block (see Table): the rows, in order,
  // destroyed before the block is freed. Throws std::bad_alloc.
  void (*creerBloc)(std::uint32_t n, BlocLignes& bloc, std::vector<PtrLigne>& lignes);
  // Makes rows of a fixed width read straight from bytes (see
  // Table::creerLignesFixes). Throws std::bad_alloc.
  std::uint32_t (*creerFixes)(std::uint32_t n, BlocLignes& bloc, std::vector<PtrLigne>& lignes,
                              std::span<const unsigned char> octets, std::size_t& largeur);
  std::size_t (*tailleMinimale)();
};

inline constexpr unsigned short NOMBRE_IDENTIFIANTS = 60;

// The entry of an identifier, or null (015, 028, 60 and above).
const EntreeCatalogue* entreeCatalogue(unsigned short identifiant);
inline const EntreeCatalogue* entreeCatalogue(IdTable id) { return entreeCatalogue(numero(id)); }

}  // namespace tarifref
