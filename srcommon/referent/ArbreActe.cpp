/*
 * Builds, reads, writes, dumps and searches the levels of the act tree. Reading and writing hand
 * the object to the disposition functions, and dumping passes a disposition::Dump to its decrire,
 * so field order and checks stay out of this code. The searches share two templates:
 * chercherParCode picks an activity or a phase by code, and historiqueEnVigueur picks a dated
 * history at the level it is called on. Both rely on the order of the groups and never sort them.
 * What is found comes back as a pointer into the tree, and the out parameter is written only on
 * success.
 */
#include "ArbreActe.h"

#include "../basics/Trace.h"
#include "Ecrivain.h"
#include "Lecteur.h"

namespace tarifref {

namespace {

// The first history of a newest-first chain whose effect date is not after
// the reference date.
template <class H>
[[nodiscard]] Statut historiqueEnVigueur(Groupe<H>& historiques, H** historique, const Date& reference) {
  // Stopping at the first match is right only because the chain is newest first: with effect dates
  // in 2020, 2015 and 2010, a reference in 2017 skips 2020 and returns 2015. Oldest first, the
  // same loop would return 2010.
  for (H& h : historiques.elements) {
    if (h.dateEffet <= reference) {
      *historique = &h;
      return CR_OK;
    }
  }
  // Reached for an empty chain or a reference earlier than the oldest effect date. *historique
  // keeps its former value, so the caller must test the status before using it.
  Trace::ecrire(TR_CONSULTATION, "ERREUR : pas d'historique trouve a la date de reference");
  return CR_AUCUN_HISTORIQUE;
}

// Binary search over levels sorted by their one-character code, compared as
// signed characters; the search ends when the middle reaches 0.
template <class N>
N* chercherParCode(Groupe<N>& niveaux, char code) {
  // An empty group leaves first, since size() - 1 would wrap to the largest size_t.
  if (niveaux.size() == 0) return nullptr;
  std::size_t bas = 0;
  std::size_t haut = niveaux.size() - 1;
  while (bas <= haut) {
    const std::size_t milieu = (bas + haut) / 2;
    // Both sides are cast so that the order does not depend on the platform's plain char: a byte
    // 0xE9 compares as -23, ahead of 'A' (65). The group must be sorted by the same rule.
    const signed char cle = static_cast<signed char>(code);
    const signed char valeur = static_cast<signed char>(niveaux[milieu].code);
    if (cle == valeur) return &niveaux[milieu];
    if (cle < valeur) {
      // haut is unsigned, so milieu - 1 would wrap at 0. Searching '0' among '1', '2', '3', '4'
      // tries index 1, sets haut to 0, tries index 0 and stops here.
      if (milieu == 0) break;
      haut = milieu - 1;
    } else {
      bas = milieu + 1;
    }
  }
  return nullptr;
}

template <class R>
void dumper(const R& enregistrement, unsigned short module) {
  disposition::Dump lignes(module);
  // The const reference makes L a const type, so the decrire used for reading also serves here
  // without being able to alter the record.
  R::decrire(enregistrement, lignes);
}

}  // namespace

// ---- constructors from counts

NiveauPhase::NiveauPhase(unsigned short nombreDents) { dentsIncompatibles.elements.resize(nombreDents); }

HistoriqueNiveauActivite::HistoriqueNiveauActivite(unsigned short nombreModificateurs, unsigned short nombreClasses,
                                                   unsigned short nombreAssociations) {
  // The three counts share one type, so swapped arguments compile silently: (2, 1, 0) means two
  // modifiers, one class and no association.
  modificateurs.elements.resize(nombreModificateurs);
  classesSpecialite.elements.resize(nombreClasses);
  associations.elements.resize(nombreAssociations);
}

NiveauActivite::NiveauActivite(unsigned short nombrePhases, unsigned short nombreAgrements, unsigned short nombreRMO) {
  // New phases carry the code ' ', so their codes must be filled in ascending order before
  // chercherNiveauPhase can find them. extensionsDocumentaires and historiques have no count here
  // and start empty.
  phases.elements.resize(nombrePhases);
  agrementsRadio.elements.resize(nombreAgrements);
  rmo.elements.resize(nombreRMO);
}

HistoriqueNiveauActe::HistoriqueNiveauActe(unsigned short nombreExonerations, unsigned short nombreProcedures,
                                           unsigned short nombreIncompatibilites) {
  exonerations.elements.resize(nombreExonerations);
  procedures.elements.resize(nombreProcedures);
  incompatibilites.elements.resize(nombreIncompatibilites);
}

NiveauActe::NiveauActe(unsigned short nombreActivites, unsigned short nombreNatures) {
  activites.elements.resize(nombreActivites);
  naturesAssurance.elements.resize(nombreNatures);
}

// ---- reading and writing

Statut HistoriqueNiveauPhase::lireHistorique(Lecteur* lecteur) {
  return disposition::lireEnregistrement(*this, *lecteur);
}
Statut HistoriqueNiveauPhase::ecrireHistorique(Ecrivain* ecrivain) const {
  return disposition::ecrireEnregistrement(*this, *ecrivain);
}
Statut NiveauPhase::lireNiveauPhase(Lecteur* lecteur) { return disposition::lireEnregistrement(*this, *lecteur); }
Statut NiveauPhase::ecrireNiveauPhase(Ecrivain* ecrivain) const {
  return disposition::ecrireEnregistrement(*this, *ecrivain);
}
Statut HistoriqueNiveauActivite::lireHistorique(Lecteur* lecteur) {
  return disposition::lireEnregistrement(*this, *lecteur);
}
Statut HistoriqueNiveauActivite::ecrireHistorique(Ecrivain* ecrivain) const {
  return disposition::ecrireEnregistrement(*this, *ecrivain);
}
Statut NiveauActivite::lireNiveauActivite(Lecteur* lecteur) { return disposition::lireEnregistrement(*this, *lecteur); }
Statut NiveauActivite::ecrireNiveauActivite(Ecrivain* ecrivain) const {
  return disposition::ecrireEnregistrement(*this, *ecrivain);
}
Statut HistoriqueNiveauActe::lireHistorique(Lecteur* lecteur) {
  return disposition::lireEnregistrement(*this, *lecteur);
}
Statut HistoriqueNiveauActe::ecrireHistorique(Ecrivain* ecrivain) const {
  return disposition::ecrireEnregistrement(*this, *ecrivain);
}
Statut NiveauActe::lireNiveauActe(Lecteur* lecteur) { return disposition::lireEnregistrement(*this, *lecteur); }
Statut NiveauActe::ecrireNiveauActe(Ecrivain* ecrivain) const {
  return disposition::ecrireEnregistrement(*this, *ecrivain);
}

// ---- lookups

Statut NiveauActe::chercherActivite(char code, NiveauActivite** activite) {
  Trace::debut(TR_CONSULTATION, "NiveauActe::chercherActivite : code activite = %c", code);
  Statut cr = CR_OK;
  // A null result covers both an empty group and an unknown code; *activite is then left as it
  // was.
  if (NiveauActivite* trouvee = chercherParCode(activites, code)) {
    *activite = trouvee;
  } else {
    Trace::ecrire(TR_CONSULTATION, "ERREUR : code activite non trouve dans la liste des activites");
    cr = CR_CLE_ABSENTE;
  }
  // Both outcomes meet here, so the closing trace always carries the status; unsigned{cr} gives
  // %04X the unsigned int it expects.
  Trace::fin(TR_CONSULTATION, "Code retour NiveauActe::chercherActivite : 0x%04X", unsigned{cr});
  return cr;
}

Statut NiveauActivite::chercherNiveauPhase(char code, NiveauPhase** phase) {
  Trace::debut(TR_CONSULTATION, "NiveauActivite::chercherNiveauPhase : code phase = %c", code);
  Statut cr = CR_OK;
  if (NiveauPhase* trouvee = chercherParCode(phases, code)) {
    *phase = trouvee;
  } else {
    Trace::ecrire(TR_CONSULTATION, "ERREUR : code phase non trouve dans la liste des phases");
    cr = CR_CLE_ABSENTE;
  }
  Trace::fin(TR_CONSULTATION, "Code retour NiveauActivite::chercherNiveauPhase : 0x%04X", unsigned{cr});
  return cr;
}

Statut NiveauActe::chercherHistorique(HistoriqueNiveauActe** historique, const Date& reference) {
  return historiqueEnVigueur(historiques, historique, reference);
}
Statut NiveauActivite::chercherHistorique(HistoriqueNiveauActivite** historique, const Date& reference) {
  return historiqueEnVigueur(historiques, historique, reference);
}
Statut NiveauPhase::chercherHistorique(HistoriqueNiveauPhase** historique, const Date& reference) {
  return historiqueEnVigueur(historiques, historique, reference);
}

// ---- dumps

void HistoriqueNiveauPhase::dump(unsigned short module) const { dumper(*this, module); }
void NiveauPhase::dump(unsigned short module) const { dumper(*this, module); }
void HistoriqueNiveauActivite::dump(unsigned short module) const { dumper(*this, module); }
void NiveauActivite::dump(unsigned short module) const { dumper(*this, module); }
void HistoriqueNiveauActe::dump(unsigned short module) const { dumper(*this, module); }
void NiveauActe::dump(unsigned short module) const { dumper(*this, module); }

}  // namespace tarifref
