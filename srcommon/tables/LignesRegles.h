/*
 * Describes rules, the links between them, and the indicators used for forcing. ServiceDebrayable
 * and ReferenceRegleEnErreur each point to a run of bare rule references, and
 * ExceptionPrioriteIndicateur points to a run of indicator pairs. For these three, decrire names
 * the target table of the run and controlerLigne must be given that same table. Once the tables
 * are loaded, rechercherCombinaisonException goes through a Referentiel to reach the pairs of its
 * run and picks one by the indicator present.
 */
#pragma once
// Rule information (034), disengaged services (045 to 048) and forcing
// indicators with their priorities and exceptions (054 to 057).
#include "../basics/Trace.h"
#include "DispositionLigne.h"

namespace tarifref {

class Table;
class Referentiel;

class InformationRegle final : public LigneDecrite<InformationRegle> {
 public:
  static constexpr const char* NOM = "InformationRegle";
  // This identifier has 9 characters, while ReferenceCdC::identifiantRegle has 10. Allow for the
  // extra character when matching one with the other.
  CodeFixe<9> identifiantRegle;
  Texte libellePrincipal;
  Texte libelleSecondaire;
  char typeRegle = ' ';
  CodeFixe<10> referenceCdC;
  char indicateurForcage = ' ';

  template <class L, class V>
  static void decrire(L& l, V& v) {
    v(l.identifiantRegle, Champ{.nom = "identifiant de regle",
                                .controle = Controle::Code,
                                .libelle = "Identifiant  : ",
                                .rendu = Rendu::Guillemets});
    // Neither label is given a Texte check, unlike the service identifier below.
    v(l.libellePrincipal, Champ{.nom = "libelle principal", .libelle = "Libelle principal  : "});
    v(l.libelleSecondaire, Champ{.nom = "libelle secondaire", .libelle = "Libelle secondaire : "});
    v(l.typeRegle, Champ{.nom = "type de regle", .controle = Controle::Code, .libelle = "Type de regle : "});
    v(l.referenceCdC, Champ{.nom = "reference CdC",
                            .controle = Controle::Code,
                            .libelle = "Reference regle CdC  : ",
                            .rendu = Rendu::Guillemets});
    // Blank is accepted here, but PrioriteIndicateurForcage checks its indicator with Code. A rule
    // with a blank indicator therefore should not expect to find a priority row for it.
    v(l.indicateurForcage,
      Champ{.nom = "indicateur de forcage", .controle = Controle::CodeOuBlanc, .libelle = "Indicateur de forcage : "});
  }
};

// A row says nothing about the service it belongs to: that follows only from its place inside a
// run of ServiceDebrayable. Inserting or sorting rows without updating the positions would hand
// rules to the wrong service.
class ReferenceRegleEntrainantDebrayage final : public LigneDecrite<ReferenceRegleEntrainantDebrayage> {
 public:
  static constexpr const char* NOM = "ReferenceRegleEntrainantDebrayage";
  CodeFixe<10> referenceRegle;

  template <class L, class V>
  static void decrire(L& l, V& v) {
    v(l.referenceRegle, Champ{.nom = "reference de la regle",
                              .controle = Controle::Code,
                              .libelle = "Reference de la regle : ",
                              .rendu = Rendu::Guillemets});
  }
};

class ServiceDebrayable final : public LigneDecrite<ServiceDebrayable> {
 public:
  static constexpr const char* NOM = "ServiceDebrayable";
  Texte identifiantService;
  Tranche regles;

  template <class L, class V>
  static void decrire(L& l, V& v) {
    v(l.identifiantService,
      Champ{.nom = "identifiant service", .controle = Controle::Texte, .libelle = "Identifiant  : "});
    // The true refuses a service without rules, so a count of 0 is an error with its own message,
    // distinct from the one for a run going past the end of the table.
    v(l.regles,
      ChampTranche{"regles", numero(IdTable::ReferenceRegleEntrainantDebrayage), true,
                   "Position premiere regle entrainant debrayage : ", "Nombre de regles entrainant debrayage : ",
                   "ERREUR : Le nombre de regles entrainant debrayage pour un service donne ne doit pas "
                   "etre nul",
                   "ERREUR : Position + nombre de regles depasse le nombre de lignes de la table References "
                   "Regles Entrainant Debrayage"});
  }
  void tracerCle() const { Trace::ecrire(TR_CHARGEMENT, "Identifiant service : %s", identifiantService.lireValeur()); }
  // The parameter hides the member of the same name: inside this method regles is the table, not
  // the run. The run itself is not named in the call.
  [[nodiscard]] Statut controlerLigne(const Table* regles) const { return controlerTranches({regles}); }
};

// Same single field as ReferenceRegleEntrainantDebrayage, but a separate type with its own table
// number, so that a run cannot be declared against the wrong one of the two by mistake of name.
class ReferenceRegleNonVerifiable final : public LigneDecrite<ReferenceRegleNonVerifiable> {
 public:
  static constexpr const char* NOM = "ReferenceRegleNonVerifiable";
  CodeFixe<10> referenceRegle;

  template <class L, class V>
  static void decrire(L& l, V& v) {
    v(l.referenceRegle, Champ{.nom = "reference de la regle",
                              .controle = Controle::Code,
                              .libelle = "Reference de la regle : ",
                              .rendu = Rendu::Guillemets});
  }
};

class ReferenceRegleEnErreur final : public LigneDecrite<ReferenceRegleEnErreur> {
 public:
  static constexpr const char* NOM = "ReferenceRegleEnErreur";
  CodeFixe<10> referenceRegle;
  // Lists the rules that can no longer be checked once referenceRegle is in error. At least one is
  // required, because a row with an empty list would have no effect.
  Tranche regles;

