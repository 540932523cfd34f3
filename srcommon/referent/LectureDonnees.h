#pragma once
// Read access to the loaded referential. One object per service call: it is
// admitted as a reader (verrouillerLecture), answers the queries, and ends
// its admission (libererAcces) before the call returns. Every query opens a
// trace block on the consultation module, empties its output list first, and
// writes a value result only on success.
//
// Statuses shared by the queries: 0xD002 the searched key is absent (or a
// position out of range where stated), 0xD003 nothing valid at the reference
// date, 0xDFFE a code longer than its key (or a value of the data that has no
// valid form), 0xDF01 an act being loaded, and the loading statuses of acts
// and deferred tables.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "../basics/Statuts.h"
#include "../tables/Catalogue.h"
#include "../tables/Table.h"
#include "../types/Date.h"
#include "../types/ListeCodes.h"
#include "../types/Numeriques.h"
#include "../types/Texte.h"
#include "../types/TypeListe.h"

namespace tarifref {

class Referentiel;
class Table;
class Index;
class NiveauActe;
class NiveauActivite;
class NiveauPhase;
class HistoriqueNiveauActe;
class HistoriqueNiveauActivite;
class HistoriqueNiveauPhase;
class Modificateur;
class AssociationNonPrevue;
class MotCle;
class Arborescence;

class LectureDonnees {
 public:
  // Key widths of the queries.
  static constexpr unsigned int TAILLE_CODE_ACTE = 13;
  static constexpr unsigned int TAILLE_IDENTIFIANT_REGLE = 10;
  static constexpr unsigned int TAILLE_REFERENCE_REGLE = 10;
  static constexpr unsigned int TAILLE_INFORMATION_REGLE = 9;
  static constexpr unsigned int TAILLE_CAISSE = 3;
  static constexpr unsigned int TAILLE_CODE_REGROUPEMENT = 3;
  static constexpr unsigned int TAILLE_NATURE_PRESTATION = 3;
  static constexpr unsigned int TAILLE_SPECIALITE = 2;
  static constexpr unsigned int TAILLE_CLASSE_SPECIALITE = 2;

  // Binds the object to a referential (null: nothing loaded).
  explicit LectureDonnees(Referentiel* referentiel);

  // ---- admission and header values
  // 0, 0xDF00 (nothing loaded) or 0xDF01 (a writer is admitted).
  [[nodiscard]] Statut verrouillerLecture();
  // Ends the read admission; a release without admission ends the process,
  // so it always gives 0 (no [[nodiscard]]: nothing for a caller to check).
  Statut libererAcces();
  // Switches the count of served values that user modifications affect and
  // resets it to 0.
  [[nodiscard]] Statut activerVerificationModification(bool active);
  [[nodiscard]] Statut lireVerificationModification(Nombre& nombre);
  [[nodiscard]] Statut lireVersionReferentiel(Code& version);
  [[nodiscard]] Statut lireVersionBaseCCAM(Code& version);
  [[nodiscard]] Statut lireVersionMinLogicielle(Code& version);
  [[nodiscard]] Statut lireVariante(Code& variante);
  [[nodiscard]] Statut lireCommentaireReferentiel(Texte& commentaire);
  [[nodiscard]] Statut lireDateModification(Date& date);
  [[nodiscard]] Statut lireNumeroRevisionReferentiel(Nombre& revision);

  // The code's characters, then blanks up to the width; 0xDFFE for a code
  // longer than the width (buffer untouched).
  [[nodiscard]] Statut initBufferCode(const Code& code, char* buffer, unsigned int taille);

  // ---- act lookup
  [[nodiscard]] Statut chercherActeDansIndex(const Code& acte, Index** index);
  // The act's tree, read from the file on first use.
  [[nodiscard]] Statut chercherActe(const Code& acte, NiveauActe** niveau);
  [[nodiscard]] Statut chercherActivite(const Code& acte, const Code& activite, NiveauActivite** niveau);
  [[nodiscard]] Statut chercherPhase(const Code& acte, const Code& activite, const Code& phase, NiveauPhase** niveau);
  [[nodiscard]] Statut chercherHistoActe(const Code& acte, const Date& reference, HistoriqueNiveauActe** historique);
  [[nodiscard]] Statut chercherHistoActivite(const Code& acte, const Code& activite, const Date& reference,
                                             HistoriqueNiveauActivite** historique);
  [[nodiscard]] Statut chercherHistoPhase(const Code& acte, const Code& activite, const Code& phase,
                                          const Date& reference, HistoriqueNiveauPhase** historique);

