/*
 * Turns a broken rule into a complete error and spreads its effects over the lines concerned.
 * copierValeurErreur looks up the rule's texts and codes, formats the message model with typed
 * values and fills an Erreur; enregistrerErreur then appends it to a list, merges its forcing code
 * into each line and adds to each line the rule references that can no longer be checked.
 * estVerifiable reads those same lists, so an error must be recorded before the rules that depend
 * on it are tested. The reference data is reached through the lecture pointer, and failures travel
 * back as a Statut.
 */
#include "Regles.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>

#include "../basics/Assertion.h"
#include "../basics/LocaleC.h"
#include "../referent/LectureDonnees.h"
#include "Facture.h"

namespace tarifref {

namespace {

constexpr unsigned short M = TR_REGLES;
// Widths and precisions beyond this are held here: the message is cut far
// below anyway.
constexpr std::size_t LARGEUR_MAX = 256;

// One parsed conversion of a message model. A width of 0 means no padding. The precision is
// optional because its absence differs from zero: %f writes 6 decimals, %.0f none.
struct Conversion {
  bool gauche = false;
  bool zeros = false;
  std::size_t largeur = 0;
  std::optional<std::size_t> precision;
  char lettre = '\0';
};

// The unsigned forms reinterpret a negative number, so -1 under x gives sixteen f. The longest
// result, 22 octal digits, fits easily in the buffer.
std::string entierEnTexte(long long n, char lettre) {
  char tampon[32];
  switch (lettre) {
    case 'x':
      std::snprintf(tampon, sizeof tampon, "%llx", static_cast<unsigned long long>(n));
      break;
    case 'X':
      std::snprintf(tampon, sizeof tampon, "%llX", static_cast<unsigned long long>(n));
      break;
    case 'o':
      std::snprintf(tampon, sizeof tampon, "%llo", static_cast<unsigned long long>(n));
      break;
    case 'u':
      std::snprintf(tampon, sizeof tampon, "%llu", static_cast<unsigned long long>(n));
      break;
    default:
      std::snprintf(tampon, sizeof tampon, "%lld", n);
  }
  return tampon;
}

// Fixed notation with a point whatever the host's locale; at most 399
// characters, as the message's own bound.
std::string reelEnTexte(double x, std::size_t precision) {
  // to_chars would write inf or nan here, which has no place in a message.
  if (!std::isfinite(x)) return "0";
  constexpr std::size_t kMax = 399;
  // The largest double has 309 digits before the point. With a sign, the point and 399 decimals
  // that makes 710 characters, so the 719 available are enough for to_chars to succeed.
  std::string tampon(kMax + 320, '\0');
  const auto r = std::to_chars(tampon.data(), tampon.data() + tampon.size(), x, std::chars_format::fixed,
                               static_cast<int>(std::min<std::size_t>(precision, kMax)));
  tampon.resize(r.ec == std::errc() ? static_cast<std::size_t>(r.ptr - tampon.data()) : 0);
  if (tampon.size() > kMax) tampon.resize(kMax);
  return tampon;
}

// One value as the conversion asks.
std::string rendre(const Conversion& c, const ValeurMessage* v) {
  // A conversion without a value gives an empty text, which is still padded: %5d becomes five
  // blanks and %05d five zeros.
  if (v == nullptr) return {};
  using S = ValeurMessage::Sorte;
  switch (c.lettre) {
    case 's': {
      // The value's own kind decides, not the letter, so a number under %s is converted rather
      // than misread: 3.14159 comes out as 3.14.
      std::string t = v->sorte() == S::texte    ? v->texte()
                      : v->sorte() == S::entier ? entierEnTexte(v->entier(), 'd')
                                                : reelEnTexte(v->reel(), 2);
      if (c.precision && t.size() > *c.precision) t.resize(*c.precision);
      return t;
    }
    case 'c':
      if (v->sorte() == S::texte) return v->texte().substr(0, 1);
      // A number under %c is written in digits: 65 gives 65, not the character with that code.
      return entierEnTexte(v->sorte() == S::entier ? v->entier() : static_cast<long long>(v->reel()), 'd');
    case 'f':
    case 'F':
    case 'e':
    case 'E':
    case 'g':
    case 'G': {
      if (v->sorte() == S::texte) return v->texte();
      const double x = v->sorte() == S::entier ? static_cast<double>(v->entier()) : v->reel();
      // The e and g letters also end in fixed notation: 1234.5 under %e gives 1234.500000.
      return reelEnTexte(x, c.precision.value_or(6));
    }
    default: {  // d i u x X o
      if (v->sorte() == S::texte) return v->texte();
      long long n = v->entier();
      if (v->sorte() == S::reel) n = std::isfinite(v->reel()) ? static_cast<long long>(std::trunc(v->reel())) : 0;
      return entierEnTexte(n, c.lettre);
    }
  }
}

// Pads to the width and never cuts. For -42 in a width of 6, the result is -42 and three blanks
// with the left flag, -00042 with the zero flag, and three blanks before -42 otherwise. The left
// flag wins over the zero flag.
void ajouterAligne(std::string& sortie, const Conversion& c, std::string valeur) {
  if (valeur.size() >= c.largeur) {
    sortie += valeur;
    return;
  }
  const std::size_t manque = c.largeur - valeur.size();
  if (c.gauche) {
    sortie += valeur;
    sortie.append(manque, ' ');
  } else if (c.zeros && c.lettre != 's' && c.lettre != 'c') {
    // Zeros go in after the sign; put in front they would give 000-42.
    const std::size_t signe = !valeur.empty() && (valeur[0] == '-' || valeur[0] == '+') ? 1 : 0;
    valeur.insert(signe, manque, '0');
    sortie += valeur;
  } else {
    sortie.append(manque, ' ');
    sortie += valeur;
  }
}

bool estLettreConversion(char c) { return std::strchr("sdiuxXocfFeEgG", c) != nullptr; }

}  // namespace

// Reads the model from left to right and takes the values in order, without C variable arguments,
// so a model that disagrees with its values cannot read foreign memory. Surplus values are
// ignored. For example, %03d/%s with 7 and ab gives 007/ab.
std::string formaterMessage(std::string_view modele, std::span<const ValeurMessage> valeurs) {
  std::string sortie;
  std::size_t suivante = 0;
  std::size_t i = 0;
  while (i < modele.size()) {
    const char car = modele[i++];
    if (car != '%') {
      sortie += car;
      continue;
    }
    if (i < modele.size() && modele[i] == '%') {
      sortie += '%';
      ++i;
      continue;
    }
    Conversion c;
    // Flags are read before the width, so the 0 of %05d is a flag and 5 the width, while in %-10d
    // the 1 ends the flags and the width is 10.
    while (i < modele.size() && std::strchr("-0+ #'", modele[i]) != nullptr) {
      if (modele[i] == '-') c.gauche = true;
      if (modele[i] == '0') c.zeros = true;
      ++i;
    }
    while (i < modele.size() && modele[i] >= '0' && modele[i] <= '9')
      c.largeur = std::min(LARGEUR_MAX, c.largeur * 10 + static_cast<std::size_t>(modele[i++] - '0'));
    if (i < modele.size() && modele[i] == '.') {
      ++i;
      std::size_t p = 0;
      while (i < modele.size() && modele[i] >= '0' && modele[i] <= '9')
        p = std::min(LARGEUR_MAX, p * 10 + static_cast<std::size_t>(modele[i++] - '0'));
      // Set even when no digit follows the point, so %.f means zero decimals and not the default
      // 6.
      c.precision = p;
    }
    while (i < modele.size() && std::strchr("hlLqjzt", modele[i]) != nullptr) ++i;
    if (i >= modele.size()) break;  // an unfinished conversion ends the message
    c.lettre = modele[i++];
    if (!estLettreConversion(c.lettre)) continue;  // %n, %p and the rest: nothing
    // A value is consumed only once the letter is accepted, so a dropped %p does not shift the
    // following conversions.
    const ValeurMessage* v = suivante < valeurs.size() ? &valeurs[suivante++] : nullptr;
    ajouterAligne(sortie, c, rendre(c, v));
  }
  return sortie;
}

Regles::Regles(LectureDonnees* acces) : lecture(acces) { TR_ASSERT_TEXTE(acces != nullptr, "acces != __null"); }

Statut Regles::copierValeurErreur(Erreur& erreur, const char* identifiant,
                                  std::initializer_list<ValeurMessage> valeurs) {
  return remplir(erreur, nullptr, identifiant, valeurs);
}

Statut Regles::copierValeurErreur(Erreur& erreur, const TypeListe<Nombre>& prestations, const char* identifiant,
                                  std::initializer_list<ValeurMessage> valeurs) {
  return remplir(erreur, &prestations, identifiant, valeurs);
}

// The lookup, the formatting and the copy come before the first write, so when one of them fails
// erreur keeps its former content.
Statut Regles::remplir(Erreur& erreur, const TypeListe<Nombre>* prestations, const char* identifiant,
                       std::initializer_list<ValeurMessage> valeurs) {
  BlocRegle bloc("Regles::copierValeurErreur");
  Texte libellePrincipal;
  Texte modele;
  Code niveau;
  Code reference;
  Code indicateur;
  const Statut cr =
      lecture->rechercherInformationsRegle(Code(identifiant), libellePrincipal, modele, niveau, reference, indicateur);
  if (cr == CR_CLE_ABSENTE) {
    Trace::erreur(M, "Erreur lors de la consultation des informations de la règle %s", identifiant);
    // An unknown rule is reported as a bad parameter, since the identifier comes from the caller;
    // other failures pass through unchanged.
    return bloc.fermer(CR_PARAMETRE);
  }
  if (cr != CR_OK) return bloc.fermer(cr);
  std::string message;
  {
    // The inner block limits the life of this object to the formatting.
    LocaleC locale;
    message = formaterMessage(modele.lireValeur(), std::span<const ValeurMessage>(valeurs.begin(), valeurs.size()));
  }
  if (message.size() > TAILLE_MAX_MESSAGE) message.resize(TAILLE_MAX_MESSAGE);
  Texte secondaire;
  if (!secondaire.copier(message.data(), message.size())) return bloc.fermer(CR_MEMOIRE);
  erreur.ecrireReference(reference);
  erreur.ecrireLibellePrincipal(libellePrincipal);
  erreur.ecrireNiveau(niveau);
  erreur.ecrireIndicateurForcage(indicateur);
  // A null pointer means that the caller gave no list, and the one already in erreur stays.
  if (prestations != nullptr) erreur.ecrirePrestations(*prestations);
  erreur.ecrireLibelleSecondaire(secondaire);
  Trace::ecrire(M, "erreur = ");
  erreur.dump(M);
  return bloc.fermer(CR_OK);
}

Statut Regles::activerVerificationModification(bool active) { return lecture->activerVerificationModification(active); }

Statut Regles::lireCompteurModification(Nombre& compteur) { return lecture->lireVerificationModification(compteur); }

Statut Regles::rechercherReglesNonVerifiables(const Code& reference, ListeCodes& regles) {
  return lecture->rechercherReglesNonVerifiables(reference, regles);
}

Statut Regles::rechercherValeurCombinaisonIndicateurs(const Code& premier, const Code& second, Code& resultat) {
  return lecture->rechercherValeurCombinaisonIndicateurs(premier, second, resultat);
}

// Equal priorities count as priority for the first: 3 against 3 is true, 2 against 3 false. On
// failure prioritaire is not written.
Statut Regles::estIndicateurPrioritaire(const Code& premier, const Code& second, bool& prioritaire) {
  Nombre p1;
  Nombre p2;
  Statut cr = lecture->rechercherPrioriteIndicateurForcage(premier, p1);
  if (cr == CR_OK) cr = lecture->rechercherPrioriteIndicateurForcage(second, p2);
  if (cr == CR_OK) prioritaire = p1.lireValeur() >= p2.lireValeur();
  return cr;
}

// The list holds references, not rule identifiers, so the identifier is translated first. On
// failure verifiable keeps its old value, and the caller must test the Statut.
Statut Regles::estVerifiable(const Code& identifiant, const ListeCodes& nonVerifiables, bool& verifiable) {
  Code reference;
  const Statut cr = lecture->rechercherReferenceCdC(identifiant, reference);
  if (cr != CR_OK) return cr;
  verifiable = !nonVerifiables.contient(reference);
  Trace::ecrire(M, "Regle %s (reference = %s) vérifiable = %s", identifiant.lireValeur(), reference.lireValeur(),
                vraiFaux(verifiable));
  return CR_OK;
}

// One line that excludes the reference is enough to exclude the rule for the whole group. An empty
// group is verifiable.
Statut Regles::estVerifiableLignes(const Code& identifiant, std::span<LigneActe* const> lignes, bool& verifiable) {
  Code reference;
  const Statut cr = lecture->rechercherReferenceCdC(identifiant, reference);
  if (cr != CR_OK) return cr;
  verifiable = std::none_of(lignes.begin(), lignes.end(),
                            [&](const LigneActe* l) { return l->reglesNonVerifiables.contient(reference); });
  Trace::ecrire(M, "Regle %s (reference = %s) vérifiable = %s", identifiant.lireValeur(), reference.lireValeur(),
                vraiFaux(verifiable));
  return CR_OK;
}

namespace {

// The CCAM lines of a group as lines: on the stack for the usual few (the
// check runs for every rule of every group), allocated beyond.
class LignesDeBase {
 public:
  // An array of LigneCCAM pointers cannot be viewed as one of LigneActe pointers, so each pointer
  // is converted by copying. Up to 16 stay in the object; a 17th moves them all to the vector.
  explicit LignesDeBase(std::span<LigneCCAM* const> l) {
    if (l.size() <= pile_.size()) {
      std::copy(l.begin(), l.end(), pile_.begin());
      vue_ = std::span<LigneActe* const>(pile_.data(), l.size());
    } else {
      tas_.assign(l.begin(), l.end());
      vue_ = tas_;
    }
  }
  std::span<LigneActe* const> vue() const { return vue_; }

