/*
 * Gives the row types for acts, code lists, keywords and menus, each with a static decrire that
 * hands its stored fields to a visitor in a fixed order. Names, checks and labels travel with the
 * fields, so a single description can serve different visitors. Codes and MotCle hold no child
 * rows, only runs that point into other tables, and their controlerLigne receives those tables to
 * check the runs. Index also carries state that decrire leaves out: the act attached to the row.
 */
#pragma once
// Index of the acts (000), code lists and their labels (032, 033), keywords
// with their synonyms and indexed acts (058, 029, 030) and the menu tree (031).
#include <memory>

#include "../basics/Trace.h"
#include "../referent/ArbreActe.h"
#include "DispositionLigne.h"

namespace tarifref {

class Table;

// The act of an index row in memory: not read yet, being read (a second
// query meeting it is refused), or read and owned by the row.
enum class EtatActe { NonCharge, EnCours, Charge };

// The unique_ptr member makes this row non-copyable, so code that handles rows must refer to them
// in place or move them.
class Index final : public LigneDecrite<Index> {
 public:
  static constexpr const char* NOM = "Index";
  static constexpr bool TRACE_LECTURE = false;
  CodeFixe<13> codeActe;
  std::uint32_t positionActe = 0;
  // Not in the file.
  EtatActe etatActe = EtatActe::NonCharge;
  // Null until an act is attached, and freed with the row. Change etatActe together with it,
  // because Charge promises an act owned here.
  std::unique_ptr<NiveauActe> acte;

  template <class L, class V>
  static void decrire(L& l, V& v) {
    // The check is CodeOuBlanc, while ActeIndexe applies the stricter Code to the same 13
    // characters.
    v(l.codeActe, Champ{.nom = "code acte",
                        .controle = Controle::CodeOuBlanc,
                        .libelle = "Code de l'acte  : ",
                        .rendu = Rendu::Guillemets});
    v(l.positionActe, Champ{.nom = "position de l'acte", .libelle = "Position des donnees dans le fichier : "});
  }
  void dumpSupplement(disposition::Dump& d) const {
    // The cast to unsigned long is there to match %lX, since a variadic argument must have the
    // type its format names. A row without an act shows 0x0.
    d.ligne("Adresse en memoire : 0x%lX", static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(acte.get())));
  }
};

class LibelleCode final : public LigneDecrite<LibelleCode> {
 public:
  static constexpr const char* NOM = "LibelleCode";
  Texte valeurCode;
  Texte libelleCode;

  // Must be spelled out, because the constructor below suppresses the implicit default one.
  LibelleCode() = default;
  // A labelled value made by the user modifications (owned copies).
  LibelleCode(const char* valeur, const char* libelle) : valeurCode(valeur), libelleCode(libelle) {}

  template <class L, class V>
  static void decrire(L& l, V& v) {
    v(l.valeurCode, Champ{.nom = "valeur du code", .controle = Controle::Texte, .libelle = "Valeur du code   : "});
    v(l.libelleCode, Champ{.nom = "libelle du code", .controle = Controle::Texte, .libelle = "Libelle du code : "});
  }
};

class Codes final : public LigneDecrite<Codes> {
 public:
  static constexpr const char* NOM = "Codes";
  Tranche valeurs;

  template <class L, class V>
  static void decrire(L& l, V& v) {
    // The false lets a code have no values, which is why the slot for the zero-count message holds
    // nullptr. The last text is for a run that leaves the table: position 8 with 5 values gives
    // 13, too many for a table of 10 rows.
    v(l.valeurs, ChampTranche{"valeurs", numero(IdTable::LibelleCode), false,
                              "Position premiere valeur : ", "Nombre de valeurs        : ", nullptr,
                              "ERREUR : Position + nombre valeurs dépasse le nombre de lignes de la table Libelles "
                              "Codes"});
  }
  [[nodiscard]] Statut controlerLigne(const Table* libelles) const { return controlerTranches({libelles}); }
};

