/*
 * Holds coded rows and the dated rows that give their value over time. An undated row such as
 * Specialite or RegleTarifaire keeps a Tranche into a history table, and its search method takes a
 * reference date and hands back a row of that run through a pointer argument. Classes and concepts
 * go one level further, as their history rows hold a Tranche of their own; ObligationCodage leads
 * instead to rows with a single date, searched by specialty. Rows hold positions and not pointers,
 * so the searches need the Referentiel and the controlerLigne methods need the target table.
 */
#pragma once
// Dated history tables of non-foreseen associations (001, 002), pricing rules
// (003, 004), specialties (005, 006), specialty classes (007 to 009),
// compulsory coding dates (016, 017) and CCAM concepts (019 to 021).
#include "../basics/Trace.h"
#include "ChampsCommuns.h"
#include "DispositionLigne.h"

namespace tarifref {

// Only pointers to these two classes appear below, so declaring them is enough; code that uses
// their members needs the full definitions.
class Table;
class Referentiel;

// ---- 002, 004: a coefficient over a period

template <class L>
class HistoriqueCoefficient : public LigneDatee<L> {
 public:
  double coefficient = 1.0;

  // The row type is called M because L already names the class template's parameter and may not be
  // redeclared inside it.
  template <class M, class V>
  static void decrire(M& l, V& v) {
    // The base depends on L, so an unqualified decrirePeriode would not be looked up in it and the
    // call would not compile; the dated classes that are not templates can call it by its bare
    // name.
    LigneDatee<L>::decrirePeriode(l, v);
    v(l.coefficient, Champ{.nom = "coefficient", .controle = Controle::NonNegatif, .libelle = "Coefficient : "});
  }
};

// The class passes itself as L, so that LigneDatee is instantiated for the final row class and not
// for the shared base. It inherits the coefficient and decrire and adds only its NOM, which keeps
// the two coefficient histories distinct types: a pointer to one cannot be given to the other's
// search.
class HistoriqueAssociationNonPrevue final : public HistoriqueCoefficient<HistoriqueAssociationNonPrevue> {
 public:
  static constexpr const char* NOM = "HistoriqueAssociationNonPrevue";
};

class HistoriqueRegleTarifaire final : public HistoriqueCoefficient<HistoriqueRegleTarifaire> {
 public:
  static constexpr const char* NOM = "HistoriqueRegleTarifaire";
};

// ---- 001, 003: a one-character code and its history run

class AssociationNonPrevue final : public LigneDecrite<AssociationNonPrevue> {
 public:
  static constexpr const char* NOM = "AssociationNonPrevue";
  char codeAssociation = ' ';
  Tranche historiques;

  template <class L, class V>
  static void decrire(L& l, V& v) {
    v(l.codeAssociation,
      Champ{.nom = "code association", .controle = Controle::Code, .libelle = "Code Association : "});
    // The id has to name the table whose rows the search below returns. A Tranche holds only
    // numbers, so the compiler would not notice the id of another history table.
    v(l.historiques, champs::historiques(IdTable::HistoriqueAssociationNonPrevue));
  }
  void tracerCle() const { Trace::ecrire(TR_CHARGEMENT, "Code association NP %c :", codeAssociation); }
  [[nodiscard]] Statut controlerLigne(const Table* historiques) const { return controlerTranches({historiques}); }
  // The Statut tells whether the search succeeded and the row comes back through historique, so
  // test the status before using the pointer. The referentiel is a parameter because this row
  // knows only the position and count of its histories, not the table that holds them.
  [[nodiscard]] Statut rechercherHistoriqueAssociationNP(const Date& reference,
                                                         HistoriqueAssociationNonPrevue** historique,
                                                         const Referentiel* referentiel) const;
};

class RegleTarifaire final : public LigneDecrite<RegleTarifaire> {
 public:
  static constexpr const char* NOM = "RegleTarifaire";
  char codeRegle = ' ';
  Tranche historiques;

  template <class L, class V>
  static void decrire(L& l, V& v) {
    v(l.codeRegle, Champ{.nom = "code regle", .controle = Controle::Code, .libelle = "Regle tarifaire : "});
    v(l.historiques, champs::historiques(IdTable::HistoriqueRegleTarifaire));
  }
  void tracerCle() const { Trace::ecrire(TR_CHARGEMENT, "Code regle %c :", codeRegle); }
  [[nodiscard]] Statut controlerLigne(const Table* historiques) const { return controlerTranches({historiques}); }
  // Works on the run in historiques, so the row should have passed controlerLigne first: that is
  // where position and count are compared with the table's size.
  [[nodiscard]] Statut rechercherHistoRegleTarifaire(const Date& reference, HistoriqueRegleTarifaire** historique,
                                                     const Referentiel* referentiel) const;
};

// ---- 005, 006: specialties and their class over a period

class HistoriqueSpecialite final : public LigneDatee<HistoriqueSpecialite> {
 public:
  static constexpr const char* NOM = "HistoriqueSpecialite";
  CodeFixe<2> classeSpecialite;

