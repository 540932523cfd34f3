/*
 * Reads a service's input zone through a ControleurZone and builds its output zone. The typed
 * extractors all go through the extraire template, which asks the controller for the next field
 * and hands back an owned value; the readers of phases, lists, birth dates and whole recipes are
 * built on those extractors. Fields are therefore consumed in the order of the calls, which has to
 * be the order of the grammar. The status travels by reference through the calls, and a null
 * pointer from a single-value extractor goes with a status that is not CR_OK.
 */
#include "Fonctions.h"

#include <korva/position.h>

#include <new>
#include <type_traits>

#include "../basics/Assertion.h"
#include "../basics/Trace.h"

namespace tarifref {

Fonctions::Fonctions(Zone* zin, const SuperGroupe* superGroupe) : zin_(zin) {
  // Without an input zone the controller stays null, and the other methods take that null as the
  // sign of a service without input.
  if (zin != nullptr) controleur_ = std::make_unique<ControleurZone>(zin, superGroupe, true);
}

Fonctions::~Fonctions() = default;

void Fonctions::positionnerGroupeSuivant(Statut& cr, std::uint16_t& identifiant) {
  // Reset before the tests, so a failed status, an absent zone and a finished input all give 0 and
  // not the caller's old value. Testing zin_ is enough to use controleur_, which exists exactly
  // when the zone does.
  identifiant = 0;
  if (cr != CR_OK || zin_ == nullptr || zin_->finDonnees()) return;
  cr = controleur_->positionnerGroupeSuivant(identifiant);
}

template <class T>
std::unique_ptr<T> Fonctions::extraire(Statut& cr, const char* attendu) {
  if (cr != CR_OK) return nullptr;
  if (!controleur_) {
    // A service whose grammar gives it no input has no field to read.
    Trace::erreur(TR_CONTROLE, "aucune zone d'entrée : champ %s attendu", attendu);
    cr = CR_ZONE_ENTREE;
    return nullptr;
  }
  std::uint16_t identifiant = 0;
  std::uint16_t rang = 0;
  ValeurChamp valeur;
  cr = controleur_->extraireChamp(identifiant, rang, valeur);
  if (cr != CR_OK) return nullptr;
  // The type held by the variant comes from the grammar, T from the operation. The value is moved
  // out, since the local variant dies with this call.
  if (auto* v = std::get_if<T>(&valeur)) return std::make_unique<T>(std::move(*v));
  // A code and a text stand for each other.
  if constexpr (std::is_same_v<T, Code>) {
    if (auto* texte = std::get_if<Texte>(&valeur)) return std::make_unique<Code>(*texte);
  }
  if constexpr (std::is_same_v<T, Texte>) {
    if (auto* code = std::get_if<Code>(&valeur)) return std::make_unique<Texte>(*code);
  }
  // The grammar (data of the referential) types this field otherwise than
  // the operation reads it: a fault of the data, not of the host.
  Trace::erreur(TR_CONTROLE, "Groupe %u, champ %u : valeur de type %s attendue", unsigned{identifiant}, unsigned{rang},
                attendu);
  // Reached only when the field was read but its type neither is T nor converts between Code and
  // Texte, for example a Date where a Montant is asked.
  cr = CR_PARAMETRE;
  return nullptr;
}

void Fonctions::ignoreChamp(Statut& cr) {
  if (cr != CR_OK) return;
  if (!controleur_) {
    cr = CR_ZONE_ENTREE;
    return;
  }
  // The overload that gives raw bytes is used because the content does not matter here: whatever
  // the type of the field, its position, address and size are dropped and only the status is kept.
  std::uint16_t identifiant = 0;
  std::uint16_t rang = 0;
  const byte* donnees = nullptr;
  std::size_t taille = 0;
  cr = controleur_->extraireChamp(identifiant, rang, donnees, taille);
}

std::unique_ptr<Code> Fonctions::extraireCode(Statut& cr) { return extraire<Code>(cr, "Code"); }
std::unique_ptr<Texte> Fonctions::extraireTexte(Statut& cr) { return extraire<Texte>(cr, "Texte"); }
std::unique_ptr<Nombre> Fonctions::extraireNombre(Statut& cr) { return extraire<Nombre>(cr, "Nombre"); }
std::unique_ptr<Date> Fonctions::extraireDate(Statut& cr) { return extraire<Date>(cr, "Date"); }
std::unique_ptr<Montant> Fonctions::extraireMontant(Statut& cr) { return extraire<Montant>(cr, "Montant"); }
std::unique_ptr<Booleen> Fonctions::extraireBooleen(Statut& cr) { return extraire<Booleen>(cr, "Booleen"); }
std::unique_ptr<Coefficient> Fonctions::extraireCoefficient(Statut& cr) {
  return extraire<Coefficient>(cr, "Coefficient");
}

std::unique_ptr<Code> Fonctions::extrairePhase(Statut& cr) {
  auto phase = extraireCode(cr);
  // Replaced here so that later lookups by phase get a set code. A null phase means the read
  // failed and stays null.
  if (phase && !phase->estRenseigne()) *phase = "0";
  return phase;
}

std::unique_ptr<Code> Fonctions::extraireNumeroPS(Statut& cr) {
  auto premier = extraireCode(cr);
  auto second = extraireCode(cr);
  if (premier && second) *premier += *second;
  // When the second field fails the first has already been read, so the half number is dropped and
  // null returned. "12" then "345" gives "12345".
  return cr == CR_OK ? std::move(premier) : nullptr;
}

std::unique_ptr<Date> Fonctions::extraireDateNaissance(Statut& cr) {
  auto date = extraireDate(cr);
  if (date && !date->estRenseigne()) {
    Trace::erreur(TR_CONTROLE, "Date de naissance non renseignée");
    // The ordinal in the status tells the host which field is at fault: 3 gives 0x9003. zin_
    // cannot be null here, because a date was just extracted from it.
    cr = korva::position(korva::kPosChamp, zin_->lireOrdinalChamp());
    date.reset();
  }
  return date;
}

std::unique_ptr<ListeCodes> Fonctions::extraireListe(Statut& cr, std::uint16_t nombre, bool dents) {
  if (cr != CR_OK) return nullptr;
  auto liste = std::unique_ptr<ListeCodes>(new (std::nothrow) ListeCodes(nombre));
  if (!liste || !liste->ok()) {
    Trace::erreur(dents ? TR_CONTROLE : TR_SYSTEME, dents ? "Allocation mémoire liste de numéros de dents."
                                                          : "Allocation mémoire liste de modificateurs.");
    cr = CR_MEMOIRE;
    return nullptr;
  }
  // The fields are read up to the last one even after an empty one, so that the next extraction
  // starts after the list. Empty fields at the end are accepted.
  for (std::uint16_t i = 0; i < nombre && cr == CR_OK; ++i) {
    const auto code = extraireCode(cr);
    if (!code || !code->estRenseigne()) continue;
    // Looked up before the hole test, so a repeated tooth after a gap is traced as a duplicate.
    // Modifiers are not compared with each other here.
    if (dents && liste->contient(*code)) {
      Trace::erreur(TR_CONTROLE, "Numéro de dent %s en double", code->lireValeur());
      // With no gap, the index of a set field equals the number of elements stored. For "A",
      // empty, "B", the third field has i = 2 while the list holds 1 element, and 2 > 1 reveals
      // the hole.
      cr = CR_LISTE_DENTS;
    } else if (i > liste->lireNombreElements()) {
      Trace::erreur(TR_CONTROLE,
                    dents ? "Trou dans la liste des numéros de dents" : "Trou dans la liste des modificateurs");
      cr = dents ? CR_LISTE_DENTS : CR_TROU_MODIFICATEURS;
    } else {
      cr = liste->ajouterElement(*code);
    }
  }
  // After a fault inside the loop the list is still returned, partly filled: the status decides
  // whether it may be used, not the pointer.
  return liste;
}

std::unique_ptr<ListeCodes> Fonctions::extraireModificateurs(Statut& cr) { return extraireListe(cr, 4, false); }

std::unique_ptr<ListeCodes> Fonctions::extraireDents(Statut& cr) { return extraireListe(cr, 16, true); }

std::unique_ptr<ListeCodes> Fonctions::extraireModificateursOC(Statut& cr) {
  if (cr != CR_OK) return nullptr;
  auto liste = std::unique_ptr<ListeCodes>(new (std::nothrow) ListeCodes());
  if (!liste || !liste->ok()) {
    Trace::erreur(TR_SYSTEME, "Allocation mémoire liste de modificateurs.");
    cr = CR_MEMOIRE;
    return nullptr;
  }
  const auto code = extraireCode(cr);
  if (code) {
    const char* texte = code->lireValeur();
    // "ABC" gives the three codes "A", "B" and "C", and an empty field an empty list. The loop
    // stops at the first element the list refuses.
    for (std::size_t i = 0; texte[i] != '\0' && cr == CR_OK; ++i) {
      const char un[2] = {texte[i], '\0'};
      cr = liste->ajouterElement(Code(un));
    }
  }
  return liste;
}

void Fonctions::verifierNumeroPrestation(Statut& cr, const Nombre& numero, std::uint16_t ligne) {
  const auto lu = extraireNombre(cr);
  if (lu && *lu != numero) {
    Trace::erreur(TR_REGLES,
                  "Numéros de prestation incohérents à la %dème ligne (%d dans la prestation de rattachement, %d "
                  "dans le groupe %d)",
                  int{ligne}, int{numero.lireValeur()}, int{lu->lireValeur()}, int{zin_->lireIdentifiantGroupe()});
    cr = korva::position(korva::kPosLigne, ligne);
  }
}

void Fonctions::verifierFinDonnees(Statut& cr) const {
  if (cr != CR_OK) return;
  // With no input zone nothing can be left over, so this succeeds where an extraction would fail.
  if (!controleur_) return;
  cr = controleur_->verifierFinDonnees();
}

void Fonctions::lireEntree(Statut& cr, const char* champs, Entree& entree) {
  int codes = 0;
  // The walk goes on after a failure, but the extractors then leave their fields null. "ccpm"
  // fills codes[0], codes[1], phase and montant in that order.
  for (const char* c = champs; *c != '\0'; ++c) {
    switch (*c) {
      case 'c':
        TR_ASSERT_TEXTE(codes < 3, "codes < 3");
        entree.codes[codes++] = extraireCode(cr);
        break;
      case 'p':
        entree.phase = extrairePhase(cr);
        break;
      case 'm':
        entree.montant = extraireMontant(cr);
        break;
      case 'k':
        entree.coefficient = extraireCoefficient(cr);
        break;
      case 't':
        entree.texte = extraireTexte(cr);
        break;
      case 'n':
        entree.naissance = extraireDateNaissance(cr);
        break;
      default:
        TR_ASSERT_TEXTE(false, "champ d'entrée inconnu");
    }
  }
  // An empty recipe skips this check, so whatever the zone may hold is not examined.
  if (champs[0] != '\0') verifierFinDonnees(cr);
}

std::unique_ptr<Zone> Fonctions::allouerZoneOut(Statut& cr, std::size_t taille) {
  if (cr != CR_OK) return nullptr;
  auto zone = std::unique_ptr<Zone>(new (std::nothrow) Zone(taille));
  // Both the object and its own setup can fail. In the second case a zone is still returned, so
  // callers must go by the status.
  if (!zone || !zone->ok()) {
    Trace::erreur(TR_ZONE, "allocation zone de sortie de %d octets", static_cast<int>(taille));
    cr = CR_MEMOIRE_SYSTEME;
  }
  return zone;
}

void Fonctions::ajouterGroupe(Statut& cr, Zone* zone, std::uint16_t identifiant) {
  // The zone is touched only under a good status, so callers may pass the null pointer left by a
  // failed allocation.
  if (cr == CR_OK) cr = zone->ajouterGroupe(identifiant);
}

void Fonctions::ajouterChamp(Statut& cr, Zone* zone, const TypeSimple& valeur) {
  if (cr == CR_OK) cr = zone->ajouterChamp(valeur);
}

void Fonctions::ajouterTaux(Statut& cr, Zone* zone, const Coefficient& taux) {
  if (cr != CR_OK) return;
  std::size_t longueur = 0;
  // The value is converted here because the general ajouterChamp gives no way to choose the number
  // of decimals. Null bytes mean that the conversion failed, and then nothing is written.
  const auto octets = taux.lireBytes(longueur, 2);
  if (!octets) {
    Trace::erreur(TR_ZONE, "Conversion d'un type simple en un champ d'octets impossible.");
    cr = CR_MEMOIRE;
    return;
  }
  cr = zone->ajouterChamp(octets.get(), longueur);
}

void Fonctions::ajouterChampVide(Statut& cr, Zone* zone) {
  // Gives the zone a real address to go with the zero length.
  static const byte vide = 0;
  if (cr == CR_OK) cr = zone->ajouterChamp(&vide, 0);
}

}  // namespace tarifref
