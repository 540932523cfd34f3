/*
 * Holds an act as nested groups of plain data objects, where a static decrire template hands the
 * fields of a level, one by one, to a visitor along with their descriptors. Since the same walk
 * serves several purposes, the order of the calls is part of the record format, and a member left
 * out of decrire is invisible to the visitors. Consultation goes down the tree: chercherActivite
 * on the act, chercherNiveauPhase on the activity, and chercherHistorique at the level whose dated
 * values are wanted. These searches need sorted groups, and whoever fills the tree must keep that
 * order. They return pointers into the tree, which must outlive them.
 */
#pragma once
// The act tree: an act (NiveauActe), its activities (NiveauActivite) and
// their phases (NiveauPhase), each with a chain of dated histories, newest
// first. One record per act after the tables of the referential file, read
// on first use. The record layout is declared once per level (decrire) and
// walked to read with the checks, write and dump.
#include <cstdint>

#include "../basics/Statuts.h"
#include "../tables/DispositionLigne.h"
#include "../types/Date.h"
#include "../types/Texte.h"

namespace tarifref {

// Declarations are enough here because the classes below only take pointers to these types; the
// full definitions are included by the .cpp.
class Lecteur;
class Ecrivain;

// ---- small elements (blank by default)

struct ExonerationTM {
  // A space stands for "not filled in" in the one-character codes of this header, so a default
  // object is blank rather than holding a null character.
  char code = ' ';
  template <class L, class V>
  static void decrire(L& l, V& v) {
    // Designated initializers must follow the member order of Champ or the code does not compile,
    // and an omitted member keeps its default. One-character codes leave out rendu, while CodeFixe
    // members ask for Rendu::Guillemets.
    v(l.code, Champ{.nom = "code exo TM",
                    .controle = Controle::Code,
                    .libelle = "Code Exo TM : ",
                    .erreur = "Code Exo TM incorrect"});
  }
};

struct Procedure {
  CodeFixe<13> code;
  template <class L, class V>
  static void decrire(L& l, V& v) {
    v(l.code, Champ{.nom = "procedure",
                    .controle = Controle::Code,
                    .libelle = "Procedure : ",
                    .rendu = Rendu::Guillemets,
                    .erreur = "Code procedure incorrect"});
  }
};

// Names the other act by its code alone, in the same CodeFixe<13> type as NiveauActe::code. There
// is no link to that act's object, so reaching it takes a separate search, and the two widths must
// change together.
struct Incompatibilite {
  CodeFixe<13> code;
  template <class L, class V>
  static void decrire(L& l, V& v) {
    v(l.code, Champ{.nom = "acte incompatible",
                    .controle = Controle::Code,
                    .libelle = "Code acte incompatible : ",
                    .rendu = Rendu::Guillemets,
                    .erreur = "Code acte incompatible incorrect"});
  }
};

struct NatureAssurance {
  CodeFixe<2> code;
  template <class L, class V>
  static void decrire(L& l, V& v) {
    v(l.code, Champ{.nom = "nature d'assurance",
                    .controle = Controle::Code,
                    .libelle = "Nature assurance : ",
                    .rendu = Rendu::Guillemets,
                    .erreur = "Code Nature d'assurance incorrect"});
  }
};

struct ModificateurApplicable {
  char code = ' ';
  template <class L, class V>
  static void decrire(L& l, V& v) {
    v(l.code, Champ{.nom = "modificateur",
                    .controle = Controle::Code,
                    .libelle = "Code modificateur : ",
                    .erreur = "Code modificateur incorrect"});
  }
};

struct ClasseSpecialiteExecutant {
  CodeFixe<2> code;
  template <class L, class V>
  static void decrire(L& l, V& v) {
    v(l.code, Champ{.nom = "classe specialite",
                    .controle = Controle::Code,
                    .libelle = "Classe specialite : ",
                    .rendu = Rendu::Guillemets,
                    .erreur = "Classe specialite incorrecte"});
  }
};

// Pairs an act code with the rule that goes with it. Keeping both in one element means they cannot
// drift apart as two parallel lists could.
struct Association {
  CodeFixe<13> codeActe;
  char regleTarifaire = ' ';
  template <class L, class V>
  static void decrire(L& l, V& v) {
    // The act code comes before its rule in the walk; swapping the two calls would change the
    // record layout, even though the struct itself would look the same.
    v(l.codeActe, Champ{.nom = "acte associe",
                        .controle = Controle::Code,
                        .libelle = "Code Acte : ",
                        .rendu = Rendu::Guillemets,
                        .erreur = "Code association acte incorrect"});
    v(l.regleTarifaire, Champ{.nom = "regle tarifaire",
                              .controle = Controle::Code,
                              .libelle = "Regle tarifaire : ",
                              .erreur = "Code regle tarifaire incorrect"});
  }
};

struct AgrementRadio {
  CodeFixe<2> code;
  template <class L, class V>
  static void decrire(L& l, V& v) {
    v(l.code, Champ{.nom = "agrement radio",
                    .controle = Controle::Code,
                    .libelle = "Agrement radio : ",
                    .rendu = Rendu::Guillemets,
                    .erreur = "Code agrement radio incorrect"});
  }
};

struct RMO {
  CodeFixe<5> code;
  template <class L, class V>
  static void decrire(L& l, V& v) {
    v(l.code, Champ{.nom = "rmo",
                    .controle = Controle::Code,
                    .libelle = "RMO : ",
                    .rendu = Rendu::Guillemets,
                    .erreur = "Code rmo incorrect"});
  }
};

struct ExtensionDocumentaire {
  char code = ' ';
  template <class L, class V>
  static void decrire(L& l, V& v) {
    v(l.code, Champ{.nom = "extension documentaire",
                    .controle = Controle::Code,
                    .libelle = "Code extension documentaire : ",
                    .erreur = "Code extension documentaire incorrect"});
  }
};

struct DentIncompatible {
  CodeFixe<2> code;
  template <class L, class V>
  static void decrire(L& l, V& v) {
    v(l.code, Champ{.nom = "dent incompatible",
                    .controle = Controle::Code,
                    .libelle = "Dent incompatible : ",
                    .rendu = Rendu::Guillemets,
                    .erreur = "Code dent incompatible incorrect"});
  }
};

namespace champs {
// Shared by the act, activity and phase histories, so a change of check or wording here reaches
// the three levels at once. inline constexpr lets the header be included in several source files
// without duplicate definitions.
inline constexpr Champ DATE_EFFET_HISTORIQUE{.nom = "date d'effet",
                                             .controle = Controle::Date,
                                             .libelle = "Date d'effet : ",
                                             .erreur = "date d'effet incorrecte"};
}

// ---- phases

class HistoriqueNiveauPhase {
 public:
  // Start of validity. No end date is stored: a history stops applying when the next newer one
  // takes effect. With entries of 1 January 2020 and 1 January 2015, the second covers dates up to
  // 31 December 2019.
  Date dateEffet;
  double prixUnitaire = 0.0;
  double supplementCharge = 0.0;
  // These coefficients start at 1.0, the value that leaves a product unchanged, whereas the two
  // amounts above start at 0.0. A default history therefore has a zero price with neutral
  // coefficients.
  double majorationDOM1 = 1.0;
  double majorationDOM2 = 1.0;
  double majorationDOM3 = 1.0;
  double majorationDOM4 = 1.0;

