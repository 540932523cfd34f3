/*
 * Builds the service grammar from the referential's descriptor rows, then finds a service's root
 * super-group by name. initialiser first creates the table of groups, then one tree for each
 * super-group row that carries a function code; children point into that table by position. The
 * roots sit in one array cut into consecutive sections by function code, and fins_ holds the
 * position just past each section. A lookup is a binary search inside one section, so the rows
 * must come ordered by function code and, within a code, by name. Lookups require a successful
 * initialiser and give pointers that last until liberer.
 */
#include "Interface.h"

#include <new>
#include <string>

#include "../basics/Assertion.h"
#include "../basics/Systeme.h"
#include "../basics/Trace.h"
#include "../referent/LectureDonnees.h"

namespace tarifref {

namespace {

// Marks the unused one of the two positions in a child row: a child is either a group or a
// super-group.
constexpr std::uint16_t AUCUNE_POSITION = 0xFFFF;
// Nested super-groups made for one grammar: far above any real grammar,
// low enough that a table naming the same child many times over cannot
// exhaust the memory.
constexpr std::size_t MAXIMUM_NOEUDS = 65535;

// Keeps the low 16 bits only: 65537 would become 1, which is why creerGroupes checks the range of
// an identifier before converting it.
std::uint16_t valeur16(const Nombre& n) { return static_cast<std::uint16_t>(n.lireValeur()); }

// The first character of a code, '\0' for an empty one.
char premier(const Code& c) { return c.lireValeur()[0]; }

}  // namespace

// liberer asserts an initialised object, hence the test. After a failed initialiser there is
// nothing left to release.
Interface::~Interface() {
  if (initialise_) liberer();
}

Statut Interface::liberer() {
  TR_ASSERT(estInitialise());
  Trace::ecrire(TR_CHARGEMENT, "destruction des super-groupes");
  // The trees hold plain pointers to the groups, so they go first and never point to destroyed
  // groups.
  racines_.clear();
  Trace::ecrire(TR_CHARGEMENT, "destruction des groupes");
  groupes_.clear();
  fins_.fill(0);
  // The count and the section ends start again from zero, so that a later initialiser is not
  // charged with the nodes of the former grammar.
  noeuds_ = 0;
  initialise_ = false;
  return CR_OK;
}

// A group's index in groupes_ must equal its row number, because ajouterFils uses the row position
// as an index. No row is skipped: the first fault ends the loading.
Statut Interface::creerGroupes(LectureDonnees* acces) {
  Trace::debut(TR_CHARGEMENT, "Interface::creerGroupes");
  std::uint16_t nombre = 0;
  Statut cr = acces->rechercherNombreGroupes(nombre);
  if (cr == CR_OK) groupes_.reserve(nombre);
  for (std::uint16_t i = 0; i < nombre && cr == CR_OK; ++i) {
    Nombre numero;
    std::uint16_t nombreChamps = 0;
    cr = acces->rechercherDescriptifGroupe(i, numero, nombreChamps);
    // Leaves before the row's Trace::debut, so that the debut and fin calls stay paired.
    if (cr != CR_OK) break;
    Trace::debut(TR_CHARGEMENT, "Groupe %u", unsigned(i));
    if (numero.lireValeur() <= 0 || numero.lireValeur() > 0xFFFF) {
      // Zones have no group 0: such a descriptor can describe nothing.
      Trace::erreur(TR_CHARGEMENT, "Identifiant de groupe (%ld) invalide", static_cast<long>(numero.lireValeur()));
      cr = CR_PARAMETRE;
    }
    std::unique_ptr<Groupe> groupe;
    if (cr == CR_OK) {
      // nothrow covers the object itself only. The reserve in its constructor can still throw
      // bad_alloc, which initialiser catches.
      groupe.reset(new (std::nothrow) Groupe(valeur16(numero), nombreChamps));
      if (!groupe) {
        Trace::erreur(TR_CHARGEMENT, "Création nouveau groupe");
        cr = CR_MEMOIRE;
      }
    }
    for (std::uint16_t j = 0; j < nombreChamps && cr == CR_OK; ++j) {
      Code format;
      Code type;
      Nombre minimum;
      Nombre maximum;
      ListeCodes valeurs;
      cr = acces->rechercherDescriptifChamp(i, j, format, type, minimum, maximum, valeurs);
      if (cr != CR_OK) break;
      Champ::Format f{};
      Champ::Type t{};
      if (!Champ::lireFormat(premier(format), f)) {
        Trace::erreur(TR_CHARGEMENT, "Format de champ (%s) inconnu.", format.lireValeur());
        cr = CR_PARAMETRE;
      } else if (!Champ::lireType(premier(type), t)) {
        Trace::erreur(TR_CHARGEMENT, "Type de champ (%s) inconnu.", type.lireValeur());
        cr = CR_PARAMETRE;
      } else {
        cr = groupe->ajouterChamp(f, t, valeur16(minimum), valeur16(maximum), valeurs);
      }
    }
    // A group enters the table only once all its fields are described; otherwise the local pointer
    // destroys it.
    if (cr == CR_OK) groupes_.push_back(std::move(groupe));
    Trace::fin(TR_CHARGEMENT, "identifiant = %d, cr = 0x%04X", static_cast<int>(numero.lireValeur()), unsigned{cr});
  }
  Trace::fin(TR_CHARGEMENT, "%d groupes, cr = 0x%04X", static_cast<int>(groupes_.size()), unsigned{cr});
  return cr;
}

Statut Interface::ajouterTousLesFils(LectureDonnees* acces, SuperGroupe* pere, std::uint16_t positionPere,
                                     std::uint16_t nombre, unsigned profondeur) {
  Statut cr = CR_OK;
  for (std::uint16_t j = 0; j < nombre && cr == CR_OK; ++j) cr = ajouterFils(acces, pere, positionPere, j, profondeur);
  return cr;
}

// Attaches one child of pere. A group is shared through a pointer into groupes_, while a
// super-group is built afresh for each parent that names it, so a row named twice gives two
// separate subtrees.
Statut Interface::ajouterFils(LectureDonnees* acces, SuperGroupe* pere, std::uint16_t positionPere, std::uint16_t fils,
                              unsigned profondeur) {
  TR_ASSERT_TEXTE(pere != nullptr, "pere != __null");
  std::uint16_t positionSuperGroupe = 0;
  std::uint16_t positionGroupe = 0;
  Nombre minimum;
  Nombre maximum;
  Statut cr =
      acces->rechercherDescriptifFils(positionPere, fils, positionSuperGroupe, positionGroupe, minimum, maximum);
  if (cr != CR_OK) return cr;
  // The group position is looked at first; the super-group position counts only when there is
  // none.
  if (positionGroupe != AUCUNE_POSITION) {
    if (positionGroupe >= groupes_.size()) {
      Trace::erreur(TR_CHARGEMENT, "Position de groupe (%hu) hors limite", positionGroupe);
      return CR_PARAMETRE;
    }
    return pere->ajouterFils(groupes_[positionGroupe].get(), valeur16(minimum), valeur16(maximum));
  }
  if (positionSuperGroupe == AUCUNE_POSITION) {
    Trace::erreur(TR_CHARGEMENT, "Type de fils inconnu");
    return CR_PARAMETRE;
  }
  // A super-group nested deeper than the table has rows names itself.
  if (profondeur >= nombreLignesSuperGroupes_ || ++noeuds_ > MAXIMUM_NOEUDS) {
    Trace::erreur(TR_CHARGEMENT, "Super-groupe fils (%hu) imbriqué sans fin", positionSuperGroupe);
    return CR_PARAMETRE;
  }
  Nombre numero;
  Texte nom;
  Code codeFonction;
  std::uint16_t nombreFils = 0;
  cr = acces->rechercherDescriptifSuperGroupe(positionSuperGroupe, numero, nom, codeFonction, nombreFils);
  if (cr != CR_OK) return cr;
  // A function code marks a root, so a row that carries one cannot also be a child.
  if (codeFonction.estRenseigne()) {
    Trace::erreur(TR_CHARGEMENT, "Super-groupe fils avec code fonction (%s)", codeFonction.lireValeur());
    return CR_PARAMETRE;
  }
  std::unique_ptr<SuperGroupe> enfant(new (std::nothrow) SuperGroupe(valeur16(numero), nom.lireValeur(), nombreFils));
  if (!enfant) {
    Trace::erreur(TR_CHARGEMENT, "Création nouveau super-groupe fils");
    return CR_MEMOIRE;
  }
  // The subtree is completed before pere takes it over, so a failure at any depth frees the
  // unfinished branch through enfant.
  cr = ajouterTousLesFils(acces, enfant.get(), positionSuperGroupe, nombreFils, profondeur + 1);
  if (cr != CR_OK) return cr;
  return pere->ajouterFils(std::move(enfant), valeur16(minimum), valeur16(maximum));
}

// Handles one row of the table. A row without a function code is not an error: it is built when a
// parent names it.
Statut Interface::creerSuperGroupeRacine(LectureDonnees* acces, std::uint16_t position) {
  Nombre numero;
  Texte nom;
  Code codeFonction;
  std::uint16_t nombreFils = 0;
  Statut cr = acces->rechercherDescriptifSuperGroupe(position, numero, nom, codeFonction, nombreFils);
  if (cr != CR_OK) return cr;
  if (!codeFonction.estRenseigne()) {
    Trace::ecrire(TR_CHARGEMENT, "Ce super-groupe n'est pas une racine ; il est ignoré.");
    return CR_OK;
  }
  Trace::debut(TR_CHARGEMENT, "Super-groupe racine %u", unsigned{position});
  std::unique_ptr<SuperGroupe> racine(new (std::nothrow) SuperGroupe(valeur16(numero), nom.lireValeur(), nombreFils));
  if (!racine) {
    Trace::erreur(TR_CHARGEMENT, "Création nouveau super-groupe");
    cr = CR_MEMOIRE;
  } else {
    cr = ajouterTousLesFils(acces, racine.get(), position, nombreFils, 1);
    // Added even when a child failed; initialiser then sees cr and empties the array.
    racines_.push_back(std::move(racine));
    const char code = premier(codeFonction);
    if (code >= '1' && code <= '5') {
      // The size after the addition is the position just past this root, and each further root of
      // the same code moves the end forward. With codes 1, 1, 2, 4, 6, the ends become 2, 3, 0, 4,
      // 0. Code 6 records no end, as its root simply follows the fifth section.
      fins_[static_cast<unsigned>(code - '1')] = static_cast<std::uint16_t>(racines_.size());
    } else if (code != '6') {
      Trace::erreur(TR_CHARGEMENT, "Code fonction (%s) inconnu", codeFonction.lireValeur());
    }
  }
  Trace::fin(TR_CHARGEMENT, "numero = %d, nom = %s, cr = 0x%04X", static_cast<int>(numero.lireValeur()),
             nom.lireValeur(), unsigned{cr});
  return cr;
}

// Leaves either a complete grammar or an empty object: on failure the roots, groups, ends and node
// count are cleared, so the call can be repeated.
Statut Interface::initialiser(LectureDonnees* acces) {
  TR_ASSERT(!estInitialise());
  Trace::debut(TR_CHARGEMENT, "Interface::initialiser");
  Statut cr = CR_OK;
  try {
    cr = creerGroupes(acces);
    if (cr == CR_OK) {
      Trace::debut(TR_CHARGEMENT, "Interface::creerSuperGroupes");
      // Has to be read before any tree is built, since ajouterFils uses it as the depth limit.
      cr = acces->rechercherNombreSuperGroupes(nombreLignesSuperGroupes_);
      if (cr == CR_OK) racines_.reserve(nombreLignesSuperGroupes_);
      for (std::uint16_t i = 0; i < nombreLignesSuperGroupes_ && cr == CR_OK; ++i)
        cr = creerSuperGroupeRacine(acces, i);
      Trace::fin(TR_CHARGEMENT, "%d super-groupes, cr = 0x%04X", static_cast<int>(racines_.size()), unsigned{cr});
    }
  } catch (const std::bad_alloc&) {
    Trace::erreur(TR_CHARGEMENT, "Allocation de la grammaire");
    cr = CR_MEMOIRE;
  }
  if (cr == CR_OK) {
    // A section whose code no root carries ends where the one before it ends.
    std::uint16_t fin = 0;
    // Carries the last known end forward: 2, 3, 0, 4, 0 becomes 2, 3, 3, 4, 4. The third section
    // then runs from 3 to 3, which lireSection treats as empty.
    for (auto& f : fins_) {
      if (f < fin) f = fin;
      fin = f;
    }
    initialise_ = true;
  } else {
    // liberer cannot be used here, as it asserts that initialisation succeeded.
    racines_.clear();
    groupes_.clear();
    fins_.fill(0);
    noeuds_ = 0;
  }
  Trace::fin(TR_CHARGEMENT, "cr = 0x%04X", unsigned{cr});
  return cr;
}

// Both bounds are inclusive, and the roots between them must be sorted in the order of
// Systeme::comparerIdentifiant. position is written only when the name is found.
Statut Interface::rechercher(const char* nom, std::uint16_t inf, std::uint16_t sup, std::uint16_t& position) const {
  TR_ASSERT(sup >= inf);
  TR_ASSERT(sup < racines_.size());
  Trace::debut(TR_CONTROLE, "Interface::rechercher : identifiant = %s, inf = %u, sup = %u", nom, unsigned{inf},
               unsigned{sup});
  while (inf < sup) {
    // milieu is always below sup, so each turn shrinks the range. For a name at position 2 between
    // 0 and 3: milieu 1 moves inf to 2, then milieu 2 brings sup to 2. Equality keeps the left
    // half, so the first of several equal names is found.
    const std::uint16_t milieu = static_cast<std::uint16_t>((inf + sup) / 2);
    if (Systeme::comparerIdentifiant(nom, racines_[milieu]->lireNom()) <= 0)
      sup = milieu;
    else
      inf = static_cast<std::uint16_t>(milieu + 1);
  }
  Statut cr = CR_OK;
  // The loop only narrows the range to one candidate; this comparison tells whether it is the name
  // itself.
  if (Systeme::comparerIdentifiant(nom, racines_[inf]->lireNom()) == 0) {
    position = inf;
  } else {
    Trace::erreur(TR_CONTROLE, "identifiant %s non trouve", nom);
    cr = CR_SERVICE_INCONNU;
  }
  Trace::fin(TR_CONTROLE, "position = %u, cr = 0x%04X", unsigned{inf}, unsigned{cr});
  return cr;
}

Statut Interface::lireSection(Section section, const char* nom, const SuperGroupe*& racine, Identifiant& numero,
                              unsigned short module, Statut nonTrouve) const {
  TR_ASSERT(estInitialise());
  // Indexed by the section, so the order must follow the Section values. The names appear only in
  // the trace.
  static const char* const NOMS[] = {"lireSuperGroupeConsulter", "lireSuperGroupeModifier", "lireSuperGroupeAnnuler",
                                     "lireSuperGroupeControler", "lireSuperGroupeRegle"};
  Trace::debut(module, "Interface::%s : identifiant = %s", NOMS[section], nom);
  const std::uint16_t debut = section == CONSULTER ? 0 : fins_[section - 1];
  const std::uint16_t fin = fins_[section];
  // The section covers debut to fin - 1. The subtraction is made only when fin is above debut,
  // because 0 - 1 would wrap to 65535.
  std::uint16_t position = 0;
  // An empty section finds no name.
  Statut cr = fin > debut ? rechercher(nom, debut, static_cast<std::uint16_t>(fin - 1), position) : CR_SERVICE_INCONNU;
  if (cr == CR_OK) {
    racine = racines_[position].get();
    numero = racine->lireNumero();
  } else {
    // The search's own status is replaced by the caller's, and racine and numero are left
    // untouched.
    cr = nonTrouve;
  }
  Trace::fin(module, "cr = 0x%04X", unsigned{cr});
  return cr;
}

Statut Interface::lireSuperGroupeConsulter(const char* nom, const SuperGroupe*& racine, Identifiant& numero) const {
  return lireSection(CONSULTER, nom, racine, numero, TR_CONSULTATION, CR_SERVICE_INCONNU);
}

Statut Interface::lireSuperGroupeModifier(const char* nom, const SuperGroupe*& racine, Identifiant& numero) const {
  return lireSection(MODIFIER, nom, racine, numero, TR_MODIFICATION, CR_SERVICE_INCONNU);
}

Statut Interface::lireSuperGroupeAnnuler(const char* nom, const SuperGroupe*& racine, Identifiant& numero) const {
  return lireSection(ANNULER, nom, racine, numero, TR_MODIFICATION, CR_SERVICE_INCONNU);
}

// Searches among controls and rules report CR_REGLE_INCONNUE, where the three service lookups
// report CR_SERVICE_INCONNU.
Statut Interface::lireSuperGroupeControler(const char* nom, const SuperGroupe*& racine, Identifiant& numero) const {
  return lireSection(CONTROLER, nom, racine, numero, TR_REGLES, CR_REGLE_INCONNUE);
}

Statut Interface::lireSuperGroupeRegle(const char* nom, const SuperGroupe*& racine, Identifiant& numero) const {
  return lireSection(REGLE, nom, racine, numero, TR_REGLES, CR_REGLE_INCONNUE);
}

Statut Interface::lireSuperGroupeControleComplet(const SuperGroupe*& racine) const {
  TR_ASSERT(estInitialise());
  Trace::debut(TR_REGLES, "Interface::lireSuperGroupeControleComplet");
  Statut cr = CR_OK;
  // No name is needed: the root wanted is the first one after the fifth section. With ends 2, 3,
  // 3, 4, 4 and five roots it is at position 4; with four roots there is none.
  const std::uint16_t position = fins_[REGLE];
  if (position < racines_.size()) {
    racine = racines_[position].get();
  } else {
    // A referential without a complete control service.
    Trace::erreur(TR_REGLES, "aucun super-groupe de contrôle complet");
    cr = CR_REGLE_INCONNUE;
  }
  Trace::fin(TR_REGLES, "cr = 0x%04X", unsigned{cr});
  return cr;
}

}  // namespace tarifref