  template <class L, class V>
  static void decrire(L& l, V& v) {
    decrirePeriode(l, v);
    // The class is held as a two-character code and not as a position, so it is matched by value
    // with ClasseSpecialite::codeClasse; both must keep the same width.
    v(l.classeSpecialite, Champ{.nom = "classe de specialite",
                                .controle = Controle::Code,
                                .libelle = "Classe de specialite : ",
                                .rendu = Rendu::Guillemets});
  }
};

class Specialite final : public LigneDecrite<Specialite> {
 public:
  static constexpr const char* NOM = "Specialite";
  CodeFixe<2> codeSpecialite;
  Tranche historiques;

  template <class L, class V>
  static void decrire(L& l, V& v) {
    v(l.codeSpecialite, Champ{.nom = "code specialite",
                              .controle = Controle::Code,
                              .libelle = "Specialite : ",
                              .rendu = Rendu::Guillemets});
    v(l.historiques, champs::historiques(IdTable::HistoriqueSpecialite));
  }
  // The precision in %.2s stops the output after two characters, so the code needs no terminating
  // zero. It has to follow the size of the CodeFixe if that changes.
  void tracerCle() const { Trace::ecrire(TR_CHARGEMENT, "Code specialite %.2s :", codeSpecialite.c); }
  [[nodiscard]] Statut controlerLigne(const Table* historiques) const { return controlerTranches({historiques}); }
  [[nodiscard]] Statut chercherHistoriqueSpecialite(const Date& reference, HistoriqueSpecialite** historique,
                                                    const Referentiel* referentiel) const;
};

// ---- 007 to 009: specialty classes, their periods and their specialties

class SpecialiteDansClasse final : public LigneDecrite<SpecialiteDansClasse> {
 public:
  static constexpr const char* NOM = "SpecialiteDansClasse";
  CodeFixe<2> codeSpecialite;

  template <class L, class V>
  static void decrire(L& l, V& v) {
    // CodeOuBlanc lets a blank entry into the run, where Specialite asks for Code. Code that walks
    // the specialties of a class must therefore expect blanks among them.
    v(l.codeSpecialite, Champ{.nom = "code specialite",
                              .controle = Controle::CodeOuBlanc,
                              .libelle = "Specialite  : ",
                              .rendu = Rendu::Guillemets});
  }
};

class HistoriqueClasseSpecialite final : public LigneDatee<HistoriqueClasseSpecialite> {
 public:
  static constexpr const char* NOM = "HistoriqueClasseSpecialite";
  Tranche specialites;

  template <class L, class V>
  static void decrire(L& l, V& v) {
    decrirePeriode(l, v);
    // The true flag goes with the message for a zero count: a period of a class must list at least
    // one specialty, whereas a run described with false may be empty. Passing true therefore calls
    // for a text in place of the null pointer.
    v(l.specialites,
      ChampTranche{"specialites", numero(IdTable::SpecialiteDansClasse), true, "Position premiere specialite : ",
                   "Nombre de specialites        : ", "ERREUR : Le nombre de specialites ne doit pas etre nul",
                   champs::HISTORIQUES_DEPASSE});
  }
  // The row has no code of its own, so the trace names it by the start of its period, which is
  // meaningful only next to the class that owns the run.
  void tracerCle() const { champs::tracerDateDebut(*this); }
  [[nodiscard]] Statut controlerLigne(const Table* specialites) const { return controlerTranches({specialites}); }
};

class ClasseSpecialite final : public LigneDecrite<ClasseSpecialite> {
 public:
  static constexpr const char* NOM = "ClasseSpecialite";
  CodeFixe<2> codeClasse;
  Tranche historiques;

  template <class L, class V>
  static void decrire(L& l, V& v) {
    v(l.codeClasse, Champ{.nom = "code classe",
                          .controle = Controle::Code,
                          .libelle = "Classe de specialite : ",
                          .rendu = Rendu::Guillemets});
    v(l.historiques, champs::historiques(IdTable::HistoriqueClasseSpecialite));
  }
  void tracerCle() const { Trace::ecrire(TR_CHARGEMENT, "Classe specialite %.2s :", codeClasse.c); }
  [[nodiscard]] Statut controlerLigne(const Table* historiques) const { return controlerTranches({historiques}); }
  // First of two steps from a class to its specialties: this finds the history row for the date,
  // and the specialites run of that row then gives the codes.
  [[nodiscard]] Statut chercherHistoriqueClasseSpecialite(const Date& reference,
                                                          HistoriqueClasseSpecialite** historique,
                                                          const Referentiel* referentiel) const;
};

// ---- 016, 017: compulsory coding of a nature of service by specialty

class DateObligationCodage final : public LigneDecrite<DateObligationCodage> {
 public:
  static constexpr const char* NOM = "DateObligationCodage";
  CodeFixe<2> codeSpecialite;
  // A single date and not a period, which is why the class derives from LigneDecrite and does not
  // call decrirePeriode.
  Date dateObligation;

