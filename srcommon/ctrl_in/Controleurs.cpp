/*
 * Checks call parameters and walks an input zone against the description of its groups and fields.
 * ControleurZone advances the zone to a group, has ControleurSuperGroupe place its identifier in
 * the tree of described super-groups, then pairs the zone's fields with the described ones before
 * they are checked or transformed. The place reached is kept between calls, as a position and an
 * occurrence count in the tree and as the current group and next field in the zone, so fields come
 * out in order, one per call. Faults in the zone's structure are returned as statuses built by
 * korva::position.
 */
#include "Controleurs.h"

#include <new>

#include <korva/position.h>

#include "../basics/Assertion.h"
#include "../basics/Trace.h"

namespace tarifref {

// ---- ControleurParametres

Statut ControleurParametres::verifierZoneIn(const void* buffer, std::uint32_t taille, std::unique_ptr<Zone>& zone) {
  Trace::debut(TR_CONTROLE, "ControleurParametres::verifierZoneIn : buffer = %p, taille = %u", buffer,
               unsigned{taille});
  // Emptied before any test, so a caller never finds an earlier zone behind a failed check.
  zone.reset();
  Statut cr = CR_OK;
  if (buffer == nullptr) {
    Trace::erreur(TR_CONTROLE, "buffer = pointeur nul.");
    cr = CR_ZONE_ENTREE;
  } else if (taille == 0) {
    Trace::erreur(TR_CONTROLE, "taille nulle.");
    cr = CR_ZONE_ENTREE;
  } else {
    // The nothrow form turns a failed allocation of the object into CR_MEMOIRE instead of an
    // exception.
    zone.reset(new (std::nothrow) Zone(static_cast<const byte*>(buffer), taille));
    if (!zone) cr = CR_MEMOIRE;
  }
  Trace::fin(TR_CONTROLE, "cr = 0x%04X", unsigned{cr});
  return cr;
}

// Both pointers are tested before either target is written: with a null size pointer, *zone keeps
// its old value. On success both outputs are cleared, so a caller that fails later has already
// given out an empty result.
Statut ControleurParametres::verifierZoneOut(void** zone, std::uint32_t* taille) {
  Trace::debut(TR_CONTROLE, "ControleurParametres::verifierZoneOut");
  Statut cr = CR_OK;
  if (zone == nullptr) {
    Trace::erreur(TR_CONTROLE, "buffer = pointeur nul.");
    cr = CR_POINTEUR_SORTIE;
  } else if (taille == nullptr) {
    Trace::erreur(TR_CONTROLE, "taille nulle.");
    cr = CR_POINTEUR_SORTIE;
  } else {
    *zone = nullptr;
    *taille = 0;
  }
  Trace::fin(TR_CONTROLE, "cr = 0x%04X", unsigned{cr});
  return cr;
}

Statut ControleurParametres::verifierChaine(const char* chaine, bool nonVide) {
  Trace::debut(TR_CONTROLE, "ControleurParametres::verifierChaine");
  Statut cr = CR_OK;
  if (chaine == nullptr) {
    Trace::erreur(TR_CONTROLE, "chaine = pointeur nul.");
    cr = CR_PARAMETRE_INVALIDE;
  } else if (nonVide && chaine[0] == '\0') {
    // An empty string is a fault only when nonVide is set; a null pointer is one in both cases.
    Trace::erreur(TR_CONTROLE, "chaine vide.");
    cr = CR_PARAMETRE_INVALIDE;
  }
  Trace::fin(TR_CONTROLE, "cr = 0x%04X", unsigned{cr});
  return cr;
}

Statut ControleurParametres::verifierDate(const char* chaine, std::unique_ptr<Date>& date) {
  Trace::debut(TR_CONTROLE, "ControleurParametres::verifierDate");
  date.reset();
  Statut cr = CR_OK;
  if (chaine == nullptr) {
    Trace::erreur(TR_CONTROLE, "date = pointeur nul.");
    cr = CR_PARAMETRE_INVALIDE;
  } else if (!Date::estValide(chaine)) {
    // The text is validated before a Date is built from it, so the constructor is reached only
    // with a string that estValide accepted.
    Trace::erreur(TR_CONTROLE, "date %s invalide.", chaine);
    cr = CR_PARAMETRE_INVALIDE;
  } else {
    date.reset(new (std::nothrow) Date(chaine));
    if (!date) cr = CR_MEMOIRE;
  }
  Trace::fin(TR_CONTROLE, "cr = 0x%04X", unsigned{cr});
  return cr;
}

Statut ControleurParametres::verifierBooleen(unsigned char caractere, bool& valeur) {
  Trace::debut(TR_CONTROLE, "ControleurParametres::verifierBooleen : booleen = %c", caractere);
  Statut cr = CR_OK;
  // Only the capitals 'O' (true) and 'N' (false) are accepted; 'o' is refused. On a refusal valeur
  // is left unchanged.
  if (caractere == 'O' || caractere == 'N') {
    valeur = caractere == 'O';
  } else {
    Trace::erreur(TR_CONTROLE, "valeur du booléen invalide.");
    cr = CR_PARAMETRE_INVALIDE;
  }
  Trace::fin(TR_CONTROLE, "cr = 0x%04X", unsigned{cr});
  return cr;
}

Statut ControleurParametres::verifierPointeur(const void* pointeur, bool entree) {
  Trace::debut(TR_CONTROLE, "ControleurParametres::verifierPointeur : pointeur = %p, parametre = %s", pointeur,
               entree ? "true" : "false");
  Statut cr = CR_OK;
  if (pointeur == nullptr) {
    Trace::erreur(TR_CONTROLE, "pointeur nul.");
    // The same null pointer has two statuses: 0xF802 for an input parameter, CR_POINTEUR_SORTIE
    // for an output one.
    cr = entree ? CR_PARAMETRE_INVALIDE : CR_POINTEUR_SORTIE;
  }
  Trace::fin(TR_CONTROLE, "cr = 0x%04X", unsigned{cr});
  return cr;
}

// ---- ControleurSuperGroupe

ControleurSuperGroupe::ControleurSuperGroupe(const SuperGroupe* superGroupe) : superGroupe_(superGroupe) {
  // Only the pointer is kept, so the description must outlive this walk and its copies.
  TR_ASSERT_TEXTE(superGroupe != nullptr, "superGroupe != __null");
  TR_ASSERT(superGroupe->ok());
}

// The nested walk is duplicated, level by level, while the description is shared. A copy can
// therefore advance without moving the original, which ControleurZone relies on to undo a search.
ControleurSuperGroupe::ControleurSuperGroupe(const ControleurSuperGroupe& autre)
    : superGroupe_(autre.superGroupe_),
      controleurFils_(autre.controleurFils_ ? std::make_unique<ControleurSuperGroupe>(*autre.controleurFils_)
                                            : nullptr),
      positionFils_(autre.positionFils_),
      occurrences_(autre.occurrences_) {}

ControleurSuperGroupe& ControleurSuperGroupe::operator=(const ControleurSuperGroupe& autre) {
  if (this != &autre) {
    // The copy is finished before any member changes: if an allocation throws while nested walks
    // are duplicated, this walk keeps its place.
    ControleurSuperGroupe copie(autre);
    superGroupe_ = copie.superGroupe_;
    controleurFils_ = std::move(copie.controleurFils_);
    positionFils_ = copie.positionFils_;
    occurrences_ = copie.occurrences_;
  }
  return *this;
}

// Finds the place of an identifier from where the last search stopped. CR_OK with a null groupe
// means that it has no place here. Identifier 0 matches no son, so a search for 0 with exhaustif
// set asks whether a required group is still missing.
Statut ControleurSuperGroupe::rechercherGroupe(std::uint16_t identifiant, const Groupe*& groupe, bool exhaustif) {
  Trace::debut(TR_CONTROLE, "ControleurSuperGroupe[%s]::rechercherGroupe : identifiant = %u", superGroupe_->lireNom(),
               unsigned{identifiant});
  groupe = nullptr;
  Statut cr = CR_OK;
  bool fini = false;
  // An open nested super-group is offered the identifier first; this level goes on only once the
  // nested walk has answered neither a group nor a fault.
  if (controleurFils_) {
    cr = controleurFils_->rechercherGroupe(identifiant, groupe, exhaustif);
    if (cr != CR_OK || groupe != nullptr) {
      fini = true;
    } else {
      // The nested super-group has nothing more for this group: it is done.
      controleurFils_.reset();
    }
  }
  while (!fini && positionFils_ < superGroupe_->lireNbFils()) {
    const OccurrenceGroupe& fils = superGroupe_->lireFils(positionFils_);
    const std::uint16_t attendu = fils.lireIdentifiantAttendu();
    if (identifiant == attendu && attendu != 0) {
      // The position stays on the matched son so that a repetition is counted against the same
      // one. A maximum of 0 means no limit; with a maximum of 1, a second consecutive occurrence
      // makes the count 2 and is a fault.
      ++occurrences_;
      if (fils.lireMax() != 0 && occurrences_ > fils.lireMax()) {
        Trace::erreur(TR_CONTROLE, "nombre d'occurrences du groupe %u supérieur au maximum (%u)", unsigned{identifiant},
                      unsigned{fils.lireMax()});
        cr = korva::position(korva::kPosGroupeObligatoire, identifiant);
      } else if (fils.lireGroupe() != nullptr) {
        groupe = fils.lireGroupe();
      } else {
        // A matched super-group opens a fresh walk, searched with exhaustif set whatever the
        // caller asked. It stays in controleurFils_ to receive the identifiers that follow.
        controleurFils_ = std::make_unique<ControleurSuperGroupe>(fils.lireSuperGroupe());
        cr = controleurFils_->rechercherGroupe(identifiant, groupe, true);
      }
      fini = true;
    } else if (occurrences_ >= fils.lireMin()) {
      // This son has met its minimum and can be left; the count restarts for the next. With sons
      // 10 (minimum 1) and 20 (minimum 0), identifier 20 after one 10 passes the first son, since
      // 1 >= 1, and matches the second.
      occurrences_ = 0;
      ++positionFils_;
    } else if (!exhaustif) {
      // Without exhaustif, an unmet minimum is no fault: the search stops with a null groupe and
      // the caller decides what to do with the identifier.
      fini = true;
    } else if (fils.lireSuperGroupe() != nullptr) {
      // The unmet minimum is that of a super-group: its own walk gives the status, as it knows the
      // groups inside.
      controleurFils_ = std::make_unique<ControleurSuperGroupe>(fils.lireSuperGroupe());
      cr = controleurFils_->rechercherGroupe(identifiant, groupe, true);
      fini = true;
    } else {
      Trace::erreur(TR_CONTROLE, "nombre d'occurrences du groupe %u inférieur au minimum (%u)", unsigned{attendu},
                    unsigned{fils.lireMin()});
      cr = korva::position(korva::kPosGroupeObligatoire, attendu);
      fini = true;
    }
  }
  Trace::fin(TR_CONTROLE, "cr = 0x%04X, groupe = %p", unsigned{cr}, static_cast<const void*>(groupe));
  return cr;
}

// ---- ControleurZone

ControleurZone::ControleurZone(Zone* zone, const SuperGroupe* superGroupe, bool exhaustif)
    : zone_(zone), controleur_(std::make_unique<ControleurSuperGroupe>(superGroupe)), exhaustif_(exhaustif) {
  TR_ASSERT_TEXTE(zone != nullptr, "zone != __null");
  TR_ASSERT_TEXTE(zone->ok(), "zone->ok()");
}

Statut ControleurZone::rechercherGroupe(const Groupe*& groupe) {
  groupe = nullptr;
  for (;;) {
    std::uint16_t identifiant = 0;
    Statut cr = zone_->avancerGroupeSuivant(identifiant, 1, true);
    if (cr != CR_OK) return cr;
    if (exhaustif_) {
      cr = controleur_->rechercherGroupe(identifiant, groupe, true);
      if (cr != CR_OK) return cr;
      if (groupe == nullptr) {
        Trace::erreur(TR_CONTROLE, "%uème groupe (%u) non attendu dans la zone d'entrée",
                      unsigned{zone_->lireOrdinalGroupe()}, unsigned{identifiant});
        return korva::position(korva::kPosGroupe, zone_->lireOrdinalGroupe());
      }
      return CR_OK;
    }
    // A skipped group must leave no trace in the walk.
    ControleurSuperGroupe copie(*controleur_);
    // Even a search that finds nothing can move the walk. With an optional son 10 before a
    // required son 20, identifier 99 passes 10 and stops at 20; without the copy put back, a 10
    // arriving later would no longer be found.
    cr = controleur_->rechercherGroupe(identifiant, groupe, false);
    if (cr != CR_OK) return cr;
    if (groupe != nullptr) return CR_OK;
    Trace::ecrire(TR_CONTROLE, "%uème groupe (%u) ignoré", unsigned{zone_->lireOrdinalGroupe()}, unsigned{identifiant});
    *controleur_ = copie;
    if (zone_->finZone()) {
      const Groupe* manquant = nullptr;
      // The zone ended on a skipped group, so no later field will trigger the check for missing
      // groups made in rechercherChamp; it is made here.
      cr = controleur_->rechercherGroupe(0, manquant, true);
      if (cr != CR_OK) return cr;
    }
  }
}

Statut ControleurZone::rechercherChamp(const Champ*& champ) {
  TR_ASSERT_TEXTE(groupeCourant_ != nullptr, "groupe != __null");
  champ = nullptr;
  Statut cr = CR_OK;
  const std::uint16_t nombre = groupeCourant_->lireNbChamps();
  // Takes the described field that matches the one just read from the zone. In a group of 3 fields
  // the third call takes index 2, brings champSuivant_ to 3 and so closes the group below.
  if (champSuivant_ < nombre) champ = &groupeCourant_->lireChamp(champSuivant_++);
  if (champSuivant_ >= nombre) {
    // The group's last described field: nothing may follow it in the group.
    if (exhaustif_ && !zone_->finGroupe()) {
      Trace::erreur(TR_CONTROLE, "trop de champs dans le %uème groupe (%u) (%u champs attendus)",
                    unsigned{zone_->lireOrdinalGroupe()}, unsigned{groupeCourant_->lireIdentifiant()},
                    unsigned{nombre});
      cr = korva::position(korva::kPosNombreChamps, zone_->lireOrdinalGroupe());
    }
    // With no current group, the next read looks for a new one and starts again at its first
    // field.
    groupeCourant_ = nullptr;
    champSuivant_ = 0;
  }
  if (cr == CR_OK && groupeCourant_ == nullptr && zone_->finDonnees()) {
    // The input ends here: a required group that never came is reported.
    const Groupe* manquant = nullptr;
    // Made only when nothing has failed yet, so an earlier fault is not replaced. A group missing
    // here is returned along with the last field, which is then neither checked nor transformed.
    cr = controleur_->rechercherGroupe(0, manquant, true);
  }
  return cr;
}

Statut ControleurZone::positionnerGroupeSuivant(std::uint16_t& identifiant) {
  // Moves only when no group is open: calling it again before a field is read gives the same
  // identifier and does not advance the zone.
  if (groupeCourant_ == nullptr) {
    champSuivant_ = 0;
    const Statut cr = rechercherGroupe(groupeCourant_);
    if (cr != CR_OK) return cr;
  }
  // The walk answers a group or a fault; never leave without either.
  if (groupeCourant_ == nullptr) return korva::position(korva::kPosGroupe, zone_->lireOrdinalGroupe());
  identifiant = groupeCourant_->lireIdentifiant();
  return CR_OK;
}

Statut ControleurZone::lireChampSuivant(std::uint16_t& identifiant, std::uint16_t& rang, const byte*& donnees,
                                        std::size_t& taille, const Champ*& champ) {
  champ = nullptr;
  Statut cr = positionnerGroupeSuivant(identifiant);
  if (cr != CR_OK) return cr;
  const Groupe* groupe = groupeCourant_;
  // The zone advances before the description does, which keeps the two in step: the nth field read
  // is paired with the nth one described.
  cr = zone_->avancerChampSuivant(rang, donnees, taille);
  // The zone ran out while the group still expected fields, so the end status becomes a fault in
  // that group's number of fields.
  if (cr == CR_ZONE_FIN) {
    Trace::erreur(TR_CONTROLE,
                  "nombre de champs insuffisant dans le %uème groupe (%u) (%u champs attendus, %u champs trouvés)",
                  unsigned{zone_->lireOrdinalGroupe()}, unsigned{identifiant}, unsigned{groupe->lireNbChamps()},
                  unsigned{zone_->lireRangChamp()});
    return korva::position(korva::kPosNombreChamps, zone_->lireOrdinalGroupe());
  }
  if (cr != CR_OK) return cr;
  const std::uint32_t ordinalGroupe = zone_->lireOrdinalGroupe();
  cr = rechercherChamp(champ);
  if (cr == CR_OK && champ == nullptr) {
    // A group described without fields holds one.
    Trace::erreur(TR_CONTROLE, "trop de champs dans le %uème groupe (%u) (%u champs attendus)", unsigned{ordinalGroupe},
                  unsigned{identifiant}, 0u);
    cr = korva::position(korva::kPosNombreChamps, ordinalGroupe);
  }
  return cr;
}

Statut ControleurZone::extraireChamp(std::uint16_t& identifiant, std::uint16_t& rang, const byte*& donnees,
                                     std::size_t& taille) {
  Trace::debut(TR_CONTROLE, "ControleurZone::extraireChamp");
  const Champ* champ = nullptr;
  Statut cr = lireChampSuivant(identifiant, rang, donnees, taille, champ);
  if (cr == CR_OK) {
    cr = champ->controler(donnees, taille);
    // Only an invalid field is given a position; other statuses, such as a lack of memory, pass
    // through unchanged.
    if (cr == CR_CHAMP_INVALIDE) cr = korva::position(korva::kPosChamp, zone_->lireOrdinalChamp());
  }
  if (cr == CR_OK) {
    Trace::ecrire(TR_CONTROLE, "Groupe %u, champ %u (%u) (l=%u) = %s", unsigned{identifiant}, unsigned{rang},
                  unsigned{zone_->lireOrdinalChamp()}, unsigned(taille), Zone::dumpChamp(donnees, taille).c_str());
  }
  Trace::fin(TR_CONTROLE, "cr = 0x%04X", unsigned{cr});
  return cr;
}

Statut ControleurZone::extraireChamp(std::uint16_t& identifiant, std::uint16_t& rang, ValeurChamp& valeur) {
  Trace::debut(TR_CONTROLE, "ControleurZone::extraireChamp");
  // Cleared first, so a failure before the transformation leaves no value from an earlier field.
  valeur = std::monostate{};
  const Champ* champ = nullptr;
  const byte* donnees = nullptr;
  std::size_t taille = 0;
  Statut cr = lireChampSuivant(identifiant, rang, donnees, taille, champ);
  if (cr == CR_OK) {
    cr = champ->transformer(donnees, taille, valeur);
    if (cr == CR_CHAMP_INVALIDE) cr = korva::position(korva::kPosChamp, zone_->lireOrdinalChamp());
  }
  if (cr == CR_OK) {
    Trace::ecrire(TR_CONTROLE, "Groupe %u, champ %u (%u) :", unsigned{identifiant}, unsigned{rang},
                  unsigned{zone_->lireOrdinalChamp()});
    // A field that passed holds a value; a failed one is never dumped.
    if (const TypeSimple* simple = valeurSimple(valeur)) simple->dump(TR_CONTROLE);
  }
  Trace::fin(TR_CONTROLE, "cr = 0x%04X", unsigned{cr});
  return cr;
}

Statut ControleurZone::verifierFinDonnees() const {
  if (zone_->finDonnees()) return CR_OK;
  Trace::erreur(TR_CONTROLE, "trop de groupes dans la zone d'entree");
  // The fault lies on the group after the last one reached: with 4 groups read, position 5 is
  // reported.
  return korva::position(korva::kPosGroupe, 1u + zone_->lireOrdinalGroupe());
}

}  // namespace tarifref