  // ---- acts: by the act alone
  [[nodiscard]] Statut rechercherActivites(const Code& acte, ListeCodes& activites);
  [[nodiscard]] Statut rechercherCodeMenu(const Code& acte, std::uint32_t& codeMenu);
  [[nodiscard]] Statut rechercherCodeStructure(const Code& acte, Code& codeStructure);
  [[nodiscard]] Statut rechercherConditionsGenerales(const Code& acte, Texte& conditions);
  [[nodiscard]] Statut rechercherDateCreation(const Code& acte, Date& date);
  [[nodiscard]] Statut rechercherDateFin(const Code& acte, Date& date);
  [[nodiscard]] Statut rechercherFraisDeplacement(const Code& acte, Code& frais);
  [[nodiscard]] Statut rechercherLibelleCourt(const Code& acte, Texte& libelle);
  [[nodiscard]] Statut rechercherLibelleLong(const Code& acte, Texte& libelle);
  [[nodiscard]] Statut rechercherNaturesAssurance(const Code& acte, ListeCodes& natures);
  [[nodiscard]] Statut rechercherNotesActe(const Code& acte, Texte& notes);
  [[nodiscard]] Statut rechercherSexeCompatible(const Code& acte, Code& sexe);
  [[nodiscard]] Statut rechercherTypeActe(const Code& acte, Code& type);
  // By the index alone, no tree read.
  bool rechercherExistenceActe(const Code& acte);
  [[nodiscard]] Statut rechercherChargementActe(const Code& acte, Booleen& charge);
  [[nodiscard]] Statut rechercherPositionActe(const Code& acte, std::uint32_t& position);
  // By the act's history at the date.
  [[nodiscard]] Statut rechercherAdmissionRemboursement(const Code& acte, const Date& reference, Code& admission);
  [[nodiscard]] Statut rechercherEntentePrealable(const Code& acte, const Date& reference, Booleen& entente);
  [[nodiscard]] Statut rechercherCodesExonerationTM(const Code& acte, const Date& reference, ListeCodes& codes);
  [[nodiscard]] Statut rechercherProcedures(const Code& acte, const Date& reference, ListeCodes& procedures);
  [[nodiscard]] Statut rechercherActesIncompatibles(const Code& acte, const Date& reference, ListeCodes& actes);
  // By the activity.
  [[nodiscard]] Statut rechercherAgrementsRadio(const Code& acte, const Code& activite, ListeCodes& agrements);
  [[nodiscard]] Statut rechercherCodesExtensionDocumentaire(const Code& acte, const Code& activite, ListeCodes& codes);
  [[nodiscard]] Statut rechercherPhasesDeTraitement(const Code& acte, const Code& activite, ListeCodes& phases);
  [[nodiscard]] Statut rechercherRMO(const Code& acte, const Code& activite, ListeCodes& rmo);
  // By the activity's history at the date.
  [[nodiscard]] Statut rechercherActesCompatibles(const Code& acte, const Code& activite, const Date& reference,
                                                  ListeCodes& actes);
  [[nodiscard]] Statut rechercherCategorieMedicale(const Code& acte, const Code& activite, const Date& reference,
                                                   Code& categorie);
  [[nodiscard]] Statut rechercherClassesSpecialitesExecutant(const Code& acte, const Code& activite,
                                                             const Date& reference, ListeCodes& classes);
  [[nodiscard]] Statut rechercherCodeRegroupement(const Code& acte, const Code& activite, const Date& reference,
                                                  Code& code);
  [[nodiscard]] Statut rechercherModificateursApplicables(const Code& acte, const Code& activite, const Date& reference,
                                                          ListeCodes& modificateurs);
  [[nodiscard]] Statut rechercherRegleAssociation(const Code& acte, const Code& activite, const Code& acteAssocie,
                                                  Code& regle, const Date& reference);
  // By the phase.
  [[nodiscard]] Statut rechercherAgeMinimal(const Code& acte, const Code& activite, const Code& phase, Periode& age);
  [[nodiscard]] Statut rechercherAgeMaximal(const Code& acte, const Code& activite, const Code& phase, Periode& age);
  [[nodiscard]] Statut rechercherDentsIncompatibles(const Code& acte, const Code& activite, const Code& phase,
                                                    ListeCodes& dents);
  [[nodiscard]] Statut rechercherNombreDents(const Code& acte, const Code& activite, const Code& phase, Code& nombre);
  // By the phase's history at the date.
  [[nodiscard]] Statut rechercherPrixUnitaire(const Code& acte, const Code& activite, const Code& phase,
                                              const Date& reference, Montant& prix);
  [[nodiscard]] Statut rechercherSupplementCharges(const Code& acte, const Code& activite, const Code& phase,
                                                   const Date& reference, Montant& supplement);
  // Position 1 to 4; any other 0xD002.
  [[nodiscard]] Statut rechercherMajorationDOM(const Code& acte, const Code& activite, const Code& phase,
                                               unsigned short position, const Date& reference, Coefficient& majoration);

