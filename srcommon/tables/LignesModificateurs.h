/*
 * Holds the modifier row and the dated rows it points to. The history types derive from LigneDatee
 * and describe their validity period through decrirePeriode, next to their own values.
 * Modificateur stores five runs, one for each history table, and its decrire and controlerLigne
 * must go through them in the same order. Four of those histories can then be searched by
 * reference date through a Referentiel, the result coming back through an out pointer; the
 * compatible modifiers have no such search here. The two count rows stand apart and are not linked
 * to a modifier.
 */
#pragma once
// Modifiers (022) with their five runs of history tables (023 to 027), and
// the counts of pricing (018) and transmissible (044) modifiers.
#include "../basics/Trace.h"
#include "ChampsCommuns.h"
#include "DispositionLigne.h"

namespace tarifref {

class Table;
class Referentiel;

class HistoriqueAgeModificateur final : public LigneDatee<HistoriqueAgeModificateur> {
 public:
  static constexpr const char* NOM = "HistoriqueAgeModificateur";
  char uniteAgeMinimum = ' ';  // 'A' years, 'J' days
  // An age means nothing without its unit: 18 with 'A' is 18 years, 18 with 'J' is 18 days. Take
  // both fields into account before comparing ages, as the minimum and the maximum may use
  // different units.
  std::uint16_t ageMinimum = 0;
  char uniteAgeMaximum = ' ';
  std::uint16_t ageMaximum = 0;

  template <class L, class V>
  static void decrire(L& l, V& v) {
    // The period comes first in this row. A visitor that reads rows relies on the call order, so
    // moving a call would shift the fields after it.
    decrirePeriode(l, v);
    // Both units are checked with Code and not CodeOuBlanc, so the blank default is not meant to
    // pass as a stored unit.
    v(l.uniteAgeMinimum, Champ{.nom = "unite de l'age minimum",
                               .controle = Controle::Code,
                               .libelle = "Unite de temps de l'age minimim : "});
    v(l.ageMinimum, Champ{.nom = "age minimum", .libelle = "Age minimim : "});
    v(l.uniteAgeMaximum, Champ{.nom = "unite de l'age maximum",
                               .controle = Controle::Code,
                               .libelle = "Unite de temps de l'age maximum : "});
    v(l.ageMaximum, Champ{.nom = "age maximum", .libelle = "Age maximum : "});
  }
};

class ModificateurCompatible final : public LigneDatee<ModificateurCompatible> {
 public:
  static constexpr const char* NOM = "ModificateurCompatible";
  char codeModificateur = ' ';

  template <class L, class V>
  static void decrire(L& l, V& v) {
    // Here the code comes before the period, the reverse of the other dated rows in this header.
    // Keep it that way, since the call order is the field order.
    v(l.codeModificateur,
      Champ{.nom = "code modificateur", .controle = Controle::Code, .libelle = "Code modificateur : "});
    decrirePeriode(l, v);
  }
};

class HistoriqueCoherenceModificateur final : public LigneDatee<HistoriqueCoherenceModificateur> {
 public:
  static constexpr const char* NOM = "HistoriqueCoherenceModificateur";
  // Both flags start blank, which is neither of the two answers the OuiNon check expects, so they
  // have to be filled before the row is checked.
  char topControleCoherence = ' ';
  char topPresenceMultiple = ' ';

  template <class L, class V>
  static void decrire(L& l, V& v) {
    decrirePeriode(l, v);
    v(l.topControleCoherence,
      Champ{.nom = "top controle coherence", .controle = Controle::OuiNon, .libelle = "Top controle coherence : "});
    v(l.topPresenceMultiple,
      Champ{.nom = "top presence multiple", .controle = Controle::OuiNon, .libelle = "Top presence multiple : "});
  }
};

class HistoriqueValeurModificateur final : public LigneDatee<HistoriqueValeurModificateur> {
 public:
  static constexpr const char* NOM = "HistoriqueValeurModificateur";
  // The defaults sit exactly on the lower bounds checked in decrire, 0 for the flat amount and 1
  // for the coefficient, so an untouched row passes both checks.
  double forfait = 0.0;
  double coefficient = 1.0;

