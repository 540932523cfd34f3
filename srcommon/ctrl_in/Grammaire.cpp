/*
 * Turns the raw bytes of an input field into a typed value, and holds the tree of descriptors that
 * says which groups and fields a service accepts. Champ::transformer is the main path: controler
 * judges the bytes as received, reduire then trims them, and the value is built from what remains.
 * A SuperGroupe refers to groups by plain pointer but owns its nested super-groups, so the groups
 * have to outlive the tree. Groups and super-groups are given their capacity when constructed and
 * refuse additions beyond it. The dump methods walk the same tree to write it to the trace.
 */
#include "Grammaire.h"

#include <cstring>
#include <new>
#include <type_traits>

#include "../basics/Assertion.h"
#include "../basics/Trace.h"
#include "../types/Date.h"
#include "../types/Numeriques.h"
#include "../types/Texte.h"
#include "Zone.h"

namespace tarifref {

namespace {

struct LettreFormat {
  char lettre;
  Champ::Format format;
};
// Read both ways: lireFormat goes from letter to format, Champ::dump from format back to letter. A
// new format needs a row here and a case in both controler and reduire.
constexpr LettreFormat FORMATS[] = {
    {'A', Champ::Format::Alphanumerique}, {'N', Champ::Format::Numerique}, {'D', Champ::Format::Date},
    {'E', Champ::Format::Texte},          {'I', Champ::Format::Brut},
};

struct LettreType {
  char lettre;
  Champ::Type type;
  const char* nom;
};
// Serves lireType by letter and nomType by type. Coefficient and Taux become the same value class
// and differ only by the decimals transformer passes.
constexpr LettreType TYPES[] = {
    {'C', Champ::Type::Code, "Code"},
    {'T', Champ::Type::Texte, "Texte"},
    {'B', Champ::Type::Booleen, "Booleen"},
    {'D', Champ::Type::Date, "Date"},
    {'N', Champ::Type::Nombre, "Nombre"},
    {'M', Champ::Type::Montant, "Montant"},
    {'F', Champ::Type::Coefficient, "Coefficient"},
    {'X', Champ::Type::Taux, "Coefficient (taux)"},
    {'A', Champ::Type::Aucun, "(aucun type)"},
};

bool estChiffre(byte c) { return c >= '0' && c <= '9'; }

// Builds a temporary string, so the callers test the trace level first. Its c_str() stays valid
// until the end of the trace call that uses it.
std::string imprimable(const byte* donnees, std::size_t taille) { return Zone::dumpChamp(donnees, taille); }

}  // namespace

// The pointer aims inside the variant, so it holds only until valeur is assigned again or
// destroyed.
const TypeSimple* valeurSimple(const ValeurChamp& valeur) {
  return std::visit(
      [](const auto& v) -> const TypeSimple* {
        // monostate is not a TypeSimple and its address would not convert; if constexpr keeps that
        // branch from being compiled for it.
        if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::monostate>)
          return nullptr;
        else
          return &v;
      },
      valeur);
}

// ---- Champ

bool Champ::lireFormat(char lettre, Format& format) {
  // The match is exact, so a lower-case letter is unknown. When the result is false, format keeps
  // its former value.
  for (const auto& f : FORMATS)
    if (f.lettre == lettre) {
      format = f.format;
      return true;
    }
  return false;
}

bool Champ::lireType(char lettre, Type& type) {
  for (const auto& t : TYPES)
    if (t.lettre == lettre) {
      type = t.type;
      return true;
    }
  return false;
}

const char* Champ::nomType(Type type) {
  for (const auto& t : TYPES)
    if (t.type == type) return t.nom;
  return "(type inconnu)";
}

// On CR_MEMOIRE the format, type and bounds are already replaced, so the field must be dropped, as
// ajouterChamp does.
Statut Champ::initialiser(Format format, Type type, std::uint16_t minimum, std::uint16_t maximum,
                          const ListeCodes& valeurs) {
  format_ = format;
  type_ = type;
  minimum_ = minimum;
  maximum_ = maximum;
  valeurs_ = valeurs;
  // The list keeps its former content when its copy cannot be allocated.
  if (valeurs_.lireNombreElements() != valeurs.lireNombreElements()) return CR_MEMOIRE;
  return CR_OK;
}