  template <class L, class V>
  static void decrire(L& l, V& v) {
    v(l.dateEffet, champs::DATE_EFFET_HISTORIQUE);
    // The numeric fields set no controle, so the default of Champ applies to them, and their
    // erreur is the bare name of the field instead of a full sentence.
    v(l.prixUnitaire, Champ{.nom = "prix unitaire", .libelle = "Prix unitaire de base : ", .erreur = "prix unitaire"});
    v(l.supplementCharge,
      Champ{.nom = "supplement de charge", .libelle = "Supplement de charge : ", .erreur = "supplement de charge"});
    v(l.majorationDOM1, Champ{.nom = "majoration DOM1", .libelle = "Majoration DOM1 : ", .erreur = "majoration DOM1"});
    v(l.majorationDOM2, Champ{.nom = "majoration DOM2", .libelle = "Majoration DOM2 : ", .erreur = "majoration DOM2"});
    v(l.majorationDOM3, Champ{.nom = "majoration DOM3", .libelle = "Majoration DOM3 : ", .erreur = "majoration DOM3"});
    v(l.majorationDOM4, Champ{.nom = "majoration DOM4", .libelle = "Majoration DOM4 : ", .erreur = "majoration DOM4"});
  }
  [[nodiscard]] Statut lireHistorique(Lecteur* lecteur);
  [[nodiscard]] Statut ecrireHistorique(Ecrivain* ecrivain) const;
  void dump(unsigned short module) const;
};

// A phase is found by its code inside an activity, then its prices are found by date in its
// histories. Age limits and incompatible teeth sit on the phase itself, so they are not dated:
// changing them changes them for the whole chain of histories.
class NiveauPhase {
 public:
  // Needed beside the counted constructor, because resizing a group of phases creates its elements
  // without arguments.
  NiveauPhase() = default;
  // Blank incompatible teeth.
  explicit NiveauPhase(unsigned short nombreDents);