  template <class L, class V>
  static void decrire(L& l, V& v) {
    decrirePeriode(l, v);
    v(l.forfait, Champ{.nom = "forfait",
                       .controle = Controle::NonNegatif,
                       .libelle = "Forfait     : ",
                       .erreur = "ERREUR : le forfait modificateur doit etre superieur ou egal a zero",
                       .valeur = "Forfait"});
    // A coefficient may leave a value unchanged or raise it, but not lower it: 1 and 1.25 pass,
    // 0.9 is refused with the text in erreur.
    v(l.coefficient, Champ{.nom = "coefficient",
                           .controle = Controle::AuMoinsUn,
                           .libelle = "Coefficient : ",
                           .erreur = "ERREUR : le coefficient modificateur doit etre superieur ou egal a 1",
                           .valeur = "Coefficient"});
  }
};

class HistoriqueModificateurOC final : public LigneDatee<HistoriqueModificateurOC> {
 public:
  static constexpr const char* NOM = "HistoriqueModificateurOC";
  char codeModificateurOC = ' ';

  template <class L, class V>
  static void decrire(L& l, V& v) {
    decrirePeriode(l, v);
    v(l.codeModificateurOC,
      Champ{.nom = "code modificateur OC", .controle = Controle::Code, .libelle = "Code modificateur OC : "});
  }
};

class Modificateur final : public LigneDecrite<Modificateur> {
 public:
  static constexpr const char* NOM = "Modificateur";
  static constexpr const char* BLOC_CONTROLE = "controle de la ligne Modificateur";
  char codeModificateur = ' ';
  // Each run is a position and a count into another table, so the histories are not held in the
  // row. Reordering the rows of a history table would make existing positions point at the wrong
  // modifier's history.
  Tranche historiquesAge;
  Tranche modificateursCompatibles;
  Tranche historiquesCoherence;
  Tranche historiquesValeur;
  Tranche historiquesOC;