// Works on the bytes before any trimming, so padding counts in the size and in the comparison with
// the allowed values. The first fault found decides the result, and donnees must be non-null even
// for an empty field.
Statut Champ::controler(const byte* donnees, std::size_t taille) const {
  TR_ASSERT_TEXTE(donnees != nullptr, "donnees != __null");
  Trace::debut(TR_CONTROLE, "Champ::controler");
  Statut cr = CR_OK;
  // A bound of 0 means no bound. With 2 and 5, sizes 1 and 6 are refused; with 0 and 5, an empty
  // field passes this test.
  if (minimum_ != 0 && taille < minimum_) {
    Trace::erreur(TR_CONTROLE, "taille des donnees (%u) inferieure au minimum (%u).", unsigned(taille),
                  unsigned{minimum_});
    cr = CR_CHAMP_INVALIDE;
  } else if (maximum_ != 0 && taille > maximum_) {
    Trace::erreur(TR_CONTROLE, "Champ::controler: taille des donnees (%u) superieure au maximum (%u).",
                  unsigned(taille), unsigned{maximum_});
    cr = CR_CHAMP_INVALIDE;
  } else {
    switch (format_) {
      case Format::Alphanumerique:
        for (std::size_t i = 0; i < taille; ++i) {
          const byte c = donnees[i];
          // Blanks are accepted at any position, but lower-case and accented letters are not.
          if (c != ' ' && !(c >= 'A' && c <= 'Z') && !estChiffre(c)) {
            Trace::erreur(TR_CONTROLE, "caractere (%c) interdit dans le format alphanumerique.", c);
            cr = CR_CHAMP_INVALIDE;
            // Leaves the loop only; one bad character is enough to refuse the field, and cr
            // carries that out of the switch.
            break;
          }
        }
        break;
      case Format::Numerique:
        for (std::size_t i = 0; i < taille; ++i) {
          if (!estChiffre(donnees[i])) {
            Trace::erreur(TR_CONTROLE, "caractere (%c) interdit dans le format numerique.", donnees[i]);
            cr = CR_CHAMP_INVALIDE;
            break;
          }
        }
        break;
      case Format::Date:
        if (!Date::estValide(donnees, taille)) {
          if (Trace::lireNiveau(TR_CONTROLE) != 0)
            Trace::erreur(TR_CONTROLE, "date (%s) invalide.", imprimable(donnees, taille).c_str());
          cr = CR_CHAMP_INVALIDE;
        }
        break;
      case Format::Texte:
      case Format::Brut:
        break;
    }
  }
  // An empty list allows everything. The search runs only when size and format were accepted, so a
  // field gets one error message at most.
  if (cr == CR_OK && !valeurs_.estVide()) {
    bool trouve = false;
    for (std::uint32_t i = 0; i < valeurs_.lireNombreElements() && !trouve; ++i) {
      const Code& v = valeurs_[i];
      // Sizes are compared first, which keeps memcmp within both buffers and stops a value from
      // matching a longer field that starts with it.
      trouve = v.lireTaille() == taille && std::memcmp(v.lireValeur(), donnees, taille) == 0;
    }
    if (!trouve) {
      if (Trace::lireNiveau(TR_CONTROLE) != 0)
        Trace::erreur(TR_CONTROLE, "le champ [%s] ne fait pas partie des valeurs autorisées.",
                      imprimable(donnees, taille).c_str());
      cr = CR_CHAMP_INVALIDE;
    }
  }
  Trace::fin(TR_CONTROLE, "cr = 0x%04X", unsigned{cr});
  return cr;
}

// Only the caller's pointer and size move; the bytes themselves are neither copied nor changed.
void Champ::reduire(const byte*& donnees, std::size_t& taille) const {
  Trace::debut(TR_CONTROLE, "Champ::reduire : longueur = %u", unsigned(taille));
  switch (format_) {
    case Format::Alphanumerique:
    case Format::Texte:
      while (taille > 0 && donnees[taille - 1] == ' ') --taille;
      break;
    case Format::Numerique:
      // Stopping at one character keeps a zero readable: "00070" becomes "70" and "000" becomes
      // "0". An empty field stays empty.
      while (taille > 1 && donnees[0] == '0') {
        ++donnees;
        --taille;
      }
      break;
    case Format::Date:
    case Format::Brut:
      break;
  }
  Trace::fin(TR_CONTROLE, "longueur = %u", unsigned(taille));
}