  char code = ' ';
  // A two-character code and not a number, and its check admits a blank. It is unrelated to the
  // size of dentsIncompatibles, which is a separate list.
  CodeFixe<2> nombreDentsATraiter;
  std::uint16_t ageMinimum = 0;
  std::uint16_t ageMaximum = 0;
  Groupe<DentIncompatible> dentsIncompatibles;
  // The order matters to chercherHistorique, which stops at the first date that fits. A new
  // history goes in front, not at the end, when its effect date is the latest.
  Groupe<HistoriqueNiveauPhase> historiques;  // newest first

  template <class L, class V>
  static void decrire(L& l, V& v) {
    v(l.code, Champ{.nom = "code phase",
                    .controle = Controle::Code,
                    .libelle = "Code phase : ",
                    .erreur = "code phase incorrect"});
    v(l.nombreDentsATraiter, Champ{.nom = "nombre de dents",
                                   .controle = Controle::CodeOuBlanc,
                                   .libelle = "Nombre de dents a traiter : ",
                                   .rendu = Rendu::Guillemets,
                                   .erreur = "code nombre dents a traiter incorrect"});
    v(l.ageMinimum, Champ{.nom = "age minimum", .libelle = "Age minimum : ", .erreur = "age minimum"});
    v(l.ageMaximum, Champ{.nom = "age maximum", .libelle = "Age maximum : ", .erreur = "age maximum"});
    // Without nonVide the group may be empty, which is the ordinary state of a phase built with a
    // count of 0.
    v(l.dentsIncompatibles, ChampGroupe{.nom = "dents incompatibles",
                                        .erreur = "nombre de dents incompatibles",
                                        .libelleNombre = "Nombre de dents incompatibles : "});
    // nonVide requires at least one history. The counted constructor creates none, so a phase
    // built that way must be given one before it meets this rule.
    v(l.historiques, ChampGroupe{.nom = "historiques de phase",
                                 .nonVide = true,
                                 .erreur = "Le nombre d'historiques de niveau phase ne doit pas etre nul",
                                 .titre = "HISTORIQUES NIVEAU PHASE:",
                                 .titreElement = "HISTORIQUE D'INDICE "});
  }
  [[nodiscard]] Statut lireNiveauPhase(Lecteur* lecteur);
  [[nodiscard]] Statut ecrireNiveauPhase(Ecrivain* ecrivain) const;
  // The history in force at the date (the first whose effect date is not
  // after it): 0, or 0xD003.
  [[nodiscard]] Statut chercherHistorique(HistoriqueNiveauPhase** historique, const Date& reference);
  std::size_t nombreHistoriques() const { return historiques.size(); }
  void dump(unsigned short module) const;
};

// ---- activities

class HistoriqueNiveauActivite {
 public:
  HistoriqueNiveauActivite() = default;
  // Blank modifiers, classes and associations.
  HistoriqueNiveauActivite(unsigned short nombreModificateurs, unsigned short nombreClasses,
                           unsigned short nombreAssociations);

  // Same convention as for the phases: the entry applies from this date until the effect date of
  // the next newer entry in the activity's chain.
  Date dateEffet;
  CodeFixe<2> categorieMedicale;
  CodeFixe<3> codeRegroupement;
  Groupe<ModificateurApplicable> modificateurs;
  Groupe<ClasseSpecialiteExecutant> classesSpecialite;
  Groupe<Association> associations;