  template <class L, class V>
  static void decrire(L& l, V& v) {
    v(l.codeSpecialite, Champ{.nom = "code specialite",
                              .controle = Controle::Code,
                              .libelle = "Specialite  : ",
                              .rendu = Rendu::Guillemets});
    v(l.dateObligation,
      Champ{.nom = "date d'obligation", .controle = Controle::Date, .libelle = "Date d'obligation : "});
  }
};

class ObligationCodage final : public LigneDecrite<ObligationCodage> {
 public:
  static constexpr const char* NOM = "ObligationCodage";
  CodeFixe<3> codeNature;
  Tranche specialites;

  template <class L, class V>
  static void decrire(L& l, V& v) {
    v(l.codeNature, Champ{.nom = "code nature",
                          .controle = Controle::Code,
                          .libelle = "Code nature de prestation  : ",
                          .rendu = Rendu::Guillemets});
    // A nature may have no specialties, as the run is described with false and a null message for
    // a zero count. The rows it points to are the ones rechercherDateObligationCodage compares
    // with the specialty.
    v(l.specialites, ChampTranche{"specialites", numero(IdTable::DateObligationCodage), false,
                                  "Position premiere specialite : ", "Nombre de specialites : ", nullptr,
                                  "ERREUR : Position + nombre de specialites dépasse le nombre de lignes de la table "
                                  "Dates Obligation Codage"});
  }
  void tracerCle() const { Trace::ecrire(TR_CHARGEMENT, "Nature de prestation %.3s :", codeNature.c); }
  // Takes the DateObligationCodage table, the one named by the id in decrire; another table would
  // have the run measured against the wrong number of rows.
  [[nodiscard]] Statut controlerLigne(const Table* dates) const { return controlerTranches({dates}); }
  // The row of the nature's run for a specialty: 0, 0xD002, or 0xDFFE for a
  // code longer than the 2-character key.
  [[nodiscard]] Statut rechercherDateObligationCodage(const Code& specialite, DateObligationCodage** date,
                                                      const Referentiel* referentiel) const;
};

// ---- 019 to 021: concepts of the nomenclature (number = row + 1)

class ValeurConceptCCAM final : public LigneDecrite<ValeurConceptCCAM> {
 public:
  static constexpr const char* NOM = "ValeurConceptCCAM";
  Texte valeurConcept;

  template <class L, class V>
  static void decrire(L& l, V& v) {
    v(l.valeurConcept, Champ{.nom = "valeur du concept", .controle = Controle::Texte, .libelle = "Commentaire : "});
  }
};

class HistoriqueConceptCCAM final : public LigneDatee<HistoriqueConceptCCAM> {
 public:
  static constexpr const char* NOM = "HistoriqueConceptCCAM";
  Tranche valeurs;

  template <class L, class V>
  static void decrire(L& l, V& v) {
    decrirePeriode(l, v);
    // Refused in two cases, each with its text: a count of 0, and a run that ends beyond the
    // table. Position 8 with 3 values covers rows 8 to 10, so it needs 11 rows in
    // ValeurConceptCCAM.
    v(l.valeurs, ChampTranche{"valeurs", numero(IdTable::ValeurConceptCCAM), true, "Position premiere valeur : ",
                              "Nombre de valeur : ", "ERREUR : Le nombre de valeurs ne doit pas etre nul",
                              "ERREUR : Position + nombre de valeurs dépasse le nombre de lignes de la table Valeurs "
                              "Concepts CCAM"});
  }
  void tracerCle() const { champs::tracerDateDebut(*this); }
  [[nodiscard]] Statut controlerLigne(const Table* valeurs) const { return controlerTranches({valeurs}); }
};

// The row stores no number or code, since its place in the table is its identity: concept 1 is row
// 0 and concept 5 is row 4. Inserting, removing or sorting rows would renumber the concepts, and a
// number of 0 has no row, so it must be excluded before 1 is subtracted.
class ConceptCCAM final : public LigneDecrite<ConceptCCAM> {
 public:
  static constexpr const char* NOM = "ConceptCCAM";
  Tranche historiques;

  template <class L, class V>
  static void decrire(L& l, V& v) {
    // A concept may have no history at all, as the run is described with false; its row still has
    // to stay in the table to keep the numbers of those after it.
    v(l.historiques,
      ChampTranche{"historiques", numero(IdTable::HistoriqueConceptCCAM), false,
                   "Position 1er historique : ", "Nombre d'historiques    : ", nullptr, champs::HISTORIQUES_DEPASSE});
  }
  [[nodiscard]] Statut controlerLigne(const Table* historiques) const { return controlerTranches({historiques}); }
  // Gives the history row for the date, not the texts: these are reached through that row's
  // valeurs run, which is described as never empty.
  [[nodiscard]] Statut rechercherHistoriqueConceptCCAM(const Date& reference, HistoriqueConceptCCAM** historique,
                                                       const Referentiel* referentiel) const;
};

}  // namespace tarifref
