/*
 * Carries out the services that change values of the referential and those that cancel such
 * changes, through ModificationDonnees. FonctionsModifier and FonctionsAnnuler share
 * executerLigne: it finds the row of the number, has the input read by the row's recipe and then
 * runs the row's function. They differ by their table and by the effect date, which is unset for a
 * cancel. The functions that change an act first check that date against the act's life, and the
 * first status that is not CR_OK prevents the change.
 */
#include "FonctionsModifier.h"

#include <cstring>

#include "../basics/Assertion.h"
#include "../basics/Trace.h"
#include "../referent/ModificationDonnees.h"
#include "Operations.h"

namespace tarifref {

namespace {

// Compares the whole fund number as text and returns the entry of CAISSES_DOM itself, or null for
// a fund that is not listed. The two functions below treat that null differently: one refuses the
// fund, the other falls back on a default.
const CaisseDOM* caisseDOM(const Code& caisse) {
  for (const auto& c : CAISSES_DOM)
    if (std::strcmp(caisse.lireValeur(), c.caisse) == 0) return &c;
  return nullptr;
}

}  // namespace

Statut zoneMajorationDOM(const Code& caisse, std::uint16_t& zone) {
  if (const CaisseDOM* c = caisseDOM(caisse)) {
    // The zone is written only on success, so after a refusal the caller's variable keeps its
    // earlier value.
    zone = c->zoneMajoration;
    return CR_OK;
  }
  Trace::erreur(TR_MODIFICATION, "Le numéro de caisse PS (%s) n'est pas un numéro de DOM.", caisse.lireValeur());
  return CR_CAISSE_NON_DOM;
}

std::uint16_t positionSeuilDOM(const Code& caisse) {
  const CaisseDOM* c = caisseDOM(caisse);
  // A fund outside the table is no error here: it gets position 1, so the threshold services
  // accept any fund code.
  return c != nullptr ? c->positionSeuil : 1;
}

namespace {

// What the operation of a row works with, once its input is read whole.
struct Modification {
  // The members refer to objects owned by the callers and are valid only while the row's function
  // runs.
  ModificationDonnees& acces;
  const Entree& entree;
  const Date& dateEffet;  // unset for a cancel
};

// A row's function dereferences the fields without testing them, so champs must name every one it
// uses. Being a plain function pointer, it takes only lambdas that capture nothing, and all it
// needs comes through Modification.
struct OperationModification {
  Interface::Identifiant numero;
  const char* nom;     // of the trace block
  const char* champs;  // the input's recipe (Fonctions::lireEntree)
  Statut (*appliquer)(const Modification& m);
};

// The effect date within the act's life, both bounds inclusive (0xD004).
[[nodiscard]] Statut controlerDateEffet(const Modification& m, const Code& acte) {
  BlocOperation bloc(TR_MODIFICATION, "FonctionsModifier::controlerDateEffet");
  Statut& cr = bloc.cr;
  Date creation;
  cr = m.acces.rechercherDateCreation(acte, creation);
  // Strict comparison: a change that takes effect on the very day of creation is accepted.
  if (cr == CR_OK && m.dateEffet < creation) {
    Trace::erreur(TR_MODIFICATION, "date d'effet antérieure a la date de création de l'acte");
    cr = CR_DATE_EFFET_ACTE;
  }
  Date fin;
  if (cr == CR_OK) cr = m.acces.rechercherDateFin(acte, fin);
  // An unset end date leaves the act open, so only a set one is compared, and a change on the last
  // day still passes.
  if (cr == CR_OK && fin.estRenseigne() && fin < m.dateEffet) {
    Trace::erreur(TR_MODIFICATION, "date d'effet postérieure a la date de fin de l'acte");
    cr = CR_DATE_EFFET_ACTE;
  }
  return cr;
}

// The unit price or the charge supplement of a phase ("ccpm").
[[nodiscard]] Statut modifierPhase(const Modification& m, bool supplement) {
  const Entree& e = m.entree;
  // Run before the change for both variants, so a date outside the act's life leaves the data as
  // they were.
  Statut cr = controlerDateEffet(m, e.code(0));
  if (cr == CR_OK)
    cr = supplement
             ? m.acces.modifierSupplementCharges(e.code(0), e.code(1), *e.phase, m.dateEffet, *e.montant, true, nullptr)
             : m.acces.modifierPrixUnitaire(e.code(0), e.code(1), *e.phase, m.dateEffet, *e.montant, true, nullptr);
  return cr;
}

// The new grouping code of an act's activity ("ccc"): known at the date.
[[nodiscard]] Statut modifierCodeRegroupement(const Modification& m) {
  const Entree& e = m.entree;
  Statut cr = controlerDateEffet(m, e.code(0));
  // The codes are the act, its activity and the new grouping code, in that order. This lookup
  // answers with a plain yes or no, so the status for an unknown code is set here. The effect date
  // is passed on: the code has to exist at that date.
  if (cr == CR_OK && !m.acces.rechercherExistenceCodeRegroupement(e.code(2), m.dateEffet)) {
    Trace::erreur(TR_MODIFICATION, "code regroupement inexistant dans le référentiel");
    cr = CR_REGROUPEMENT_INEXISTANT;
  }
  if (cr == CR_OK) cr = m.acces.modifierCodeRegroupement(e.code(0), e.code(1), m.dateEffet, e.code(2), true, nullptr);
  return cr;
}

// The overseas majoration of a phase ("cccpk": fund, act, activity).
[[nodiscard]] Statut modifierMajorationDOM(const Modification& m) {
  const Entree& e = m.entree;
  std::uint16_t zone = 0;
  // The fund comes first in the recipe, which shifts the others: the act is code(1) and the
  // activity code(2). A fund that is not overseas is refused before any query on the act.
  Statut cr = zoneMajorationDOM(e.code(0), zone);
  if (cr == CR_OK) cr = controlerDateEffet(m, e.code(1));
  if (cr == CR_OK)
    cr =
        m.acces.modifierMajorationDOM(e.code(1), e.code(2), *e.phase, m.dateEffet, zone, *e.coefficient, true, nullptr);
  return cr;
}

// A grouping code to add ("ct"): unknown at any date, even only in the
// past, and not a nature of service.
[[nodiscard]] Statut ajouterCodeRegroupement(const Modification& m) {
  const Entree& e = m.entree;
  Statut cr = CR_OK;
  // The unset date asks for the code at any date, unlike modifierCodeRegroupement, which asks at
  // the effect date.
  if (m.acces.rechercherExistenceCodeRegroupement(e.code(0), Date())) {
    Trace::erreur(TR_MODIFICATION, "le code regroupement existe déjà dans la table Codes Regroupement");
    cr = CR_REGROUPEMENT_EXISTANT;
  }
  // The second table is consulted only if the first does not hold the code, so a code present in
  // both is reported as an existing grouping code.
  if (cr == CR_OK && m.acces.rechercherExistenceNaturePrestation(e.code(0))) {
    Trace::erreur(TR_MODIFICATION, "le code regroupement existe déjà dans la table Obligation Codage");
    cr = CR_REGROUPEMENT_NATURE;
  }
  if (cr == CR_OK) cr = m.acces.ajouterCodeRegroupement(m.dateEffet, e.code(0), *e.texte, true);
  return cr;
}

// The overseas majoration of a phase to cancel ("cccp": fund, act, activity).
[[nodiscard]] Statut annulerMajorationDOM(const Modification& m) {
  const Entree& e = m.entree;
  std::uint16_t zone = 0;
  Statut cr = zoneMajorationDOM(e.code(0), zone);
  // There is no check against the act's life, since a cancel carries no effect date to compare.
  if (cr == CR_OK) cr = m.acces.annulerModificationsMajorationDOM(e.code(1), e.code(2), *e.phase, zone);
  return cr;
}

// The operation of the row bound to the number; 0xDFFF for a number
// without one.
template <std::size_t N>
[[nodiscard]] Statut executerLigne(Fonctions& f, const OperationModification (&operations)[N],
                                   Interface::Identifiant numero, ModificationDonnees& acces, const Date& dateEffet,
                                   const char* services) {
  // The table is taken as a reference to an array, so its size is deduced and a new row needs no
  // other change. The lambda is where the fields read meet the data access and the effect date.
  if (const auto* o = trouverOperation(operations, numero))
    return executerOperation(f, TR_MODIFICATION, o->nom, o->champs, [&](const Entree& entree) {
      return o->appliquer(Modification{acces, entree, dateEffet});
    });
  Trace::erreur(TR_REGLES, "Identifiant (%d) non prévu dans les fonctions %s", int{numero}, services);
  return CR_SANS_OPERATION;
}

using E = Modification;

// Rows 51 to 54 concern an act and go through the helpers that check the effect date against its
// life. Rows 55 to 60 name no act and go straight to the data access.
const OperationModification MODIFICATIONS[] = {
    {51, "FonctionsModifier::CCAM_37", "ccpm", [](const E& m) { return modifierPhase(m, false); }},
    {52, "FonctionsModifier::CCAM_39", "ccpm", [](const E& m) { return modifierPhase(m, true); }},
    {53, "FonctionsModifier::CCAM_42", "ccc", modifierCodeRegroupement},
    {54, "FonctionsModifier::CCAM_47a", "cccpk", modifierMajorationDOM},
    {55, "FonctionsModifier::TB02_1", "ck",
     [](const E& m) {
       return m.acces.modifierCoefficientAssociationNonPrevue(m.entree.code(0), m.dateEffet, *m.entree.coefficient,
                                                              true);
     }},
    {56, "FonctionsModifier::TB07_1", "cm",
     [](const E& m) {
       // The fund only selects the position of the threshold: one outside the overseas table
       // changes position 1.
       return m.acces.modifierSeuil(m.dateEffet, positionSeuilDOM(m.entree.code(0)), *m.entree.montant, true);
     }},
    {57, "FonctionsModifier::TB11_1", "cm",
     [](const E& m) {
       return m.acces.modifierForfaitModificateur(m.entree.code(0), m.dateEffet, *m.entree.montant, true);
     }},
    {58, "FonctionsModifier::TB11_2", "ck",
     [](const E& m) {
       return m.acces.modifierTauxModificateur(m.entree.code(0), m.dateEffet, *m.entree.coefficient, true);
     }},
    {59, "FonctionsModifier::TB12_1", "m",
     [](const E& m) { return m.acces.modifierForfaitNonConventionnes(m.dateEffet, *m.entree.montant, true); }},
    {60, "FonctionsModifier::TB12_2", "k",
     [](const E& m) { return m.acces.modifierTauxNonConventionnes(m.dateEffet, *m.entree.coefficient, true); }},
    {96, "FonctionsModifier::TB13_1", "ct", ajouterCodeRegroupement},
};

// The functions of these rows must not read dateEffet, which is unset here. A recipe takes only
// what identifies the change: a price is cancelled with "ccp", where its modification reads
// "ccpm". The empty recipes of 93 and 94 read no field at all.
const OperationModification ANNULATIONS[] = {
    {85, "FonctionsAnnuler::CCAM_37", "ccp",
     [](const E& m) {
       const Entree& e = m.entree;
       return m.acces.annulerModificationsPrixUnitaire(e.code(0), e.code(1), *e.phase);
     }},
    {86, "FonctionsAnnuler::CCAM_39", "ccp",
     [](const E& m) {
       const Entree& e = m.entree;
       return m.acces.annulerModificationsSupplementCharges(e.code(0), e.code(1), *e.phase);
     }},
    {87, "FonctionsAnnuler::CCAM_42", "cc",
     [](const E& m) { return m.acces.annulerModificationsCodeRegroupement(m.entree.code(0), m.entree.code(1)); }},
    {88, "FonctionsAnnuler::CCAM_47a", "cccp", annulerMajorationDOM},
    {89, "FonctionsAnnuler::TB02_1", "c",
     [](const E& m) { return m.acces.annulerModificationsCoefficientAssociationNonPrevue(m.entree.code(0)); }},
    {90, "FonctionsAnnuler::TB07_1", "c",
     [](const E& m) { return m.acces.annulerModificationsSeuilExoTM(positionSeuilDOM(m.entree.code(0))); }},
    {91, "FonctionsAnnuler::TB11", "c",
     [](const E& m) { return m.acces.annulerModificationsValeurModificateur(m.entree.code(0)); }},
    {93, "FonctionsAnnuler::TB13_1", "", [](const E& m) { return m.acces.annulerNouveauxCodesRegroupement(); }},
    {94, "FonctionsAnnuler::TB12", "", [](const E& m) { return m.acces.annulerModificationsValeurNonConventionnes(); }},
};

}  // namespace

// ---- FonctionsModifier

FonctionsModifier::FonctionsModifier(const Date& dateEffet, Zone* zin, const SuperGroupe* superGroupe,
                                     ModificationDonnees* acces)
    : Fonctions(zin, superGroupe), dateEffet_(dateEffet), acces_(acces) {
  TR_ASSERT_TEXTE(acces != nullptr, "acces != __null");
  // Every recipe of MODIFICATIONS reads at least one field, so an input zone is required.
  TR_ASSERT_TEXTE(zin != nullptr, "zin != __null");
}

Statut FonctionsModifier::executer(Interface::Identifiant numero) {
  return executerLigne(*this, MODIFICATIONS, numero, *acces_, dateEffet_, "de modifications");
}

// ---- FonctionsAnnuler

FonctionsAnnuler::FonctionsAnnuler(Zone* zin, const SuperGroupe* superGroupe, ModificationDonnees* acces)
    : Fonctions(zin, superGroupe), acces_(acces) {
  // The input zone is not asserted, because cancels with an empty recipe need none. With a null
  // zone, a recipe that does read a field ends in CR_ZONE_ENTREE.
  TR_ASSERT_TEXTE(acces != nullptr, "acces != __null");
}

Statut FonctionsAnnuler::executer(Interface::Identifiant numero) {
  // The temporary date lives until the end of this statement, hence through the whole operation
  // that refers to it.
  return executerLigne(*this, ANNULATIONS, numero, *acces_, Date(), "d'annulations");
}

}  // namespace tarifref