  template <class L, class V>
  static void decrire(L& l, V& v) {
    v(l.referenceRegle, Champ{.nom = "reference de la regle",
                              .controle = Controle::Code,
                              .libelle = "Reference de la regle : ",
                              .rendu = Rendu::Guillemets});
    v(l.regles, ChampTranche{"regles", numero(IdTable::ReferenceRegleNonVerifiable), true,
                             "Position premiere regle non verifiable : ", "Nombre de regles non verifiables : ",
                             "ERREUR : Le nombre de regles non verifiables pour une regle en erreur donnee ne doit "
                             "pas etre nul",
                             "ERREUR : Position + nombre de regles depasse le nombre de lignes de la table References "
                             "Regles Non Verifiables"});
  }
  // The precision limits the output to the 10 characters of the code, which therefore needs no
  // terminator. If the width of CodeFixe changes, change the 10 in the format with it.
  void tracerCle() const { Trace::ecrire(TR_CHARGEMENT, "Reference regle : \"%.10s\"", referenceRegle.c); }
  // As in ServiceDebrayable, regles means the table here. It has to be the
  // ReferenceRegleNonVerifiable table named in decrire.
  [[nodiscard]] Statut controlerLigne(const Table* regles) const { return controlerTranches({regles}); }
};

class PrioriteIndicateurForcage final : public LigneDecrite<PrioriteIndicateurForcage> {
 public:
  static constexpr const char* NOM = "PrioriteIndicateurForcage";
  char indicateurForcage = ' ';
  // Only the number is stored, and the row does not settle whether a low or a high one wins.
  std::uint16_t priorite = 0;

  template <class L, class V>
  static void decrire(L& l, V& v) {
    v(l.indicateurForcage,
      Champ{.nom = "indicateur de forcage", .controle = Controle::Code, .libelle = "Indictateur de forcage : "});
    v(l.priorite, Champ{.nom = "priorite", .libelle = "Priorite  : "});
  }
};

// Links a rule identifier to its CdC reference. Both sides are checked with Code, so neither may
// be left blank.
class ReferenceCdC final : public LigneDecrite<ReferenceCdC> {
 public:
  static constexpr const char* NOM = "ReferenceCdC";
  CodeFixe<10> identifiantRegle;
  CodeFixe<10> referenceCdC;

  template <class L, class V>
  static void decrire(L& l, V& v) {
    v(l.identifiantRegle, Champ{.nom = "identifiant de la regle",
                                .controle = Controle::Code,
                                .libelle = "Identifiant de la regle : ",
                                .rendu = Rendu::Guillemets});
    v(l.referenceCdC, Champ{.nom = "reference CdC",
                            .controle = Controle::Code,
                            .libelle = "Reference de la regle CdC : ",
                            .rendu = Rendu::Guillemets});
  }
};

class ValeurException final : public LigneDecrite<ValeurException> {
 public:
  static constexpr const char* NOM = "ValeurException";
  // The search keeps the first row that matches, so order inside a run matters. With the pairs A
  // to B and then A to C, looking up A gives the row holding B, and the second pair is not
  // reached.
  char indicateurPresent = ' ';
  char indicateurRetourne = ' ';

  template <class L, class V>
  static void decrire(L& l, V& v) {
    // Blank is accepted on both sides of the pair, so a blank indicator is a value like another
    // and not a sign of an unused row.
    v(l.indicateurPresent,
      Champ{.nom = "indicateur present", .controle = Controle::CodeOuBlanc, .libelle = "Indicateur present  : "});
    v(l.indicateurRetourne,
      Champ{.nom = "indicateur retourne", .controle = Controle::CodeOuBlanc, .libelle = "Indicateur retourne : "});
  }
};

class ExceptionPrioriteIndicateur final : public LigneDecrite<ExceptionPrioriteIndicateur> {
 public:
  static constexpr const char* NOM = "ExceptionPrioriteIndicateur";
  char indicateur = ' ';
  // May be empty: the false in decrire allows an indicator with no exceptions, so a search that
  // finds nothing is a normal outcome. Callers must test the Statut before using the exception
  // pointer.
  Tranche exceptions;

  template <class L, class V>
  static void decrire(L& l, V& v) {
    v(l.indicateur, Champ{.nom = "indicateur", .controle = Controle::CodeOuBlanc, .libelle = "Indicateur : "});
    v(l.exceptions, ChampTranche{"exceptions", numero(IdTable::ValeurException), false,
                                 "Position 1ere exception  : ", "Nombre exceptions : ", nullptr,
                                 "ERREUR : Position + nombre d'exceptions dépasse le nombre de lignes de la table "
                                 "d'exceptions"});
  }
  // The parameter hides the member, so exceptions is the ValeurException table here. A run
  // reaching past its last row is reported with the text given in decrire.
  [[nodiscard]] Statut controlerLigne(const Table* exceptions) const { return controlerTranches({exceptions}); }
  // The first row of the run whose present indicator is the code's first
  // character: 0, or 0xD002 with the output untouched.
  [[nodiscard]] Statut rechercherCombinaisonException(const Code& indicateur, ValeurException** exception,
                                                      const Referentiel* referentiel) const;
};

}  // namespace tarifref