  template <class L, class V>
  static void decrire(L& l, V& v) {
    v(l.dateEffet, champs::DATE_EFFET_HISTORIQUE);
    // Controle::CodeOuBlanc lets the medical category stay blank, while the grouping code that
    // follows uses Controle::Code. Swapping these two checks would change which records are
    // accepted.
    v(l.categorieMedicale, Champ{.nom = "categorie medicale",
                                 .controle = Controle::CodeOuBlanc,
                                 .libelle = "Categorie medicale : ",
                                 .rendu = Rendu::Guillemets,
                                 .erreur = "Categorie medicale incorrecte"});
    v(l.codeRegroupement, Champ{.nom = "code regroupement",
                                .controle = Controle::Code,
                                .libelle = "Code regroupement : ",
                                .rendu = Rendu::Guillemets,
                                .erreur = "Code regroupement incorrect"});
    v(l.modificateurs,
      ChampGroupe{
          .nom = "modificateurs", .erreur = "nombre de modificateurs", .libelleNombre = "Nombre de modificateurs : "});
    // The only one of the three groups here marked nonVide: a history may have no modifier and no
    // association, but it needs one specialty class. A call such as HistoriqueNiveauActivite(0, 0,
    // 0) builds an object that does not yet meet this rule.
    v(l.classesSpecialite, ChampGroupe{.nom = "classes specialite",
                                       .nonVide = true,
                                       .erreur = "Classe specialite executant obligatoire",
                                       .libelleNombre = "Nombre de classes specialite : "});
    v(l.associations,
      ChampGroupe{
          .nom = "associations", .erreur = "nombre d'associations", .libelleNombre = "Nombre d'associations : "});
  }
  [[nodiscard]] Statut lireHistorique(Lecteur* lecteur);
  [[nodiscard]] Statut ecrireHistorique(Ecrivain* ecrivain) const;
  void dump(unsigned short module) const;
};

// Sits between the act and its phases. Approvals, RMO codes and extensions belong to the activity
// as a whole and carry no date; what varies over time is in historiques, and the phases keep their
// own separate chains.
class NiveauActivite {
 public:
  // Lets a group of activities be resized, as the counted constructor of NiveauActe does; such an
  // activity has the code ' ' and empty groups.
  NiveauActivite() = default;
  // Blank phases, radiology approvals and RMO codes.
  NiveauActivite(unsigned short nombrePhases, unsigned short nombreAgrements, unsigned short nombreRMO);

  char code = ' ';
  Groupe<AgrementRadio> agrementsRadio;
  Groupe<RMO> rmo;
  Groupe<ExtensionDocumentaire> extensionsDocumentaires;
  Groupe<HistoriqueNiveauActivite> historiques;  // newest first
  // Ascending order of code, compared as signed characters, is what chercherNiveauPhase needs.
  // Adding a phase at the end without regard to its code can make it, or others, impossible to
  // find.
  Groupe<NiveauPhase> phases;                    // by phase code

  template <class L, class V>
  static void decrire(L& l, V& v) {
    v(l.code, Champ{.nom = "code activite",
                    .controle = Controle::Code,
                    .libelle = "Code activite : ",
                    .erreur = "code activite incorrect"});
    v(l.agrementsRadio, ChampGroupe{.nom = "agrements radio",
                                    .erreur = "nombre d'agrements radio",
                                    .libelleNombre = "Nombre d'agrements radio : "});
    v(l.rmo, ChampGroupe{.nom = "rmo", .erreur = "nombre de codes rmo", .libelleNombre = "Nombre de codes RMO : "});
    v(l.extensionsDocumentaires, ChampGroupe{.nom = "extensions documentaires",
                                             .erreur = "nombre d'extensions documentaires",
                                             .libelleNombre = "Nombre d'extensions documentaires : "});
    // The activity's histories are described before its phases. Moving a call in this function
    // moves the data in the record, so files already written would no longer match.
    v(l.historiques, ChampGroupe{.nom = "historiques d'activite",
                                 .nonVide = true,
                                 .erreur = "Le nombre d'historiques de niveau activite ne doit pas etre nul",
                                 .titre = "HISTORIQUES NIVEAU ACTIVITE:",
                                 .titreElement = "HISTORIQUE D'INDICE "});
    // nonVide is absent here, so an activity without phases is allowed. chercherNiveauPhase then
    // returns CR_CLE_ABSENTE for whatever code it is given.
    v(l.phases, ChampGroupe{.nom = "phases",
                            .erreur = "nombre de phases",
                            .libelleNombre = "Nombre de phases : ",
                            .titreElement = "PHASE D'INDICE "});
  }
  [[nodiscard]] Statut lireNiveauActivite(Lecteur* lecteur);
  [[nodiscard]] Statut ecrireNiveauActivite(Ecrivain* ecrivain) const;
  // The phase of that code (binary search on the sorted phases): 0 or 0xD002.
  [[nodiscard]] Statut chercherNiveauPhase(char code, NiveauPhase** phase);
  // Looks only at the activity's own chain. The phase must be searched again with the same
  // reference date, and the two results may lie at different indices: 1 here and 0 in the phase,
  // for example, if only the activity has changed since that date.
  [[nodiscard]] Statut chercherHistorique(HistoriqueNiveauActivite** historique, const Date& reference);
  std::size_t nombreHistoriques() const { return historiques.size(); }
  void dump(unsigned short module) const;
};

// ---- acts

class HistoriqueNiveauActe {
 public:
  // Lets the group of histories create blank entries when it is resized.
  HistoriqueNiveauActe() = default;
  // Blank exoneration codes, procedures and incompatible acts.
  HistoriqueNiveauActe(unsigned short nombreExonerations, unsigned short nombreProcedures,
                       unsigned short nombreIncompatibilites);