 private:
  std::array<LigneActe*, 16> pile_{};
  std::vector<LigneActe*> tas_;
  // Refers to storage inside this same object, so a copied instance would still look at the
  // original's array.
  std::span<LigneActe* const> vue_;
};

}  // namespace

Statut Regles::estVerifiable(const Code& identifiant, const AssociationCCAM& association, bool& verifiable) {
  // The temporary lives until the end of the full expression, so its view is valid during the
  // call. Storing the view in a variable first would leave it dangling.
  return estVerifiableLignes(identifiant, LignesDeBase(association.lignes()).vue(), verifiable);
}

Statut Regles::estVerifiable(const Code& identifiant, const Seance& seance, bool& verifiable) {
  return estVerifiableLignes(identifiant, LignesDeBase(seance.lignes()).vue(), verifiable);
}

// Does nothing for an empty erreur. If the append fails, erreur is left filled; once it is in the
// list, it is emptied at the end even when a later step fails.
Statut Regles::enregistrerErreur(TypeListe<Erreur>& sortie, Erreur& erreur, std::span<LigneActe* const> lignes,
                                 Proprietaire proprietaire) {
  if (!erreur.estRenseigne()) return CR_OK;
  // Indexed by the numeric value of Proprietaire, so the order must match the enumeration and a
  // new owner needs its own entry.
  static const char* const BLOCS[] = {"LigneActe::traiterErreur", "Facture::traiterErreur",
                                      "Association::traiterErreur"};
  BlocRegle bloc(BLOCS[static_cast<int>(proprietaire)]);
  Statut cr = sortie.ajouterElement(erreur);
  if (cr != CR_OK) return bloc.fermer(cr);
  erreur.dump(M);

  const Code indicateur = erreur.lireIndicateurForcage();
  // Other levels, or an error without an indicator, leave the forcing codes alone but are still
  // listed and still extend the non-verifiable rules.
  if (erreur.lireNiveau() == Code("O") && indicateur.estRenseigne()) {
    for (LigneActe* ligne : lignes) {
      if (!ligne->forcage.estRenseigne()) {
        ligne->forcage = indicateur;
        switch (proprietaire) {
          case Proprietaire::ligne:
            Trace::ecrire(M, "Le nouveau code forcage de l'acte est %s", ligne->forcage.lireValeur());
            break;
          case Proprietaire::facture:
            Trace::ecrire(M, "Le nouveau code forcage de l'acte n° %ld de l'association est %s",
                          static_cast<long>(ligne->numero.lireValeur()), ligne->forcage.lireValeur());
            break;
          case Proprietaire::association: {
            // The group arrives as base lines, and the act code is read from LigneCCAM; another
            // kind of line is traced with an empty act.
            const auto* ccam = dynamic_cast<const LigneCCAM*>(ligne);
            Trace::ecrire(M, "Le nouveau code forcage de l'acte %s de l'association est %s",
                          ccam != nullptr ? ccam->acte.lireValeur() : "", ligne->forcage.lireValeur());
            break;
          }
        }
        continue;
      }
      Trace::ecrire(M, "L'ancien code forcage de l'acte est %s", ligne->forcage.lireValeur());
      Trace::ecrire(M, "L'indicateur de forcage lié à l'erreur est %s", indicateur.lireValeur());
      Code combine;
      const Statut crCombinaison = rechercherValeurCombinaisonIndicateurs(indicateur, ligne->forcage, combine);
      // A failed combination leaves this line's code as it was and the loop goes on to the others.
      // The failure stays in cr, so the non-verifiable rules below are then not updated.
      if (crCombinaison != CR_OK) {
        cr = crCombinaison;
        continue;
      }
      ligne->forcage = combine;
      Trace::ecrire(M, "Le nouveau code forcage de l'acte est %s", ligne->forcage.lireValeur());
    }
  }

  if (cr == CR_OK) {
    ListeCodes nonVerifiables;
    cr = rechercherReglesNonVerifiables(erreur.lireReference(), nonVerifiables);
    if (cr == CR_OK)
      for (LigneActe* ligne : lignes) cr = ligne->reglesNonVerifiables.unionListe(nonVerifiables);
  }
  // Must come after the last use of the reference. It lets the caller reuse the same object, since
  // the next call returns at once unless a new violation has filled it.
  erreur.initialiser();
  return bloc.fermer(cr);
}

}  // namespace tarifref
