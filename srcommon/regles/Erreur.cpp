/*
 * Builds, edits, compares and prints the record of one rule violation. A rule fills it, the holder
 * of the error then sets its prestation numbers through ecrireUnePrestation or
 * renseignerPremierePrestation, and initialiser empties it for reuse. The reference alone decides
 * whether the record counts as filled.
 */
#include "Erreur.h"

#include "../basics/Trace.h"

namespace tarifref {

namespace {

// The address of a lone char has no terminator behind it, so the length 1 is passed explicitly.
Code codeCaractere(char c) {
  Code code;
  if (c != '\0' && c != ' ') code.copier(&c, 1);
  return code;
}

}  // namespace

Erreur::Erreur(const char* reference, char niveau, const TypeListe<Nombre>& prestations, char indicateurForcage,
               const char* libellePrincipal, const char* libelleSecondaire)
    : reference_(reference != nullptr ? reference : ""),
      niveau_(codeCaractere(niveau)),
      prestations_(prestations),
      indicateurForcage_(codeCaractere(indicateurForcage)),
      libellePrincipal_(libellePrincipal != nullptr ? libellePrincipal : ""),
      libelleSecondaire_(libelleSecondaire != nullptr ? libelleSecondaire : "") {}

// Level, prestations and main label are left out, so the same violation found on two different
// lines compares equal.
bool Erreur::operator==(const Erreur& autre) const {
  return reference_ == autre.reference_ && libelleSecondaire_ == autre.libelleSecondaire_;
}

// Emptying first gives a list of one; if the append fails, the old numbers are already gone.
Statut Erreur::ecrireUnePrestation(const Nombre& numero) {
  prestations_.reinitialiser();
  return prestations_.ajouterElement(numero);
}

// Numbers after the first are kept: given 9, the list 4, 7 becomes 9, 7.
Statut Erreur::renseignerPremierePrestation(const Nombre& numero) {
  if (prestations_.estVide()) return prestations_.ajouterElement(numero);
  prestations_[0] = numero;
  return CR_OK;
}

void Erreur::initialiser() {
  reference_ = "";
  niveau_ = "";
  prestations_.reinitialiser();
  indicateurForcage_ = "";
  libellePrincipal_ = "";
  libelleSecondaire_ = "";
}

void Erreur::afficher(std::FILE* flux) const {
  std::fprintf(flux, "Erreur %s (%s) : \n", reference_.lireValeur(), niveau_.lireValeur());
  for (std::uint32_t i = 0; i < prestations_.lireNombreElements(); ++i)
    std::fprintf(flux, "   prestations[%u] = %ld \n", unsigned{i}, static_cast<long>(prestations_[i].lireValeur()));
  std::fprintf(flux, "    %s\n", libellePrincipal_.lireValeur());
  // Without the test an empty secondary label would print a blank line.
  if (libelleSecondaire_.estRenseigne()) std::fprintf(flux, "    %s\n", libelleSecondaire_.lireValeur());
}

void Erreur::dump(unsigned short module) const {
  Trace::debut(module, "Erreur::dump");
  Trace::ecrire(module, "%s (Outre-passable : %s ) :", reference_.lireValeur(), niveau_.lireValeur());
  Trace::ecrire(module, "%u prestations : ", unsigned{prestations_.lireNombreElements()});
  for (std::uint32_t i = 0; i < prestations_.lireNombreElements(); ++i)
    Trace::ecrire(module, "prestations[%u] = %ld", unsigned{i}, static_cast<long>(prestations_[i].lireValeur()));
  Trace::ecrire(module, "indicateur de forcage = %s", indicateurForcage_.lireValeur());
  Trace::ecrire(module, "%s", libellePrincipal_.lireValeur());
  Trace::fin(module, "%s", libelleSecondaire_.lireValeur());
}

}  // namespace tarifref