  Date dateEffet;
  char admissionRemboursement = ' ';
  // Checked as a yes/no value by Controle::OuiNon, unlike admissionRemboursement just above, which
  // is checked as a code. The blank default is thus only a starting state to be replaced.
  char ententePrealable = ' ';
  Groupe<ExonerationTM> exonerations;
  Groupe<Procedure> procedures;
  Groupe<Incompatibilite> incompatibilites;

  template <class L, class V>
  static void decrire(L& l, V& v) {
    v(l.dateEffet, champs::DATE_EFFET_HISTORIQUE);
    v(l.admissionRemboursement, Champ{.nom = "admission au remboursement",
                                      .controle = Controle::Code,
                                      .libelle = "Admission au remboursement : ",
                                      .erreur = "Code admission au remboursement incorrect"});
    v(l.ententePrealable, Champ{.nom = "entente prealable",
                                .controle = Controle::OuiNon,
                                .libelle = "Entente prealable : ",
                                .erreur = "Code entente prealable incorrect"});
    // At least one exoneration code is required, while procedures and incompatible acts may be
    // empty. A first constructor argument of 0 leaves this rule unmet until a code is added.
    v(l.exonerations, ChampGroupe{.nom = "exonerations",
                                  .nonVide = true,
                                  .erreur = "Code Exo TM obligatoire",
                                  .libelleNombre = "Nombre de codes Exo TM : "});
    v(l.procedures,
      ChampGroupe{.nom = "procedures", .erreur = "nombre de procedures", .libelleNombre = "Nombre de procedures : "});
    v(l.incompatibilites, ChampGroupe{.nom = "incompatibilites",
                                      .erreur = "nombre d'actes incompatibles",
                                      .libelleNombre = "Nombre d'actes incompatibles : "});
  }
  [[nodiscard]] Statut lireHistorique(Lecteur* lecteur);
  [[nodiscard]] Statut ecrireHistorique(Ecrivain* ecrivain) const;
  void dump(unsigned short module) const;
};

// Root of the tree, and the object from which a consultation starts. The smallest tree that meets
// the nonVide rules has one nature of insurance, one act history with one exoneration code, and
// one activity holding one history with one specialty class. Phases are optional, but a phase that
// is present needs a history of its own.
class NiveauActe {
 public:
  // Gives an act with no activity, nature or history, ready to be filled by lireNiveauActe or by
  // hand.
  NiveauActe() = default;
  // Blank activities and natures of insurance.
  NiveauActe(unsigned short nombreActivites, unsigned short nombreNatures);

  CodeFixe<13> code;
  Texte libelleCourt;
  Texte libelleLong;
  char typeActe = ' ';
  Texte conditionsGenerales;
  Texte notes;
  char sexeCompatible = ' ';
  std::uint32_t codeMenu = 0;
  Date dateCreation;
  Date dateFin;
  char fraisDeplacement = ' ';
  Groupe<NatureAssurance> naturesAssurance;
  Groupe<HistoriqueNiveauActe> historiques;  // newest first
  // Must be ascending by code, compared as signed characters, for the binary search in
  // chercherActivite to work. With codes '1', '2', '4', looking for '4' tries index 1, then index
  // 2.
  Groupe<NiveauActivite> activites;          // by activity code

