/*
 * Lays out the rows by which a user overrides reference values from an effect date on. A row gives
 * the target it applies to, if it has one, then the date and the new values; the two phase amounts
 * share their key through ModificationValeurPhase. Field descriptions used by several rows sit in
 * the champs namespace, so their check and label stay the same everywhere. Some rows also have a
 * constructor taking values, which lets them be built in memory; the others start from defaults
 * and are filled field by field.
 */
#pragma once
// User modification tables 035 to 043 of the modifications file. Amounts,
// rates and positions are not checked when read: a bad value fails the
// replay that uses it.
#include "ChampsCommuns.h"
#include "DispositionLigne.h"

namespace tarifref {

namespace champs {
// Shared by the phase amounts, the DOM rates and the grouping code changes. A new check or label
// here therefore affects all of those tables at once.
inline constexpr Champ CODE_ACTE{
    .nom = "code acte", .controle = Controle::CodeOuBlanc, .libelle = "Code de l'acte  : ", .rendu = Rendu::Guillemets};
inline constexpr Champ CODE_ACTIVITE{
    .nom = "code activite", .controle = Controle::CodeOuBlanc, .libelle = "Code activite   : "};
inline constexpr Champ CODE_PHASE{
    .nom = "code phase", .controle = Controle::CodeOuBlanc, .libelle = "Code phase      : "};
}  // namespace champs

// 035, 036: a new value of a phase's amount from the effect date on.
template <class L>
class ModificationValeurPhase : public LigneDecrite<L> {
 public:
  // The first three fields form the key of the phase, and dateEffet says from when the new amount
  // holds.
  CodeFixe<13> codeActe;
  char codeActivite = ' ';
  char codePhase = ' ';
  Date dateEffet;

 protected:
  // The constructors are protected because this class is only a base: it has no NOM and no amount,
  // so only a derived row is complete.
  ModificationValeurPhase() = default;
  // The 13 act characters as given (blank-padded by the caller).
  ModificationValeurPhase(const char* acte, char activite, char phase, const Date& effet)
      : codeActe(std::string_view(acte, 13)), codeActivite(activite), codePhase(phase), dateEffet(effet) {}

  // The key and the date; the amount follows them.
  template <class M, class V>
  static void decrireCle(M& l, V& v) {
    // M is deduced from the caller, so the same key description works on a const row and on one
    // being filled.
    v(l.codeActe, champs::CODE_ACTE);
    v(l.codeActivite, champs::CODE_ACTIVITE);
    v(l.codePhase, champs::CODE_PHASE);
    v(l.dateEffet, champs::DATE_EFFET);
  }
};

class ModificationPrixUnitaire final : public ModificationValeurPhase<ModificationPrixUnitaire> {
 public:
  static constexpr const char* NOM = "ModificationPrixUnitaire";
  double prixUnitaire = 0.0;

  ModificationPrixUnitaire() = default;
  // The base takes exactly 13 characters from acte and does not stop at a terminator, so the
  // pointer must give access to all 13. A 7-character code such as ABCD001 has to arrive with six
  // blanks after it.
  ModificationPrixUnitaire(const char* acte, char activite, char phase, const Date& effet, double prix)
      : ModificationValeurPhase(acte, activite, phase, effet), prixUnitaire(prix) {}

  template <class L, class V>
  static void decrire(L& l, V& v) {
    // The key must be visited before the amount, as that is the order of the fields in the row.
    decrireCle(l, v);
    v(l.prixUnitaire, Champ{.nom = "prix unitaire", .libelle = "Prix unitaire : "});
  }
};

class ModificationSupplementCharge final : public ModificationValeurPhase<ModificationSupplementCharge> {
 public:
  static constexpr const char* NOM = "ModificationSupplementCharge";
  double supplementCharge = 0.0;

  ModificationSupplementCharge() = default;
  // The same 13-character rule applies to acte as in ModificationPrixUnitaire, since both go
  // through the same base constructor.
  ModificationSupplementCharge(const char* acte, char activite, char phase, const Date& effet, double supplement)
      : ModificationValeurPhase(acte, activite, phase, effet), supplementCharge(supplement) {}

