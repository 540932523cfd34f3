#pragma once
// The rule base shared by the regulation and the pricing rules: filling a
// rule error from the referential's rule information, the verifiability of a
// rule for a line or a group of lines, the forcing indicators, and the step
// that records a filled error against the invoice lines it concerns.
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "../basics/Statuts.h"
#include "../basics/Trace.h"
#include "../types/Date.h"
#include "../types/ListeCodes.h"
#include "../types/Numeriques.h"
#include "../types/Texte.h"
#include "Erreur.h"
#include "StatutsRegles.h"

namespace tarifref {

class LectureDonnees;
class LigneActe;
class AssociationCCAM;
class Seance;

// One value of a rule's message: a text, an integer or an amount. The
// message pattern comes from the referential: each conversion renders the
// value it meets as the conversion asks, whatever the value's kind.
class ValeurMessage {
 public:
  enum class Sorte { texte, entier, reel };

  ValeurMessage(const char* texte) : sorte_(Sorte::texte), texte_(texte != nullptr ? texte : "") {}  // NOLINT
  ValeurMessage(const Texte& texte) : ValeurMessage(texte.lireValeur()) {}                           // NOLINT
  ValeurMessage(int entier) : sorte_(Sorte::entier), entier_(entier) {}                              // NOLINT
  ValeurMessage(long entier) : sorte_(Sorte::entier), entier_(entier) {}                             // NOLINT
  ValeurMessage(const Nombre& n) : sorte_(Sorte::entier), entier_(n.lireValeur()) {}                 // NOLINT
  ValeurMessage(double reel) : sorte_(Sorte::reel), reel_(reel) {}                                   // NOLINT
  ValeurMessage(const Flottant& f) : sorte_(Sorte::reel), reel_(f.lireValeur()) {}                   // NOLINT

  Sorte sorte() const { return sorte_; }
  const std::string& texte() const { return texte_; }
  long long entier() const { return entier_; }
  double reel() const { return reel_; }

 private:
  Sorte sorte_;
  std::string texte_;
  long long entier_ = 0;
  double reel_ = 0.0;
};

// The message pattern completed with the values, in order. Conversions
// %s, %d, %i, %u, %x, %X, %o, %c, %f, %e, %g (flags, width, precision and
// length modifiers read), %% a percent sign; a conversion without a value
// left renders empty; %n and any other conversion render nothing and take
// no value. The result is not cut.
std::string formaterMessage(std::string_view modele, std::span<const ValeurMessage> valeurs);

// Where a recorded error changes the forcing codes (for the trace lines).
enum class Proprietaire { ligne, facture, association };

class Regles {
 public:
  // The secondary label holds at most this many characters.
  static constexpr std::size_t TAILLE_MAX_MESSAGE = 199;

  explicit Regles(LectureDonnees* acces);

  LectureDonnees* acces() const { return lecture; }

  // Fill the error from the rule information of the identifier and the
  // message values; 0xDFFE when the rule is not in the table (the error is
  // then left as it was), any other lookup failure as it is.
  [[nodiscard]] Statut copierValeurErreur(Erreur& erreur, const char* identifiant,
                                          std::initializer_list<ValeurMessage> valeurs = {});
  [[nodiscard]] Statut copierValeurErreur(Erreur& erreur, const TypeListe<Nombre>& prestations, const char* identifiant,
                                          std::initializer_list<ValeurMessage> valeurs = {});

  [[nodiscard]] Statut activerVerificationModification(bool active);
  [[nodiscard]] Statut lireCompteurModification(Nombre& compteur);
  [[nodiscard]] Statut rechercherReglesNonVerifiables(const Code& reference, ListeCodes& regles);
  [[nodiscard]] Statut rechercherValeurCombinaisonIndicateurs(const Code& premier, const Code& second, Code& resultat);
  // True when the first indicator's priority is at least the second's.
  [[nodiscard]] Statut estIndicateurPrioritaire(const Code& premier, const Code& second, bool& prioritaire);

  // Whether the rule may still be applied: to a line given its list of
  // rules no longer verifiable, to every line of an association or of a
  // date group. A failing reference lookup is returned, the flag untouched.
  [[nodiscard]] Statut estVerifiable(const Code& identifiant, const ListeCodes& nonVerifiables, bool& verifiable);
  [[nodiscard]] Statut estVerifiable(const Code& identifiant, const AssociationCCAM& association, bool& verifiable);
  [[nodiscard]] Statut estVerifiable(const Code& identifiant, const Seance& seance, bool& verifiable);

  // Records a filled error against the lines concerned: appends a copy to
  // the output list, updates the lines' forcing codes for an overridable
  // error with an indicator, adds the rules that the error makes
  // unverifiable to the lines, and empties the error. An unfilled error
  // gives 0 and nothing else. The prestation numbers are set by the caller.
  [[nodiscard]] Statut enregistrerErreur(TypeListe<Erreur>& sortie, Erreur& erreur, std::span<LigneActe* const> lignes,
                                         Proprietaire proprietaire);

 protected:
  LectureDonnees* lecture;

 private:
  [[nodiscard]] Statut remplir(Erreur& erreur, const TypeListe<Nombre>* prestations, const char* identifiant,
                               std::initializer_list<ValeurMessage> valeurs);
  [[nodiscard]] Statut estVerifiableLignes(const Code& identifiant, std::span<LigneActe* const> lignes,
                                           bool& verifiable);
};

// The trace block of one rule or pass on the rules module, closed with its
// status ("cr = 0x%04X").
class BlocRegle {
 public:
  explicit BlocRegle(const char* nom) { Trace::debut(TR_REGLES, "%s", nom); }
  ~BlocRegle() {
    if (ouvert_) Trace::fin(TR_REGLES, "cr = 0x%04X", 0u);
  }
  BlocRegle(const BlocRegle&) = delete;
  BlocRegle& operator=(const BlocRegle&) = delete;

  [[nodiscard]] Statut fermer(Statut cr) {
    ouvert_ = false;
    Trace::fin(TR_REGLES, "cr = 0x%04X", unsigned{cr});
    return cr;
  }
  // The caller wrote the closing line itself.
  [[nodiscard]] Statut fermeParAppelant(Statut cr) {
    ouvert_ = false;
    return cr;
  }
  // "cr = 0x%04X, <libelle> = <valeur>".
  [[nodiscard]] Statut fermer(Statut cr, const char* libelle, const char* valeur) {
    ouvert_ = false;
    Trace::fin(TR_REGLES, "cr = 0x%04X, %s = %s", unsigned{cr}, libelle, valeur);
    return cr;
  }

 private:
  bool ouvert_ = true;
};

inline const char* vraiFaux(bool b) { return b ? "vrai" : "faux"; }

}  // namespace tarifref