  template <class L, class V>
  static void decrire(L& l, V& v) {
    // The act code may be blank according to its check, whereas the codes of activities and phases
    // are held to Controle::Code.
    v(l.code, Champ{.nom = "code acte",
                    .controle = Controle::CodeOuBlanc,
                    .libelle = "Code structure : ",
                    .rendu = Rendu::Guillemets,
                    .erreur = "Code totalement structure incorrect"});
    v(l.libelleCourt, Champ{.nom = "libelle court",
                            .controle = Controle::Texte,
                            .libelle = "Libelle court : ",
                            .erreur = "libelle court non renseigne"});
    v(l.libelleLong, Champ{.nom = "libelle long",
                           .controle = Controle::Texte,
                           .libelle = "Libelle long  : ",
                           .erreur = "libelle long non renseigne"});
    v(l.typeActe, Champ{.nom = "type d'acte",
                        .controle = Controle::Code,
                        .libelle = "Type d'acte   : ",
                        .erreur = "type d'acte incorrect"});
    // No controle is given for the general conditions or the notes, unlike the two labels above,
    // which use Controle::Texte and report a label that is not filled in.
    v(l.conditionsGenerales,
      Champ{.nom = "conditions generales", .libelle = "Conditions generales : ", .erreur = "conditions generales"});
    v(l.notes, Champ{.nom = "notes", .libelle = "Notes : ", .erreur = "notes"});
    v(l.sexeCompatible, Champ{.nom = "sexe compatible",
                              .controle = Controle::CodeOuBlanc,
                              .libelle = "Sexe compatible : ",
                              .erreur = "sexe compatible incorrect"});
    v(l.codeMenu, Champ{.nom = "code menu", .libelle = "Code menu : ", .erreur = "code menu"});
    v(l.dateCreation, Champ{.nom = "date de creation",
                            .controle = Controle::Date,
                            .libelle = "Date de creation : ",
                            .erreur = "date de creation incorrecte"});
    // The end date has a check of its own, Controle::DateFin, instead of the Controle::Date used
    // for the creation date. The two are not interchangeable, so keep them apart when editing
    // these lines.
    v(l.dateFin, Champ{.nom = "date de fin",
                       .controle = Controle::DateFin,
                       .libelle = "Date de fin : ",
                       .erreur = "date de fin du code incorrecte"});
    v(l.fraisDeplacement, Champ{.nom = "frais de deplacement",
                                .controle = Controle::Code,
                                .libelle = "Frais de deplacement : ",
                                .erreur = "Code Frais de deplacement incorrect"});
    v(l.naturesAssurance, ChampGroupe{.nom = "natures d'assurance",
                                      .nonVide = true,
                                      .erreur = "Nature d'assurance obligatoire",
                                      .libelleNombre = "Nombre de natures d'assurance : "});
    // The act's histories come before its activities, and the activities close the record. Since
    // an activity contains its own histories and phases, the walk is depth first.
    v(l.historiques, ChampGroupe{.nom = "historiques d'acte",
                                 .nonVide = true,
                                 .erreur = "Le nombre d'historiques de niveau acte ne doit pas etre nul",
                                 .titre = "HISTORIQUES NIVEAU ACTE:",
                                 .titreElement = "HISTORIQUE D'INDICE "});
    v(l.activites, ChampGroupe{.nom = "activites",
                               .nonVide = true,
                               .erreur = "Le nombre d'activites ne doit pas etre nul",
                               .libelleNombre = "Nombre d'activites : ",
                               .titreElement = "ACTIVITE D'INDICE "});
  }
  // The record at the reader's position: 0, 0xD640 (with the failing field's
  // line) or 0xDFFC.
  [[nodiscard]] Statut lireNiveauActe(Lecteur* lecteur);
  // const, like the other writing methods: saving a level leaves it unchanged, so an act can be
  // written through a const reference.
  [[nodiscard]] Statut ecrireNiveauActe(Ecrivain* ecrivain) const;
  // The activity of that code (binary search on the sorted activities): 0 or 0xD002.
  [[nodiscard]] Statut chercherActivite(char code, NiveauActivite** activite);
  // Gives the act-level entry only, meaning reimbursement, prior agreement, exonerations,
  // procedures and incompatibilities. Prices are in the phase histories, so a full answer for one
  // date repeats the search at the activity and phase levels.
  [[nodiscard]] Statut chercherHistorique(HistoriqueNiveauActe** historique, const Date& reference);
  // Counts the act's own chain, not the histories held by its activities or phases.
  std::size_t nombreHistoriques() const { return historiques.size(); }
  void dump(unsigned short module) const;
};

}  // namespace tarifref
