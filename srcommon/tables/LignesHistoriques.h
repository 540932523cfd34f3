#pragma once
// Dated history tables of non-foreseen associations (001, 002), pricing rules
// (003, 004), specialties (005, 006), specialty classes (007 to 009),
// compulsory coding dates (016, 017) and CCAM concepts (019 to 021).
#include "../basics/Trace.h"
#include "ChampsCommuns.h"
#include "DispositionLigne.h"

namespace tarifref {

class Table;
class Referentiel;

// ---- 002, 004: a coefficient over a period

class HistoriqueAssociationNonPrevue final : public LigneDecrite<HistoriqueAssociationNonPrevue> {
 public:
  static constexpr const char* NOM = "HistoriqueAssociationNonPrevue";
  Date dateDebut;
  Date dateFin;
  double coefficient = 1.0;

  template <class L, class V>
  static void decrire(L& l, V& v) {
    v(l.dateDebut, champs::DATE_DEBUT);
    v(l.dateFin, champs::DATE_FIN);
    v(l.coefficient, Champ{.nom = "coefficient", .controle = Controle::NonNegatif, .libelle = "Coefficient : "});
  }
};

class HistoriqueRegleTarifaire final : public LigneDecrite<HistoriqueRegleTarifaire> {
 public:
  static constexpr const char* NOM = "HistoriqueRegleTarifaire";
  Date dateDebut;
  Date dateFin;
  double coefficient = 1.0;

  template <class L, class V>
  static void decrire(L& l, V& v) {
    v(l.dateDebut, champs::DATE_DEBUT);
    v(l.dateFin, champs::DATE_FIN);
    v(l.coefficient, Champ{.nom = "coefficient", .controle = Controle::NonNegatif, .libelle = "Coefficient : "});
  }
};

// ---- 001, 003: a one-character code and its history run

class AssociationNonPrevue final : public LigneDecrite<AssociationNonPrevue> {
 public:
  static constexpr const char* NOM = "AssociationNonPrevue";
  char codeAssociation = ' ';
  Tranche historiques;

  template <class L, class V>
  static void decrire(L& l, V& v) {
    v(l.codeAssociation, Champ{.nom = "code association", .controle = Controle::Code, .libelle = "Code Association : "});
    v(l.historiques, ChampTranche{"historiques", 2, true, "Position 1er historique : ", "Nombre d'historiques    : ",
                                  champs::HISTORIQUES_VIDE, champs::HISTORIQUES_DEPASSE});
  }
  void tracerCle() const { Trace::ecrire(TR_CHARGEMENT, "Code association NP %c :", codeAssociation); }
  Statut controlerLigne(const Table* historiques) const { return controlerTranches({historiques}); }
  Statut rechercherHistoriqueAssociationNP(const Date& reference, HistoriqueAssociationNonPrevue** historique,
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
    v(l.historiques, ChampTranche{"historiques", 4, true, "Position 1er historique : ", "Nombre d'historiques    : ",
                                  champs::HISTORIQUES_VIDE, champs::HISTORIQUES_DEPASSE});
  }
  void tracerCle() const { Trace::ecrire(TR_CHARGEMENT, "Code regle %c :", codeRegle); }
  Statut controlerLigne(const Table* historiques) const { return controlerTranches({historiques}); }
  Statut rechercherHistoRegleTarifaire(const Date& reference, HistoriqueRegleTarifaire** historique,
                                       const Referentiel* referentiel) const;
};

// ---- 005, 006: specialties and their class over a period

class HistoriqueSpecialite final : public LigneDecrite<HistoriqueSpecialite> {
 public:
  static constexpr const char* NOM = "HistoriqueSpecialite";
  Date dateDebut;
  Date dateFin;
  CodeFixe<2> classeSpecialite;