class Synonyme final : public LigneDecrite<Synonyme> {
 public:
  static constexpr const char* NOM = "Synonyme";
  Texte synonyme;

  template <class L, class V>
  static void decrire(L& l, V& v) {
    v(l.synonyme, Champ{.nom = "synonyme", .controle = Controle::Texte, .libelle = "Synonyme : "});
  }
};

class ActeIndexe final : public LigneDecrite<ActeIndexe> {
 public:
  static constexpr const char* NOM = "ActeIndexe";
  CodeFixe<13> codeActe;
  // The default 0 is a value that the NonNul check refuses, so a row left unfilled does not pass.
  std::uint32_t champsConcernes = 0;

  template <class L, class V>
  static void decrire(L& l, V& v) {
    v(l.codeActe, Champ{.nom = "code acte indexe",
                        .controle = Controle::Code,
                        .libelle = "Code acte indexe : ",
                        .rendu = Rendu::Guillemets});
    v(l.champsConcernes,
      Champ{.nom = "champs concernes", .controle = Controle::NonNul, .libelle = "Champs concernes : "});
  }
};

class MotCle final : public LigneDecrite<MotCle> {
 public:
  static constexpr const char* NOM = "MotCle";
  Texte motCle;
  Texte motCleCanonique;
  TrancheLongue synonymes;
  TrancheLongue actesIndexes;

  template <class L, class V>
  static void decrire(L& l, V& v) {
    v(l.motCle, Champ{.nom = "mot-cle", .controle = Controle::Texte, .libelle = "Mot-cle : "});
    v(l.motCleCanonique,
      Champ{.nom = "mot-cle canonique", .controle = Controle::Texte, .libelle = "Mot-cle sous forme canonique: "});
    v(l.synonymes, ChampTranche{"synonymes", numero(IdTable::Synonyme), false,
                                "Position du 1er synonyme : ", "Nombre de synonymes      : ", nullptr,
                                "ERREUR : Position + nombre de synonymes dépasse le nombre de lignes de la table "
                                "Synonymes"});
    v(l.actesIndexes,
      ChampTranche{"actes indexes", numero(IdTable::ActeIndexe), false,
                   "Position du 1er code acte indexe : ", "Nombre de codes acte indexes     : ", nullptr,
                   "ERREUR : Position + nombre d'actes indexes dépasse le nombre de lignes de la "
                   "table Actes Indexes"});
  }
  void tracerCle() const { Trace::ecrire(TR_CHARGEMENT, "Mot Cle %s :", motCle.lireValeur()); }
  // The synonyms' run, then (when it passed) the indexed acts' run.
  [[nodiscard]] Statut controlerLigne(const Table* synonymes, const Table* actesIndexes) const {
    // This list must follow the order in which decrire visits the runs, or a run is measured
    // against the wrong table.
    return controlerTranches({synonymes, actesIndexes});
  }
};

// The tree is stored flat: a row names its parent by code and holds no run of children, so finding
// a menu's children means comparing codePere across the rows.
class Arborescence final : public LigneDecrite<Arborescence> {
 public:
  static constexpr const char* NOM = "Arborescence";
  std::uint32_t codeMenu = 0;
  Texte libelle;
  std::uint32_t codePere = 0;
  Texte notesMenu;

  template <class L, class V>
  static void decrire(L& l, V& v) {
    v(l.codeMenu, Champ{.nom = "code menu", .libelle = "Code menu   : "});
    v(l.libelle, Champ{.nom = "libelle", .controle = Controle::Texte, .libelle = "Libelle    : "});
    v(l.codePere, Champ{.nom = "code pere", .libelle = "Code pere  : "});
    // Described without the Texte check that libelle has.
    v(l.notesMenu, Champ{.nom = "notes menu", .libelle = "Notes menu : "});
  }
};

}  // namespace tarifref