// Whatever valeur held is lost at once, and on any failure it ends up as monostate, so a caller
// never sees a half-built or earlier value.
Statut Champ::transformer(const byte* donnees, std::size_t taille, ValeurChamp& valeur) const {
  TR_ASSERT_TEXTE(donnees != nullptr, "champ != __null");
  valeur = std::monostate{};
  Trace::debut(TR_CONTROLE, "Champ::transformer");
  Statut cr = controler(donnees, taille);
  if (cr == CR_OK) {
    reduire(donnees, taille);
    // These four types share one digit check below. An empty field skips that check and the value
    // is then built from zero bytes.
    const bool nombre =
        type_ == Type::Nombre || type_ == Type::Montant || type_ == Type::Coefficient || type_ == Type::Taux;
    try {
      // Validity is tested on the trimmed bytes, before any construction. For a boolean the size
      // is compared first, so an empty field is refused without reading donnees[0].
      if (type_ == Type::Code && !Code::estValide(donnees, taille)) {
        if (Trace::lireNiveau(TR_CONTROLE) != 0)
          Trace::erreur(TR_CONTROLE, "le champ [%s] n'est pas un code valide.", imprimable(donnees, taille).c_str());
        cr = CR_CHAMP_INVALIDE;
      } else if (type_ == Type::Booleen && !(taille == 1 && Booleen::estValide(static_cast<char>(donnees[0])))) {
        if (Trace::lireNiveau(TR_CONTROLE) != 0)
          Trace::erreur(TR_CONTROLE, "le champ [%s] n'est pas un booléen valide.", imprimable(donnees, taille).c_str());
        cr = CR_CHAMP_INVALIDE;
      } else if (nombre && taille != 0 && !Nombre::estValide(donnees, taille)) {
        // Numbers are read as at most nine digits: more would not fit the
        // value, whatever the descriptor's format lets through.
        if (Trace::lireNiveau(TR_CONTROLE) != 0)
          Trace::erreur(TR_CONTROLE, "le champ [%s] n'est pas un nombre valide.", imprimable(donnees, taille).c_str());
        cr = CR_CHAMP_INVALIDE;
      } else {
        switch (type_) {
          case Type::Code:
            valeur.emplace<Code>(donnees, taille);
            break;
          case Type::Texte:
            valeur.emplace<Texte>(donnees, taille);
            break;
          case Type::Booleen:
            valeur.emplace<Booleen>(static_cast<char>(donnees[0]));
            break;
          case Type::Date:
            valeur.emplace<Date>(donnees, taille);
            break;
          case Type::Nombre:
            valeur.emplace<Nombre>(donnees, taille);
            break;
          case Type::Montant:
            valeur.emplace<Montant>(donnees, taille);
            break;
          case Type::Coefficient:
            // The last argument is the number of implied decimals: "1250" stands for 1.250 here
            // and for 12.50 as a Taux.
            valeur.emplace<Coefficient>(donnees, taille, 3);
            break;
          case Type::Taux:
            valeur.emplace<Coefficient>(donnees, taille, 2);
            break;
          case Type::Aucun:
            Trace::erreur(TR_CONTROLE, "Type simple (%d) inconnu", static_cast<int>(type_));
            cr = CR_DESCRIPTIF_INCONNU;
            break;
        }
        // The order matters: with Type::Aucun no value was built and valeurSimple would return
        // null, but cr is already an error and the second test is not reached.
        if (cr == CR_OK && !valeurSimple(valeur)->ok()) {
          Trace::erreur(TR_CONTROLE, "Construction type simple (%d) impossible", static_cast<int>(type_));
          valeur = std::monostate{};
          cr = CR_MEMOIRE;
        }
      }
    } catch (const std::bad_alloc&) {
      Trace::erreur(TR_CONTROLE, "Construction type simple (%d) impossible", static_cast<int>(type_));
      // An exception inside emplace can leave the variant without any value, and std::visit would
      // then throw; assigning monostate makes it usable again.
      valeur = std::monostate{};
      cr = CR_MEMOIRE;
    }
  }
  Trace::fin(TR_CONTROLE, "cr = 0x%04X", unsigned{cr});
  return cr;
}

