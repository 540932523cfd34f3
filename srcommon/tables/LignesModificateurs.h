#pragma once
// Modifiers (022) with their five runs of history tables (023 to 027), and
// the counts of pricing (018) and transmissible (044) modifiers.
#include "../basics/Trace.h"
#include "ChampsCommuns.h"
#include "DispositionLigne.h"

namespace tarifref {

class Table;
class Referentiel;

class HistoriqueAgeModificateur final : public LigneDecrite<HistoriqueAgeModificateur> {
 public:
  static constexpr const char* NOM = "HistoriqueAgeModificateur";
  Date dateDebut;
  Date dateFin;
  char uniteAgeMinimum = ' ';  // 'A' years, 'J' days
  std::uint16_t ageMinimum = 0;
  char uniteAgeMaximum = ' ';
  std::uint16_t ageMaximum = 0;

  template <class L, class V>
  static void decrire(L& l, V& v) {
    v(l.dateDebut, champs::DATE_DEBUT);
    v(l.dateFin, champs::DATE_FIN);
    v(l.uniteAgeMinimum, Champ{.nom = "unite de l'age minimum", .controle = Controle::Code,
                               .libelle = "Unite de temps de l'age minimim : "});
    v(l.ageMinimum, Champ{.nom = "age minimum", .libelle = "Age minimim : "});
    v(l.uniteAgeMaximum, Champ{.nom = "unite de l'age maximum", .controle = Controle::Code,
                               .libelle = "Unite de temps de l'age maximum : "});
    v(l.ageMaximum, Champ{.nom = "age maximum", .libelle = "Age maximum : "});
  }
};

class ModificateurCompatible final : public LigneDecrite<ModificateurCompatible> {
 public:
  static constexpr const char* NOM = "ModificateurCompatible";
  char codeModificateur = ' ';
  Date dateDebut;
  Date dateFin;

  template <class L, class V>
  static void decrire(L& l, V& v) {
    v(l.codeModificateur, Champ{.nom = "code modificateur", .controle = Controle::Code,
                                .libelle = "Code modificateur : "});
    v(l.dateDebut, champs::DATE_DEBUT);
    v(l.dateFin, champs::DATE_FIN);
  }
};

class HistoriqueCoherenceModificateur final : public LigneDecrite<HistoriqueCoherenceModificateur> {
 public:
  static constexpr const char* NOM = "HistoriqueCoherenceModificateur";
  Date dateDebut;
  Date dateFin;
  char topControleCoherence = ' ';
  char topPresenceMultiple = ' ';

  template <class L, class V>
  static void decrire(L& l, V& v) {
    v(l.dateDebut, champs::DATE_DEBUT);
    v(l.dateFin, champs::DATE_FIN);
    v(l.topControleCoherence, Champ{.nom = "top controle coherence", .controle = Controle::OuiNon,
                                    .libelle = "Top controle coherence : "});
    v(l.topPresenceMultiple, Champ{.nom = "top presence multiple", .controle = Controle::OuiNon,
                                   .libelle = "Top presence multiple : "});
  }
};

class HistoriqueValeurModificateur final : public LigneDecrite<HistoriqueValeurModificateur> {
 public:
  static constexpr const char* NOM = "HistoriqueValeurModificateur";
  Date dateDebut;
  Date dateFin;
  double forfait = 0.0;
  double coefficient = 1.0;

  template <class L, class V>
  static void decrire(L& l, V& v) {
    v(l.dateDebut, champs::DATE_DEBUT);
    v(l.dateFin, champs::DATE_FIN);
    v(l.forfait, Champ{.nom = "forfait", .controle = Controle::NonNegatif, .libelle = "Forfait     : ",
                       .erreur = "ERREUR : le forfait modificateur doit etre superieur ou egal a zero",
                       .valeur = "Forfait"});
    v(l.coefficient, Champ{.nom = "coefficient", .controle = Controle::AuMoinsUn, .libelle = "Coefficient : ",
                           .erreur = "ERREUR : le coefficient modificateur doit etre superieur ou egal a 1",
                           .valeur = "Coefficient"});
  }
};

class HistoriqueModificateurOC final : public LigneDecrite<HistoriqueModificateurOC> {
 public:
  static constexpr const char* NOM = "HistoriqueModificateurOC";
  Date dateDebut;
  Date dateFin;
  char codeModificateurOC = ' ';

  template <class L, class V>
  static void decrire(L& l, V& v) {
    v(l.dateDebut, champs::DATE_DEBUT);
    v(l.dateFin, champs::DATE_FIN);
    v(l.codeModificateurOC, Champ{.nom = "code modificateur OC", .controle = Controle::Code,
                                  .libelle = "Code modificateur OC : "});
  }
};

class Modificateur final : public LigneDecrite<Modificateur> {
 public:
  static constexpr const char* NOM = "Modificateur";
  static constexpr const char* BLOC_CONTROLE = "controle de la ligne Modificateur";
  char codeModificateur = ' ';
  Tranche historiquesAge;
  Tranche modificateursCompatibles;
  Tranche historiquesCoherence;
  Tranche historiquesValeur;
  Tranche historiquesOC;

