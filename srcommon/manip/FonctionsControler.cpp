/*
 * Links each control number to a recipe of input fields and to one call on the regulation's
 * controls. executer finds the row and gives its recipe to executerOperation, with a lambda that
 * passes the fields read and the reference date to the row's function. The status returned tells
 * whether the control could run, and the answer itself is left in reponse.
 */
#include "FonctionsControler.h"

#include "../basics/Assertion.h"
#include "../basics/Trace.h"
#include "Operations.h"

namespace tarifref {

namespace {

// What the control of a row works with, once its input is read whole.
struct Controle {
  // Holds references only: it is built for a single call in executer and must not be kept after
  // it.
  ControlesReglementation& regles;
  const Entree& entree;
  const Date& date;  // of reference
};

// The recipe and the function go together: each field the function dereferences needs its letter
// in champs, otherwise its pointer is null.
struct OperationControle {
  Interface::Identifiant numero;
  const char* nom;     // of the trace block
  const char* champs;  // the input's recipe (Fonctions::lireEntree)
  Statut (*controler)(const Controle& c, Booleen& reponse);
};

using C = Controle;

// Codes are numbered by their place among the 'c' letters alone: in "nccp" the act is code(0) and
// the activity code(1), although a birth date comes first.
const OperationControle CONTROLES[] = {
    {61, "FonctionsControler::C_Age_1", "nc",
     [](const C& c, Booleen& r) { return c.regles.appliquerCAge1(*c.entree.naissance, c.entree.code(0), c.date, r); }},
    {62, "FonctionsControler::C_Age_2", "nccp",
     [](const C& c, Booleen& r) {
       const Entree& e = c.entree;
       return c.regles.appliquerCAge2(*e.naissance, e.code(0), e.code(1), *e.phase, c.date, r);
     }},
    {63, "FonctionsControler::C_Assurance", "cc",
     [](const C& c, Booleen& r) {
       return c.regles.appliquerCAssurance(c.entree.code(0), c.entree.code(1), c.date, r);
     }},
    {64, "FonctionsControler::C_Ccam", "cc",
     [](const C& c, Booleen& r) { return c.regles.appliquerCCcam(c.entree.code(0), c.entree.code(1), c.date, r); }},
    {65, "FonctionsControler::C_Executant", "ccc",
     [](const C& c, Booleen& r) {
       const Entree& e = c.entree;
       return c.regles.appliquerCExecutant(e.code(0), e.code(1), e.code(2), c.date, r);
     }},
    {66, "FonctionsControler::C_Radio", "ccc",
     [](const C& c, Booleen& r) {
       const Entree& e = c.entree;
       return c.regles.appliquerCRadio(e.code(0), e.code(1), e.code(2), c.date, r);
     }},
};

}  // namespace

FonctionsControler::FonctionsControler(const Date& dateReference, Zone* zin, const SuperGroupe* superGroupe,
                                       ControlesReglementation* reglementation)
    : Fonctions(zin, superGroupe), dateReference_(dateReference), reglementation_(reglementation) {
  TR_ASSERT_TEXTE(reglementation != nullptr, "reglementation != __null");
  // Every recipe of the table reads at least one field, so an input zone is required.
  TR_ASSERT_TEXTE(zin != nullptr, "zin != __null");
}

Statut FonctionsControler::executer(Interface::Identifiant numero, Booleen& reponse) {
  if (const auto* o = trouverOperation(CONTROLES, numero))
    return executerOperation(*this, TR_REGLES, o->nom, o->champs, [&](const Entree& entree) {
      return o->controler(Controle{*reglementation_, entree, dateReference_}, reponse);
    });
  Trace::erreur(TR_REGLES, "Identifiant (%d) non prévu dans les fonctions de controle", int{numero});
  // For an unknown number reponse is not written here and keeps the caller's value.
  return CR_SANS_OPERATION;
}

}  // namespace tarifref