void Champ::dump() const {
  char lettre = '?';
  // A raw field is shown as '*' rather than by its table letter I.
  for (const auto& f : FORMATS)
    if (f.format == format_) lettre = f.format == Format::Brut ? '*' : f.lettre;
  std::string valeurs;
  if (!valeurs_.estVide()) {
    valeurs = "[ ";
    for (std::uint32_t i = 0; i < valeurs_.lireNombreElements(); ++i) {
      valeurs += valeurs_[i].lireValeur();
      valeurs += ' ';
    }
    valeurs += "] ";
  }
  Trace::ecrire(TR_CONTROLE, "  %c %u - %u %s--> %s", lettre, unsigned{minimum_}, unsigned{maximum_}, valeurs.c_str(),
                nomType(type_));
}

// ---- Groupe

Groupe::Groupe(std::uint16_t identifiant, std::uint16_t capacite) : identifiant_(identifiant), capacite_(capacite) {
  TR_ASSERT_TEXTE(identifiant > 0, "identifiant > 0");
  // Together with the limit in ajouterChamp, this means the vector never reallocates, so
  // references given by lireChamp stay valid while fields are added.
  champs_.reserve(capacite);
  Trace::debutFin(TR_CHARGEMENT, "Création du groupe %u.", unsigned{identifiant});
}

Statut Groupe::ajouterChamp(Champ::Format format, Champ::Type type, std::uint16_t minimum, std::uint16_t maximum,
                            const ListeCodes& valeurs) {
  // Tested before the field is built, so a group announced with 0 fields refuses the first one.
  if (champs_.size() >= capacite_) {
    Trace::erreur(TR_CHARGEMENT, "Groupe::ajouterChamp : Nombre max de champs (%u) atteint pour le groupe %u.",
                  unsigned{capacite_}, unsigned{identifiant_});
    return CR_DESCRIPTIF_INCONNU;
  }
  Champ champ;
  const Statut cr = champ.initialiser(format, type, minimum, maximum, valeurs);
  // The local field is abandoned here, and the group keeps exactly the fields it had.
  if (cr != CR_OK) return cr;
  champs_.push_back(std::move(champ));
  return CR_OK;
}

// n counts from 0 and must be below lireNbChamps().
const Champ& Groupe::lireChamp(std::uint16_t n) const {
  TR_ASSERT_TEXTE(n < champs_.size(), "n < nbChamps");
  return champs_[n];
}

void Groupe::dump() const {
  Trace::ecrire(TR_CONTROLE, "Groupe %u {", unsigned{identifiant_});
  for (const Champ& c : champs_) c.dump();
  Trace::ecrire(TR_CONTROLE, "}");
}

// ---- OccurrenceGroupe

OccurrenceGroupe::OccurrenceGroupe(const Groupe* groupe, std::uint16_t minimum, std::uint16_t maximum)
    : minimum_(minimum), maximum_(maximum), groupe_(groupe) {
  // The slot only borrows the group and leaves superGroupe_ null; the other constructor does the
  // reverse. ok() relies on exactly one of the two being set.
  TR_ASSERT_TEXTE(groupe != nullptr, "groupe != __null");
}

OccurrenceGroupe::OccurrenceGroupe(std::unique_ptr<SuperGroupe> superGroupe, std::uint16_t minimum,
                                   std::uint16_t maximum)
    : minimum_(minimum), maximum_(maximum), superGroupe_(std::move(superGroupe)) {
  TR_ASSERT_TEXTE(superGroupe_ != nullptr, "superGroupe != __null");
}

// Defaulted here because SuperGroupe is only declared where the class is defined in the header,
// and destroying the unique_ptr needs the complete type.
OccurrenceGroupe::OccurrenceGroupe(OccurrenceGroupe&&) noexcept = default;
OccurrenceGroupe& OccurrenceGroupe::operator=(OccurrenceGroupe&&) noexcept = default;
OccurrenceGroupe::~OccurrenceGroupe() = default;