  template <class L, class V>
  static void decrire(L& l, V& v) {
    decrireCle(l, v);
    v(l.supplementCharge, Champ{.nom = "supplement de charge", .libelle = "Nouveau supplement : "});
  }
};

// Cannot reuse ModificationValeurPhase, although it starts with the same key: positionDOM stands
// between the phase and the date, while decrireCle visits the date straight after the phase.
class ModificationMajorationDOM final : public LigneDecrite<ModificationMajorationDOM> {
 public:
  static constexpr const char* NOM = "ModificationMajorationDOM";
  CodeFixe<13> codeActe;
  char codeActivite = ' ';
  char codePhase = ' ';
  std::uint16_t positionDOM = 0;
  Date dateEffet;
  double majoration = 1.0;

  ModificationMajorationDOM() = default;
  // Reads 13 characters from acte whatever its content, so the caller has to pad shorter codes
  // with blanks.
  ModificationMajorationDOM(const char* acte, char activite, char phase, unsigned short position, const Date& effet,
                            double valeur)
      : codeActe(std::string_view(acte, 13)),
        codeActivite(activite),
        codePhase(phase),
        positionDOM(position),
        dateEffet(effet),
        majoration(valeur) {}

  template <class L, class V>
  static void decrire(L& l, V& v) {
    v(l.codeActe, champs::CODE_ACTE);
    v(l.codeActivite, champs::CODE_ACTIVITE);
    v(l.codePhase, champs::CODE_PHASE);
    v(l.positionDOM, Champ{.nom = "position DOM", .libelle = "Position DOM    : "});
    v(l.dateEffet, champs::DATE_EFFET);
    v(l.majoration, Champ{.nom = "majoration", .libelle = "Nouvelle majoration : "});
  }
};

// The target is an association code alone, with no act, activity or phase, so the new coefficient
// is not tied to a particular act.
class ModificationRegleAssociationNonPrevue final : public LigneDecrite<ModificationRegleAssociationNonPrevue> {
 public:
  static constexpr const char* NOM = "ModificationRegleAssociationNonPrevue";
  char codeAssociation = ' ';
  Date dateEffet;
  double coefficient = 1.0;

  template <class L, class V>
  static void decrire(L& l, V& v) {
    v(l.codeAssociation,
      Champ{.nom = "code association", .controle = Controle::CodeOuBlanc, .libelle = "Code association  : "});
    v(l.dateEffet, champs::DATE_EFFET);
    v(l.coefficient, Champ{.nom = "coefficient", .libelle = "Nouveau coefficient : "});
  }
};

// positionSeuil starts at 0, which is outside the listed 1 to 4, so a row left unfilled designates
// no threshold.
class ModificationSeuil final : public LigneDecrite<ModificationSeuil> {
 public:
  static constexpr const char* NOM = "ModificationSeuil";
  std::uint16_t positionSeuil = 0;  // 1 metropole, 2 Antilles, 3 Reunion, 4 Guyane
  Date dateEffet;
  double seuil = 0.0;

  template <class L, class V>
  static void decrire(L& l, V& v) {
    v(l.positionSeuil, Champ{.nom = "position seuil", .libelle = "Position seuil : "});
    v(l.dateEffet, champs::DATE_EFFET);
    v(l.seuil, Champ{.nom = "seuil", .libelle = "Nouveau seuil : "});
  }
};

class ModificationModificateur final : public LigneDecrite<ModificationModificateur> {
 public:
  static constexpr const char* NOM = "ModificationModificateur";
  char codeModificateur = ' ';
  Date dateEffet;
  double forfait = 0.0;
  // Not bounded here, unlike HistoriqueValeurModificateur::coefficient: 0.9 is read without
  // complaint, where AuMoinsUn would refuse it.
  double taux = 1.0;