  template <class L, class V>
  static void decrire(L& l, V& v) {
    v(l.dateDebut, champs::DATE_DEBUT);
    v(l.dateFin, champs::DATE_FIN);
    v(l.classeSpecialite, Champ{.nom = "classe de specialite", .controle = Controle::Code,
                                .libelle = "Classe de specialite : ", .rendu = Rendu::Guillemets});
  }
};

class Specialite final : public LigneDecrite<Specialite> {
 public:
  static constexpr const char* NOM = "Specialite";
  CodeFixe<2> codeSpecialite;
  Tranche historiques;

  template <class L, class V>
  static void decrire(L& l, V& v) {
    v(l.codeSpecialite, Champ{.nom = "code specialite", .controle = Controle::Code, .libelle = "Specialite : ",
                              .rendu = Rendu::Guillemets});
    v(l.historiques, ChampTranche{"historiques", 6, true, "Position 1er historique : ", "Nombre d'historiques    : ",
                                  champs::HISTORIQUES_VIDE, champs::HISTORIQUES_DEPASSE});
  }
  void tracerCle() const { Trace::ecrire(TR_CHARGEMENT, "Code specialite %.2s :", codeSpecialite.c); }
  Statut controlerLigne(const Table* historiques) const { return controlerTranches({historiques}); }
  Statut chercherHistoriqueSpecialite(const Date& reference, HistoriqueSpecialite** historique,
                                      const Referentiel* referentiel) const;
};

// ---- 007 to 009: specialty classes, their periods and their specialties

class SpecialiteDansClasse final : public LigneDecrite<SpecialiteDansClasse> {
 public:
  static constexpr const char* NOM = "SpecialiteDansClasse";
  CodeFixe<2> codeSpecialite;

  template <class L, class V>
  static void decrire(L& l, V& v) {
    v(l.codeSpecialite, Champ{.nom = "code specialite", .controle = Controle::CodeOuBlanc, .libelle = "Specialite  : ",
                              .rendu = Rendu::Guillemets});
  }
};

class HistoriqueClasseSpecialite final : public LigneDecrite<HistoriqueClasseSpecialite> {
 public:
  static constexpr const char* NOM = "HistoriqueClasseSpecialite";
  Date dateDebut;
  Date dateFin;
  Tranche specialites;

  template <class L, class V>
  static void decrire(L& l, V& v) {
    v(l.dateDebut, champs::DATE_DEBUT);
    v(l.dateFin, champs::DATE_FIN);
    v(l.specialites, ChampTranche{"specialites", 9, true, "Position premiere specialite : ",
                                  "Nombre de specialites        : ",
                                  "ERREUR : Le nombre de specialites ne doit pas etre nul", champs::HISTORIQUES_DEPASSE});
  }
  void tracerCle() const {
    Trace::ecrire(TR_CHARGEMENT, "Date de debut : %04u/%02u/%02u", unsigned{dateDebut.lireAnnee()},
                  unsigned{dateDebut.lireMois()}, unsigned{dateDebut.lireJour()});
  }
  Statut controlerLigne(const Table* specialites) const { return controlerTranches({specialites}); }
};

class ClasseSpecialite final : public LigneDecrite<ClasseSpecialite> {
 public:
  static constexpr const char* NOM = "ClasseSpecialite";
  CodeFixe<2> codeClasse;
  Tranche historiques;

  template <class L, class V>
  static void decrire(L& l, V& v) {
    v(l.codeClasse, Champ{.nom = "code classe", .controle = Controle::Code, .libelle = "Classe de specialite : ",
                          .rendu = Rendu::Guillemets});
    v(l.historiques, ChampTranche{"historiques", 8, true, "Position 1er historique : ", "Nombre d'historiques    : ",
                                  champs::HISTORIQUES_VIDE, champs::HISTORIQUES_DEPASSE});
  }
  void tracerCle() const { Trace::ecrire(TR_CHARGEMENT, "Classe specialite %.2s :", codeClasse.c); }
  Statut controlerLigne(const Table* historiques) const { return controlerTranches({historiques}); }
  Statut chercherHistoriqueClasseSpecialite(const Date& reference, HistoriqueClasseSpecialite** historique,
                                            const Referentiel* referentiel) const;
};

// ---- 016, 017: compulsory coding of a nature of service by specialty

class DateObligationCodage final : public LigneDecrite<DateObligationCodage> {
 public:
  static constexpr const char* NOM = "DateObligationCodage";
  CodeFixe<2> codeSpecialite;
  Date dateObligation;