  // ---- modifiers
  [[nodiscard]] Statut rechercherModificateurs(const Date& reference, ListeCodes& modificateurs);
  bool rechercherExistenceModificateur(const Code& modificateur, const Date& reference);
  [[nodiscard]] Statut rechercherForfaitModificateur(const Code& modificateur, const Date& reference, Montant& forfait);
  [[nodiscard]] Statut rechercherTauxModificateur(const Code& modificateur, const Date& reference, Coefficient& taux);
  [[nodiscard]] Statut rechercherAgeMinimumModificateur(const Code& modificateur, const Date& reference, Periode& age);
  [[nodiscard]] Statut rechercherAgeMaximumModificateur(const Code& modificateur, const Date& reference, Periode& age);
  [[nodiscard]] Statut rechercherModificateursCompatibles(const Code& modificateur, const Date& reference,
                                                          ListeCodes& codes);
  [[nodiscard]] Statut rechercherModificateurOC(const Code& modificateur, const Date& reference, Code& codeOC);
  [[nodiscard]] Statut rechercherTopControleCoherence(const Code& modificateur, const Date& reference, Booleen& top);
  [[nodiscard]] Statut rechercherTopPresenceMultiple(const Code& modificateur, const Date& reference, Booleen& top);
  [[nodiscard]] Statut rechercherNombreModificateursTarifants(const Date& reference, Nombre& nombre);
  [[nodiscard]] Statut rechercherNombreModificateursTransmissibles(const Date& reference, Nombre& nombre);

  // ---- pricing references
  [[nodiscard]] Statut rechercherCodesAssociationsNonPrevues(const Date& reference, ListeCodes& codes);
  bool rechercherExistenceAssociationNP(const Code& association, const Date& reference);
  [[nodiscard]] Statut rechercherCoefficientAssociationNonPrevue(const Code& association, const Date& reference,
                                                                 Coefficient& coefficient);
  [[nodiscard]] Statut rechercherCoefficientRegle(const Code& regle, const Date& reference, Coefficient& coefficient);
  [[nodiscard]] Statut rechercherRegroupementSpecialites(const Code& specialite, const Date& reference,
                                                         Code& regroupement);
  [[nodiscard]] Statut rechercherSpecialitesDansClasse(const Code& classe, const Date& reference,
                                                       ListeCodes& specialites);
  // Position 1 to 4; any other 0xDFFE.
  [[nodiscard]] Statut rechercherSeuilExoTM(unsigned short position, const Date& reference, Montant& seuil);
  [[nodiscard]] Statut rechercherJoursFeriesCaisse(const Code& caisse, const Date& reference, TypeListe<Date>& jours);
  [[nodiscard]] Statut rechercherJoursFeriesNationaux(const Date& reference, TypeListe<Date>& jours);
  [[nodiscard]] Statut rechercherForfaitNonConventionnes(const Date& reference, Montant& forfait);
  [[nodiscard]] Statut rechercherTauxNonConventionnes(const Date& reference, Coefficient& taux);
  [[nodiscard]] Statut rechercherCodesRegroupement(const Date& reference, ListeCodes& codes);
  // An unset date: any row with the code.
  bool rechercherExistenceCodeRegroupement(const Code& code, const Date& reference);
  bool rechercherExistenceNaturePrestation(const Code& nature);
  // Always 0; an unset date when no row applies.
  [[nodiscard]] Statut rechercherDateObligationCodage(const Code& nature, const Code& specialite, Date& date);
  // Concepts are numbered from 1.
  [[nodiscard]] Statut rechercherValeursConcept(unsigned short numero, const Date& reference, ListeCodes& valeurs);
  [[nodiscard]] Statut rechercherNombreActeAssociation(const Date& reference, Nombre& nombre);

