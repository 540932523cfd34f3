/*
 * Gives the thresholds, holidays, reductions and grouping codes their row classes, each with a
 * static decrire that hands its fields to a visitor v with a name and a label. Rows valid over a
 * period describe it through the inherited decrirePeriode. JourFerieCaisse has no period: it holds
 * a Tranche, a position and a count into the JourFerieListe rows, and its controlerLigne needs
 * that other table, so it comes after the fields are read.
 */
#pragma once
// Thresholds (010), public holidays of the funds (011, 012), non-conventioned
// reductions (013), grouping codes (014) and association sizes (059).
#include "../basics/Trace.h"
#include "ChampsCommuns.h"
#include "DispositionLigne.h"

namespace tarifref {

class Table;

class Seuil final : public LigneDatee<Seuil> {
 public:
  static constexpr const char* NOM = "Seuil";
  double seuilMetropole = 1.0;
  double seuilAntilles = 1.0;
  double seuilReunion = 1.0;
  double seuilGuyane = 1.0;

  // L is deduced from the row passed, so one description serves a row being filled and a const
  // row. The order of the calls is the order in which v meets the fields: for a visitor that reads
  // in sequence, swapping two calls swaps two thresholds with no type error, as all four are
  // doubles.
  template <class L, class V>
  static void decrire(L& l, V& v) {
    decrirePeriode(l, v);
    v(l.seuilMetropole, Champ{.nom = "seuil metropole", .libelle = "Seuil metropole : "});
    v(l.seuilAntilles, Champ{.nom = "seuil Antilles", .libelle = "Seuil Antilles : "});
    v(l.seuilReunion, Champ{.nom = "seuil Reunion", .libelle = "Seuil Reunion : "});
    v(l.seuilGuyane, Champ{.nom = "seuil Guyane", .libelle = "Seuil Guyane : "});
  }
};

class JourFerieListe final : public LigneDatee<JourFerieListe> {
 public:
  static constexpr const char* NOM = "JourFerieListe";
  // With year 0 only day and month can be compared: 1 May with year 0 stands for 1 May 2023 and 1
  // May 2024 alike.
  Date dateJourFerie;  // year 0: the day of every year
  char typeJour = ' ';

  template <class L, class V>
  static void decrire(L& l, V& v) {
    v(l.dateJourFerie,
      Champ{.nom = "date du jour ferie", .controle = Controle::DateFin, .libelle = "Jour ferie specifique : "});
    v(l.typeJour, Champ{.nom = "type de jour", .controle = Controle::Code, .libelle = "Type de jour  : "});
    decrirePeriode(l, v);
  }
};

class JourFerieCaisse final : public LigneDecrite<JourFerieCaisse> {
 public:
  static constexpr const char* NOM = "JourFerieCaisse";
  CodeFixe<3> codeCaisse;
  Tranche joursFeries;

  template <class L, class V>
  static void decrire(L& l, V& v) {
    v(l.codeCaisse,
      Champ{.nom = "code caisse", .controle = Controle::Code, .libelle = "Caisse  : ", .rendu = Rendu::Guillemets});
    v(l.joursFeries, ChampTranche{"jours feries", numero(IdTable::JourFerieListe), false,
                                  "Position 1er jour ferie : ", "Nombre de jours feries  : ", nullptr,
                                  "ERREUR : Position + nombre de jours feries dépasse le nombre de lignes de la table "
                                  "Jours Feries Liste"});
  }
  void tracerCle() const { Trace::ecrire(TR_CHARGEMENT, "Code caisse %.3s :", codeCaisse.c); }
  // The parameter hides the field of the same name, so the list holds the table and not the
  // Tranche. By the message above, position 10 with 5 holidays needs a table of 15 rows; with 14
  // the row is in error.
  [[nodiscard]] Statut controlerLigne(const Table* joursFeries) const { return controlerTranches({joursFeries}); }
};

class ReductionNonConventionne final : public LigneDatee<ReductionNonConventionne> {
 public:
  static constexpr const char* NOM = "ReductionNonConventionne";
  double forfait = 0.0;
  double coefficient = 1.0;

  template <class L, class V>
  static void decrire(L& l, V& v) {
    decrirePeriode(l, v);
    v(l.forfait, Champ{.nom = "forfait", .libelle = "Forfait     : "});
    v(l.coefficient, Champ{.nom = "coefficient", .controle = Controle::NonNegatif, .libelle = "Coefficient : "});
  }
};

// The row pairs a code with a period and does not itself keep the code unique, so a search has to
// look at both.
class CodeRegroupement final : public LigneDatee<CodeRegroupement> {
 public:
  static constexpr const char* NOM = "CodeRegroupement";
  CodeFixe<3> codeRegroupement;

  template <class L, class V>
  static void decrire(L& l, V& v) {
    v(l.codeRegroupement, Champ{.nom = "code regroupement",
                                .controle = Controle::Code,
                                .libelle = "Code regroupement       : ",
                                .rendu = Rendu::Guillemets});
    decrirePeriode(l, v);
  }
};

class NombreActeAssociation final : public LigneDatee<NombreActeAssociation> {
 public:
  static constexpr const char* NOM = "NombreActeAssociation";
  std::uint16_t nombreActes = 0;

  template <class L, class V>
  static void decrire(L& l, V& v) {
    decrirePeriode(l, v);
    v(l.nombreActes, Champ{.nom = "nombre d'actes", .libelle = "Nombre d'acte dans une association : "});
  }
};

}  // namespace tarifref