  template <class L, class V>
  static void decrire(L& l, V& v) {
    v(l.codeSpecialite, Champ{.nom = "code specialite", .controle = Controle::Code, .libelle = "Specialite  : ",
                              .rendu = Rendu::Guillemets});
    v(l.dateObligation, Champ{.nom = "date d'obligation", .controle = Controle::Date, .libelle = "Date d'obligation : "});
  }
};

class ObligationCodage final : public LigneDecrite<ObligationCodage> {
 public:
  static constexpr const char* NOM = "ObligationCodage";
  CodeFixe<3> codeNature;
  Tranche specialites;

  template <class L, class V>
  static void decrire(L& l, V& v) {
    v(l.codeNature, Champ{.nom = "code nature", .controle = Controle::Code, .libelle = "Code nature de prestation  : ",
                          .rendu = Rendu::Guillemets});
    v(l.specialites, ChampTranche{"specialites", 17, false, "Position premiere specialite : ",
                                  "Nombre de specialites : ", nullptr,
                                  "ERREUR : Position + nombre de specialites dépasse le nombre de lignes de la table "
                                  "Dates Obligation Codage"});
  }
  void tracerCle() const { Trace::ecrire(TR_CHARGEMENT, "Nature de prestation %.3s :", codeNature.c); }
  Statut controlerLigne(const Table* dates) const { return controlerTranches({dates}); }
  // The row of the nature's run for a specialty: 0, 0xD002, or 0xDFFE for a
  // code longer than the 2-character key.
  Statut rechercherDateObligationCodage(const Code& specialite, DateObligationCodage** date,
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

class HistoriqueConceptCCAM final : public LigneDecrite<HistoriqueConceptCCAM> {
 public:
  static constexpr const char* NOM = "HistoriqueConceptCCAM";
  Date dateDebut;
  Date dateFin;
  Tranche valeurs;

  template <class L, class V>
  static void decrire(L& l, V& v) {
    v(l.dateDebut, champs::DATE_DEBUT);
    v(l.dateFin, champs::DATE_FIN);
    v(l.valeurs, ChampTranche{"valeurs", 21, true, "Position premiere valeur : ", "Nombre de valeur : ",
                              "ERREUR : Le nombre de valeurs ne doit pas etre nul",
                              "ERREUR : Position + nombre de valeurs dépasse le nombre de lignes de la table Valeurs "
                              "Concepts CCAM"});
  }
  void tracerCle() const {
    Trace::ecrire(TR_CHARGEMENT, "Date de debut : %04u/%02u/%02u", unsigned{dateDebut.lireAnnee()},
                  unsigned{dateDebut.lireMois()}, unsigned{dateDebut.lireJour()});
  }
  Statut controlerLigne(const Table* valeurs) const { return controlerTranches({valeurs}); }
};

class ConceptCCAM final : public LigneDecrite<ConceptCCAM> {
 public:
  static constexpr const char* NOM = "ConceptCCAM";
  Tranche historiques;

  template <class L, class V>
  static void decrire(L& l, V& v) {
    v(l.historiques, ChampTranche{"historiques", 20, false, "Position 1er historique : ", "Nombre d'historiques    : ",
                                  nullptr, champs::HISTORIQUES_DEPASSE});
  }
  Statut controlerLigne(const Table* historiques) const { return controlerTranches({historiques}); }
  Statut rechercherHistoriqueConceptCCAM(const Date& reference, HistoriqueConceptCCAM** historique,
                                         const Referentiel* referentiel) const;
};

}  // namespace tarifref
