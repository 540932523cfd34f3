/*
 * Describes a grammar as tables linked by row positions rather than pointers. A
 * DescriptifSuperGroupe row holds a Tranche of FilsSuperGroupe rows, which carry a group position
 * and a super-group position, so the structure can nest; a DescriptifGroupe leads to its
 * DescriptifChamp rows and those to their ValeurAutorisee rows. The decrire of a class presents
 * its fields to a visitor, and the classes that hold a Tranche add a controlerLigne that takes the
 * table the run points into.
 */
#pragma once
// Grammar descriptor tables: super-groups (049), groups (050), fields (051),
// allowed values (052) and the children of super-groups (053).
#include "../basics/Trace.h"
#include "DispositionLigne.h"

namespace tarifref {

class Table;

class DescriptifSuperGroupe final : public LigneDecrite<DescriptifSuperGroupe> {
 public:
  static constexpr const char* NOM = "DescriptifSuperGroupe";
  std::uint16_t numeroSuperGroupe = 0;
  Texte nomSuperGroupe;
  // Blank for a super-group that is only a child; '1' to '6' for the root of
  // a family of services.
  char codeFonction = ' ';
  Tranche fils;

  template <class L, class V>
  static void decrire(L& l, V& v) {
    v(l.numeroSuperGroupe, Champ{.nom = "numero de super-groupe", .libelle = "Numero de super-groupe : "});
    v(l.nomSuperGroupe,
      Champ{.nom = "nom de super-groupe", .controle = Controle::Texte, .libelle = "Nom de super-groupe  : "});
    // CodeOuBlanc rather than Code, because a blank is a legal value here: a super-group that is
    // only a child has no function code, and a check that wanted a real code would turn its row
    // away.
    v(l.codeFonction,
      Champ{.nom = "code fonction", .controle = Controle::CodeOuBlanc, .libelle = "Code fonction VKD : "});
    // The false flag goes with a null message for a zero count, so a super-group without children
    // is a valid row. Runs described with true carry a text for that case instead.
    v(l.fils, ChampTranche{"fils", numero(IdTable::FilsSuperGroupe), false,
                           "Position du premier fils : ", "Nombre de fils : ", nullptr,
                           "ERREUR : Position + nombre de fils depasse le nombre de lignes de la table Fils "
                           "Super-groupes"});
  }
  // The braces widen the 16-bit number to the unsigned int that %u expects; if the field became
  // signed or wider, the narrowing would be a compile error rather than a wrong trace.
  void tracerCle() const { Trace::ecrire(TR_CHARGEMENT, "Numero super-groupe : %u", unsigned{numeroSuperGroupe}); }
  [[nodiscard]] Statut controlerLigne(const Table* fils) const { return controlerTranches({fils}); }
};

class DescriptifGroupe final : public LigneDecrite<DescriptifGroupe> {
 public:
  static constexpr const char* NOM = "DescriptifGroupe";
  std::uint16_t numeroGroupe = 0;
  Tranche champs;

  template <class L, class V>
  static void decrire(L& l, V& v) {
    v(l.numeroGroupe, Champ{.nom = "numero de groupe", .libelle = "Numero de groupe : "});
    v(l.champs, ChampTranche{"champs", numero(IdTable::DescriptifChamp), false,
                             "Position premier champ : ", "Nombre de champs : ", nullptr,
                             "ERREUR : Position + nombre de champs depasse le nombre de lignes de la table Champs"});
  }
  void tracerCle() const { Trace::ecrire(TR_CHARGEMENT, "Numero du groupe : %u", unsigned{numeroGroupe}); }
  [[nodiscard]] Statut controlerLigne(const Table* champs) const { return controlerTranches({champs}); }
};

class DescriptifChamp final : public LigneDecrite<DescriptifChamp> {
 public:
  static constexpr const char* NOM = "DescriptifChamp";
  char formatAttendu = ' ';
  char typeDonnee = ' ';
  std::uint16_t tailleMinimale = 0;
  std::uint16_t tailleMaximale = 0;
  Tranche valeurs;

  template <class L, class V>
  static void decrire(L& l, V& v) {
    v(l.formatAttendu, Champ{.nom = "format attendu", .controle = Controle::Code, .libelle = "Format attendu : "});
    v(l.typeDonnee, Champ{.nom = "type de donnee", .controle = Controle::Code, .libelle = "Type de donnee  : "});
    v(l.tailleMinimale, Champ{.nom = "taille minimale", .libelle = "Taille minimale  : "});
    v(l.tailleMaximale, Champ{.nom = "taille maximale", .libelle = "Tailee maximale  : "});
    // Position and count together select consecutive rows of the ValeurAutorisee table: position 3
    // with 4 values covers rows 3 to 6 and so needs at least 7 rows. Adding or removing rows in
    // that table shifts the positions held here.
    v(l.valeurs, ChampTranche{"valeurs", numero(IdTable::ValeurAutorisee), false,
                              "Position de la premiere valeur  : ", "Nombre de valeurs  : ", nullptr,
                              "ERREUR : Position + nombre de valeurs autorisees depasse le nombre de lignes de la "
                              "table Valeurs Autorisees"});
  }
  [[nodiscard]] Statut controlerLigne(const Table* valeurs) const { return controlerTranches({valeurs}); }
};

class ValeurAutorisee final : public LigneDecrite<ValeurAutorisee> {
 public:
  static constexpr const char* NOM = "ValeurAutorisee";
  Texte valeur;

  template <class L, class V>
  static void decrire(L& l, V& v) {
    // No controle is named for this text, unlike nomSuperGroupe, which asks for Texte.
    v(l.valeur, Champ{.nom = "valeur", .libelle = "Valeur  : "});
  }
};

class FilsSuperGroupe final : public LigneDecrite<FilsSuperGroupe> {
 public:
  static constexpr const char* NOM = "FilsSuperGroupe";
  // The largest value of a 16-bit position, set apart to mean that there is none; test for it
  // before using a position as a row index. The fields below start at 0, which is the first row
  // and not this marker.
  static constexpr std::uint16_t AUCUNE_POSITION = 0xFFFF;
  std::uint16_t positionGroupeFils = 0;
  std::uint16_t positionSuperGroupeFils = 0;
  std::uint16_t occurrencesMinimum = 0;
  std::uint16_t occurrencesMaximum = 0;

  template <class L, class V>
  static void decrire(L& l, V& v) {
    v(l.positionGroupeFils, Champ{.nom = "position du groupe fils", .libelle = "Position du groupe fils : "});
    v(l.positionSuperGroupeFils,
      Champ{.nom = "position du super-groupe fils", .libelle = "Position du super-groupe fils : "});
    v(l.occurrencesMinimum, Champ{.nom = "occurences minimum", .libelle = "Nombre d'occurences minimum : "});
    v(l.occurrencesMaximum, Champ{.nom = "occurences maximum", .libelle = "Nombre d'occurences maximum : "});
  }
};

}  // namespace tarifref