  template <class L, class V>
  static void decrire(L& l, V& v) {
    v(l.codeModificateur, Champ{.nom = "code modificateur", .controle = Controle::Code,
                                .libelle = "Code modificateur : "});
    v(l.historiquesAge, ChampTranche{"historiques age", 23, false, "Position 1er historique age               : ",
                                     "Nombre d'historiques age                  : ", nullptr,
                                     "ERREUR : Position + nombre d'historiques Age Modificateurs dépasse le nombre "
                                     "de lignes de la table d'historique"});
    v(l.modificateursCompatibles,
      ChampTranche{"modificateurs compatibles", 24, false, "Position 1er code modificateur compatible : ",
                   "Nombre de codes modificateurs compatibles : ", nullptr,
                   "ERREUR : Position + nombre des codes modificateurs dépasse le nombre de lignes de la table "
                   "Modificateurs Compatibles"});
    v(l.historiquesCoherence,
      ChampTranche{"historiques coherence", 25, true, "Position 1er historique Coherence         : ",
                   "Nombre d'historiques Coherence            : ",
                   "ERREUR : Le nombre d'historiques Coherence ne doit pas etre nul",
                   "ERREUR : Position + nombre d'historiques Coherence dépasse le nombre de lignes de la table "
                   "d'historique"});
    v(l.historiquesValeur,
      ChampTranche{"historiques valeur", 26, true, "Position 1er historique Valeur            : ",
                   "Nombre d'historiques Valeur               : ",
                   "ERREUR : Le nombre d'historiques Valeurs Modificateur ne doit pas etre nul",
                   "ERREUR : Position + nombre d'historiques Valeurs dépasse le nombre de lignes de la table "
                   "d'historique"});
    v(l.historiquesOC, ChampTranche{"historiques OC", 27, false, "Position 1er historique OC                : ",
                                    "Nombre d'historiques OC                   : ", nullptr,
                                    "ERREUR : Position + nombre d'historiques OC dépasse le nombre de lignes de la "
                                    "table d'historique"});
  }
  void tracerCle() const { Trace::ecrire(TR_CHARGEMENT, "Code modificateur %c :", codeModificateur); }
  // The five runs against tables 023, 024, 025, 026 and 027, in that order.
  Statut controlerLigne(const Table* ages, const Table* compatibles, const Table* coherences, const Table* valeurs,
                        const Table* oc) const {
    return controlerTranches({ages, compatibles, coherences, valeurs, oc});
  }
  Statut rechercherHistoriqueAgeModificateur(const Date& reference, HistoriqueAgeModificateur** historique,
                                             const Referentiel* referentiel) const;
  Statut rechercherHistoriqueCoherenceModificateurs(const Date& reference,
                                                    HistoriqueCoherenceModificateur** historique,
                                                    const Referentiel* referentiel) const;
  Statut rechercherHistoriqueValeurModificateurs(const Date& reference, HistoriqueValeurModificateur** historique,
                                                 const Referentiel* referentiel) const;
  Statut rechercherHistoriqueModificateursOC(const Date& reference, HistoriqueModificateurOC** historique,
                                             const Referentiel* referentiel) const;
};

class NombreModificateurTarifant final : public LigneDecrite<NombreModificateurTarifant> {
 public:
  static constexpr const char* NOM = "NombreModificateurTarifant";
  Date dateDebut;
  Date dateFin;
  std::uint16_t nombreModificateurs = 0;

  template <class L, class V>
  static void decrire(L& l, V& v) {
    v(l.dateDebut, champs::DATE_DEBUT);
    v(l.dateFin, champs::DATE_FIN);
    v(l.nombreModificateurs, Champ{.nom = "nombre de modificateurs", .libelle = "Nombre de modificateurs tarifiants : "});
  }
};

class NombreModificateurTransmissible final : public LigneDecrite<NombreModificateurTransmissible> {
 public:
  static constexpr const char* NOM = "NombreModificateurTransmissible";
  Date dateDebut;
  Date dateFin;
  std::uint16_t nombreModificateurs = 0;

  template <class L, class V>
  static void decrire(L& l, V& v) {
    v(l.dateDebut, champs::DATE_DEBUT);
    v(l.dateFin, champs::DATE_FIN);
    v(l.nombreModificateurs,
      Champ{.nom = "nombre de modificateurs", .libelle = "Nombre de modificateurs transmissibles : "});
  }
};

}  // namespace tarifref