  template <class L, class V>
  static void decrire(L& l, V& v) {
    v(l.codeModificateur,
      Champ{.nom = "code modificateur", .controle = Controle::Code, .libelle = "Code modificateur : "});
    // A modifier may have no age history: the false allows a count of 0, and so no zero-count
    // message is given.
    v(l.historiquesAge, ChampTranche{"historiques age", numero(IdTable::HistoriqueAgeModificateur), false,
                                     "Position 1er historique age               : ",
                                     "Nombre d'historiques age                  : ", nullptr,
                                     "ERREUR : Position + nombre d'historiques Age Modificateurs dépasse le nombre "
                                     "de lignes de la table d'historique"});
    v(l.modificateursCompatibles,
      ChampTranche{
          "modificateurs compatibles", numero(IdTable::ModificateurCompatible), false,
          "Position 1er code modificateur compatible : ", "Nombre de codes modificateurs compatibles : ", nullptr,
          "ERREUR : Position + nombre des codes modificateurs dépasse le nombre de lignes de la table "
          "Modificateurs Compatibles"});
    // The true makes at least one coherence row compulsory, and a count of 0 is reported with the
    // first of the two error texts.
    v(l.historiquesCoherence,
      ChampTranche{"historiques coherence", numero(IdTable::HistoriqueCoherenceModificateur), true,
                   "Position 1er historique Coherence         : ", "Nombre d'historiques Coherence            : ",
                   "ERREUR : Le nombre d'historiques Coherence ne doit pas etre nul",
                   "ERREUR : Position + nombre d'historiques Coherence dépasse le nombre de lignes de la table "
                   "d'historique"});
    // Also compulsory. A modifier with a count of 0 here fails its check even when its other four
    // runs are good.
    v(l.historiquesValeur,
      ChampTranche{"historiques valeur", numero(IdTable::HistoriqueValeurModificateur), true,
                   "Position 1er historique Valeur            : ", "Nombre d'historiques Valeur               : ",
                   "ERREUR : Le nombre d'historiques Valeurs Modificateur ne doit pas etre nul",
                   "ERREUR : Position + nombre d'historiques Valeurs dépasse le nombre de lignes de la table "
                   "d'historique"});
    // Optional, like the age and compatible runs, so code that walks this run has to cope with a
    // count of 0.
    v(l.historiquesOC, ChampTranche{"historiques OC", numero(IdTable::HistoriqueModificateurOC), false,
                                    "Position 1er historique OC                : ",
                                    "Nombre d'historiques OC                   : ", nullptr,
                                    "ERREUR : Position + nombre d'historiques OC dépasse le nombre de lignes de la "
                                    "table d'historique"});
  }
  void tracerCle() const { Trace::ecrire(TR_CHARGEMENT, "Code modificateur %c :", codeModificateur); }
  // The five runs against tables 023, 024, 025, 026 and 027, in that order.
  [[nodiscard]] Statut controlerLigne(const Table* ages, const Table* compatibles, const Table* coherences,
                                      const Table* valeurs, const Table* oc) const {
    // The five parameters share the type const Table*, so the compiler cannot catch a swap. Keep
    // this list in step with the ChampTranche calls in decrire when adding or moving a run.
    return controlerTranches({ages, compatibles, coherences, valeurs, oc});
  }
  // Test the Statut before using *historique. The const covers only this Modificateur: the row
  // handed back is not const, so a caller is able to write to it.
  [[nodiscard]] Statut rechercherHistoriqueAgeModificateur(const Date& reference,
                                                           HistoriqueAgeModificateur** historique,
                                                           const Referentiel* referentiel) const;
  [[nodiscard]] Statut rechercherHistoriqueCoherenceModificateurs(const Date& reference,
                                                                  HistoriqueCoherenceModificateur** historique,
                                                                  const Referentiel* referentiel) const;
  // A checked modifier has at least one value row, but that does not mean one of them covers the
  // reference date, so the Statut still matters.
  [[nodiscard]] Statut rechercherHistoriqueValeurModificateurs(const Date& reference,
                                                               HistoriqueValeurModificateur** historique,
                                                               const Referentiel* referentiel) const;
  // The OC run may be empty, so a modifier that passed its checks can still have nothing to find
  // here.
  [[nodiscard]] Statut rechercherHistoriqueModificateursOC(const Date& reference, HistoriqueModificateurOC** historique,
                                                           const Referentiel* referentiel) const;
};

class NombreModificateurTarifant final : public LigneDatee<NombreModificateurTarifant> {
 public:
  static constexpr const char* NOM = "NombreModificateurTarifant";
  std::uint16_t nombreModificateurs = 0;

  template <class L, class V>
  static void decrire(L& l, V& v) {
    decrirePeriode(l, v);
    // Described without a check, so a count of 0 is not singled out when the row is described.
    v(l.nombreModificateurs,
      Champ{.nom = "nombre de modificateurs", .libelle = "Nombre de modificateurs tarifiants : "});
  }
};

// Same fields as NombreModificateurTarifant, yet a type of its own, because the base is
// parameterised by the row type and the two differ in NOM and label.
class NombreModificateurTransmissible final : public LigneDatee<NombreModificateurTransmissible> {
 public:
  static constexpr const char* NOM = "NombreModificateurTransmissible";
  std::uint16_t nombreModificateurs = 0;

  template <class L, class V>
  static void decrire(L& l, V& v) {
    decrirePeriode(l, v);
    v(l.nombreModificateurs,
      Champ{.nom = "nombre de modificateurs", .libelle = "Nombre de modificateurs transmissibles : "});
  }
};

}  // namespace tarifref