  template <class L, class V>
  static void decrire(L& l, V& v) {
    v(l.codeModificateur,
      Champ{.nom = "code modificateur", .controle = Controle::CodeOuBlanc, .libelle = "Code modificateur : "});
    v(l.dateEffet, champs::DATE_EFFET);
    v(l.forfait, Champ{.nom = "forfait", .libelle = "Nouveau forfait : "});
    v(l.taux, Champ{.nom = "taux", .libelle = "Nouveau taux : "});
  }
};

// Has no key besides the date, so two rows with the same dateEffet cannot be told apart by what
// they apply to.
class ModificationNonConventionne final : public LigneDecrite<ModificationNonConventionne> {
 public:
  static constexpr const char* NOM = "ModificationNonConventionne";
  Date dateEffet;
  double forfait = 0.0;
  double taux = 1.0;

  template <class L, class V>
  static void decrire(L& l, V& v) {
    v(l.dateEffet, champs::DATE_EFFET);
    v(l.forfait, Champ{.nom = "forfait", .libelle = "Nouveau forfait : "});
    v(l.taux, Champ{.nom = "taux", .libelle = "Nouveau taux : "});
  }
};

// The key stops at the activity: there is no phase, so a change of grouping code cannot be limited
// to one phase.
class ModificationCodeRegroupement final : public LigneDecrite<ModificationCodeRegroupement> {
 public:
  static constexpr const char* NOM = "ModificationCodeRegroupement";
  CodeFixe<13> codeActe;
  char codeActivite = ' ';
  Date dateEffet;
  CodeFixe<3> nouveauCode;

  ModificationCodeRegroupement() = default;
  // Two fixed lengths are read, 13 characters from acte and 3 from code. Neither read looks for a
  // terminator, so both buffers must be at least that long.
  ModificationCodeRegroupement(const char* acte, char activite, const Date& effet, const char* code)
      : codeActe(std::string_view(acte, 13)),
        codeActivite(activite),
        dateEffet(effet),
        nouveauCode(std::string_view(code, 3)) {}

  template <class L, class V>
  static void decrire(L& l, V& v) {
    v(l.codeActe, champs::CODE_ACTE);
    v(l.codeActivite, champs::CODE_ACTIVITE);
    v(l.dateEffet, champs::DATE_EFFET);
    // CodeOuBlanc lets the replacement code be blank.
    v(l.nouveauCode, Champ{.nom = "nouveau code",
                           .controle = Controle::CodeOuBlanc,
                           .libelle = "Nouveau code : ",
                           .rendu = Rendu::Guillemets});
  }
};

// The date comes first in this row, ahead of the code, unlike in the tables that start with a key.
class ModificationNouveauCodeRegroupement final : public LigneDecrite<ModificationNouveauCodeRegroupement> {
 public:
  static constexpr const char* NOM = "ModificationNouveauCodeRegroupement";
  Date dateEffet;
  CodeFixe<3> codeRegroupement;
  Texte libelle;

  ModificationNouveauCodeRegroupement() = default;
  // code must offer 3 readable characters, with or without a terminator. texte is passed without a
  // length, so it must be a terminated string.
  ModificationNouveauCodeRegroupement(const Date& effet, const char* code, const char* texte)
      : dateEffet(effet), codeRegroupement(std::string_view(code, 3)), libelle(texte) {}

  template <class L, class V>
  static void decrire(L& l, V& v) {
    v(l.dateEffet, champs::DATE_EFFET);
    // Uses Code and not CodeOuBlanc: this row introduces a grouping code, so a blank one is
    // refused, although ModificationCodeRegroupement accepts a blank.
    v(l.codeRegroupement, Champ{.nom = "code regroupement",
                                .controle = Controle::Code,
                                .libelle = "Nouveau code regroupement : ",
                                .rendu = Rendu::Guillemets});
    // Described without the Texte check.
    v(l.libelle, Champ{.nom = "libelle", .libelle = "Nouveau libelle : "});
  }
};

}  // namespace tarifref