  // ---- since when a value is overridden (an unset date when it is not)
  [[nodiscard]] Statut rechercherDateModificationPrixUnitaire(const Code& acte, const Code& activite, const Code& phase,
                                                              const Date& reference, Date& date);
  [[nodiscard]] Statut rechercherDateModificationSupplementCharges(const Code& acte, const Code& activite,
                                                                   const Code& phase, const Date& reference,
                                                                   Date& date);
  [[nodiscard]] Statut rechercherDateModificationMajorationDOM(const Code& acte, const Code& activite,
                                                               const Code& phase, unsigned short position,
                                                               const Date& reference, Date& date);
  [[nodiscard]] Statut rechercherDateModificationCoefficientAssociationNP(const Code& association,
                                                                          const Date& reference, Date& date);
  [[nodiscard]] Statut rechercherDateModificationSeuilExoTM(unsigned short position, const Date& reference, Date& date);
  [[nodiscard]] Statut rechercherDateModificationModificateur(const Code& modificateur, const Date& reference,
                                                              Date& date);
  [[nodiscard]] Statut rechercherDateModificationNonConventionnes(const Date& reference, Date& date);
  [[nodiscard]] Statut rechercherDateModificationCodeRegroupement(const Code& acte, const Code& activite,
                                                                  const Date& reference, Date& date);
  [[nodiscard]] Statut rechercherDateCreationCodeRegroupement(const Code& code, Date& date);

  // ---- rules, grammar descriptors and code labels
  [[nodiscard]] Statut rechercherInformationsRegle(const Code& identifiant, Texte& libellePrincipal,
                                                   Texte& libelleSecondaire, Code& typeRegle, Code& referenceCdC,
                                                   Code& indicateurForcage);
  [[nodiscard]] Statut rechercherReferenceCdC(const Code& identifiant, Code& reference);
  [[nodiscard]] Statut rechercherReglesNonVerifiables(const Code& reference, ListeCodes& regles);
  [[nodiscard]] Statut rechercherReglesEntrainantDebrayage(const Texte& service, ListeCodes& regles);
  [[nodiscard]] Statut rechercherPrioriteIndicateurForcage(const Code& indicateur, Nombre& priorite);
  [[nodiscard]] Statut rechercherValeurCombinaisonIndicateurs(const Code& premier, const Code& second, Code& resultat);
  [[nodiscard]] Statut rechercherNombreSuperGroupes(unsigned short& nombre);
  [[nodiscard]] Statut rechercherNombreGroupes(unsigned short& nombre);
  [[nodiscard]] Statut rechercherDescriptifSuperGroupe(unsigned short position, Nombre& numero, Texte& nom,
                                                       Code& codeFonction, unsigned short& nombreFils);
  [[nodiscard]] Statut rechercherDescriptifGroupe(unsigned short position, Nombre& numero,
                                                  unsigned short& nombreChamps);
  [[nodiscard]] Statut rechercherDescriptifChamp(unsigned short positionGroupe, unsigned short positionChamp,
                                                 Code& format, Code& type, Nombre& tailleMinimale,
                                                 Nombre& tailleMaximale, ListeCodes& valeurs);
  [[nodiscard]] Statut rechercherDescriptifFils(unsigned short positionSuperGroupe, unsigned short positionFils,
                                                unsigned short& positionSuperGroupeFils,
                                                unsigned short& positionGroupeFils, Nombre& minimum, Nombre& maximum);
  // Code lists are numbered from 1.
  [[nodiscard]] Statut rechercherLibelleCode(unsigned short numeroListe, const Code& code, Texte& libelle);

  // ---- keywords, index and menus
  [[nodiscard]] Statut rechercherMotsCles(TypeListe<Texte>& motsCles);
  [[nodiscard]] Statut rechercherSynonymes(const Texte& motCleCanonique, TypeListe<Texte>& synonymes);
  [[nodiscard]] Statut rechercherActesIndexes(const Texte& motCleCanonique, std::uint32_t champs, ListeCodes& actes);
  [[nodiscard]] Statut rechercherCodesActes(ListeCodes& actes, const char* filtre);
  [[nodiscard]] Statut rechercherTitreMenu(std::uint32_t codeMenu, Texte& titre);
  [[nodiscard]] Statut rechercherNotesMenu(std::uint32_t codeMenu, Texte& notes);
  [[nodiscard]] Statut rechercherMenuPere(std::uint32_t codeMenu, std::uint32_t& codePere);