// Follows first children only, whatever their minimum: a super-group whose first child is a
// super-group starting with group 12 gives 12. Since no group has identifier 0, that result can
// only mean an empty branch.
std::uint16_t OccurrenceGroupe::lireIdentifiantAttendu() const {
  if (groupe_ != nullptr) return groupe_->lireIdentifiant();
  // Nesting is bounded when the grammar is built, so the descent ends.
  const SuperGroupe* sg = superGroupe_.get();
  while (sg != nullptr && sg->lireNbFils() > 0) {
    const OccurrenceGroupe& premier = sg->lireFils(0);
    if (premier.groupe_ != nullptr) return premier.groupe_->lireIdentifiant();
    sg = premier.superGroupe_.get();
  }
  return 0;
}

void OccurrenceGroupe::dump() const {
  Trace::ecrire(TR_CONTROLE, "%s", "");
  Trace::ecrire(TR_CONTROLE, "[%u - %u]", unsigned{minimum_}, unsigned{maximum_});
  if (groupe_ != nullptr) groupe_->dump();
  if (superGroupe_ != nullptr) superGroupe_->dump();
}

// ---- SuperGroupe

SuperGroupe::SuperGroupe(std::uint16_t numero, std::string nom, std::uint16_t capacite)
    : numero_(numero), nom_(std::move(nom)), capacite_(capacite) {
  // The capacity is 16 bits wide and is never exceeded, so the cast in lireNbFils loses nothing
  // and references from lireFils survive later additions.
  fils_.reserve(capacite);
  Trace::debutFin(TR_CHARGEMENT, "Création du super-groupe %s.", nom_.c_str());
}

// Both ajouterFils overloads ask this first, before touching their argument.
Statut SuperGroupe::verifierPlace() const {
  if (fils_.size() < capacite_) return CR_OK;
  Trace::erreur(TR_CHARGEMENT, "SuperGroupe::ajouterFils : Nombre max de fils (%u) atteint pour le super-groupe %s.",
                unsigned{capacite_}, nom_.c_str());
  return CR_DESCRIPTIF_INCONNU;
}

// groupe must be non-null, as its identifier is read for the trace, and it stays owned by the
// caller's table.
Statut SuperGroupe::ajouterFils(const Groupe* groupe, std::uint16_t minimum, std::uint16_t maximum) {
  const Statut cr = verifierPlace();
  if (cr != CR_OK) return cr;
  Trace::ecrire(TR_CHARGEMENT, "Ajout du groupe %u au super-groupe %s.", unsigned{groupe->lireIdentifiant()},
                nom_.c_str());
  fils_.emplace_back(groupe, minimum, maximum);
  return CR_OK;
}

// The child arrives by value, so a refusal destroys it with its whole subtree when the method
// returns.
Statut SuperGroupe::ajouterFils(std::unique_ptr<SuperGroupe> superGroupe, std::uint16_t minimum,
                                std::uint16_t maximum) {
  const Statut cr = verifierPlace();
  if (cr != CR_OK) return cr;
  Trace::ecrire(TR_CHARGEMENT, "Ajout du super-groupe %s au super-groupe %s.", superGroupe->lireNom(), nom_.c_str());
  fils_.emplace_back(std::move(superGroupe), minimum, maximum);
  return CR_OK;
}

const OccurrenceGroupe& SuperGroupe::lireFils(std::uint16_t n) const {
  TR_ASSERT_TEXTE(n < fils_.size(), "n < nbFils");
  return fils_[n];
}

void SuperGroupe::dump() const {
  // Nothing walked while the trace would not write it.
  if (!Trace::detailActif(TR_CONTROLE)) return;
  Trace::ecrire(TR_CONTROLE, "SuperGroupe %s {", nom_.c_str());
  // Recursion passes through OccurrenceGroupe::dump, which comes back here for a nested
  // super-group.
  for (const OccurrenceGroupe& f : fils_) f.dump();
  Trace::ecrire(TR_CONTROLE, "}");
}

}  // namespace tarifref