 protected:
  // The row of table 022 (and its position) of a modifier: 0 or 0xD002.
  [[nodiscard]] Statut chercherModificateur(const Code& modificateur, Modificateur** ligne,
                                            std::uint32_t* position = nullptr);
  // The row of table 001 (and its position) of an association: 0 or 0xD002.
  [[nodiscard]] Statut chercherAssociationNP(const Code& association, AssociationNonPrevue** ligne,
                                             std::uint32_t* position = nullptr);
  // A table slot of the referential, null when there is none.
  Table* table(unsigned short identifiant) const;
  Table* table(IdTable id) const { return table(numero(id)); }
  // A table left in the file is loaded first.
  [[nodiscard]] Statut tableChargee(unsigned short identifiant, Table** resultat);
  [[nodiscard]] Statut tableChargee(IdTable id, Table** resultat) { return tableChargee(numero(id), resultat); }

  Referentiel* referentiel;
  bool verificationModification = false;
  std::uint32_t compteurModification = 0;

 private:
  // Whether a recorded override of the value is in force at the date.
  bool chercherModificationPrixUnitaire(const Code& acte, const Code& activite, const Code& phase,
                                        const Date& reference);
  bool chercherModificationSupplementCharge(const Code& acte, const Code& activite, const Code& phase,
                                            const Date& reference);
  bool chercherModificationMajorationDOM(const Code& acte, const Code& activite, const Code& phase,
                                         unsigned short position, const Date& reference);
  bool chercherModificationRegleAssociationNP(const Code& association, const Date& reference);
  bool chercherModificationSeuil(unsigned short position, const Date& reference);
  bool chercherModificationModificateur(const Code& modificateur, const Date& reference);
  bool chercherModificationReductionNC(const Date& reference);
  bool chercherModificationCodeRegroupement(const Code& acte, const Code& activite, const Date& reference);
  // Adds 1 to the count when the check is on and the override is in force.
  void compterModification(bool modifiee);

  // A query on a modifier at a date: its block with the code and the date,
  // the modifier's row (0xD002 without), then what lire makes of the row.
  template <class F>
  [[nodiscard]] Statut parModificateur(const char* nom, const char* objet, const Code& modificateur,
                                       const Date& reference, F lire);

  [[nodiscard]] Statut chercherMotCle(const Texte& motCleCanonique, MotCle** ligne);
  [[nodiscard]] Statut chercherMenuArborescence(std::uint32_t codeMenu, Arborescence** ligne);

  // What this object already found, kept while it is admitted (the index and
  // table 055 do not change while a reader is): a control asks the same act
  // and the same rules' references over and over.
  void oublierRecherches();
  // The reference of a rule already found, copied into reference; false when
  // it is not kept.
  [[nodiscard]] bool referenceConnue(const Code& identifiant, Code& reference) const;
  void retenirReference(const Code& identifiant, std::string_view reference);
  // A slot per rule identifier (its characters choose it): the identifier
  // (NUL-ended) and the reference of at most 10 characters, and the
  // reference's length + 1 (0: a free slot).
  struct ReferenceRetenue {
    std::uint8_t taille;
    char identifiant[TAILLE_IDENTIFIANT_REGLE + 1];
    char reference[TAILLE_REFERENCE_REGLE + 1];
  };
  std::array<ReferenceRetenue, 128> referencesRetenues_{};
  // The index row of the act last found, and its key.
  Index* indexRetenu_ = nullptr;
  char cleIndexRetenu_[TAILLE_CODE_ACTE] = {};

 public:
  // The rows of the act-keyed table last looked up for an act key, kept
  // only while the object is admitted as a reader: a query on an act's
  // override and the next one on its date look the table up once. (The
  // rows they point at live in the table's index, which a writer drops.)
  class LignesActeRetenues {
   public:
    // Forgets, then keeps (actif) or not what the next look-ups find.
    void retenir(bool actif) {
      actif_ = actif;
      table_ = nullptr;
    }
    // Table::lignesActe, answered from what was kept when it can be.
    bool chercher(const Table* t, const char* cle, Table::CodeActeDe codeActe,
                  std::span<const Table::EntreeActe>& lignes);

   private:
    bool actif_ = false;
    const Table* table_ = nullptr;
    char cle_[TAILLE_CODE_ACTE] = {};
    std::span<const Table::EntreeActe> lignes_;
  };

 private:
  LignesActeRetenues lignesActeRetenues_;
};

}  // namespace tarifref
