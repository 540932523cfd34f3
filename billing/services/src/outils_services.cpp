// What the lot, file and portable-reader transfer services share.
#include "outils_services.h"

#include <openssl/evp.h>

#include <charconv>
#include <cstring>

#include <commod.h>
#include <korva/ms.h>
#include <korva/position.h>

#include "billsvc.h"
#include "script_bridge.h"
#include "zone_parametres.h"

namespace nkl {

// Wraps the zone engine and the script engine for the services, and trims or frees their output
// blocks. ParcoursGroupe steps through one group's occurrences, so a successful suivant must come
// before champ. ZonePubliee ties a zone slot to a script root and releases both together, and each
// publication first drops the previous one. Script calls pass through usAppelerScript, and its two
// variants differ only in how they judge a function that could not run.
uint16_t ParcoursGroupe::suivant() {
  for (;;) {
    uint16_t id = 0;
    const uint16_t r = usMANAvanceDebutGroupeSuivant(zone_, debut_, groupe_, id);
    debut_ = false;
    // Status 1 is the engine's "no further group"; it becomes the mandatory-group code of the
    // wanted identifier. Groups with another identifier are stepped over by the loop.
    if (r == 1) return korva::position(korva::kPosGroupeObligatoire, id_);
    if (r != 0) return r;
    if (id == id_) return 0;
  }
}

uint16_t ParcoursGroupe::champ(uint16_t rang, T_PositionMatrice& pos, uint32_t& lg) const {
  // Before the first suivant there is no current occurrence, so the group is reported as absent
  // and groupe_ is not read.
  if (debut_) return korva::position(korva::kPosGroupeObligatoire, id_);
  return usMANGetAdresseChampGroupeCourant(rang, zone_, groupe_, pos, lg);
}

// cree_ stays false here, so the release gives back the slot but leaves the buffer to its owner,
// who must keep it alive as long as the zone.
uint16_t ZonePubliee::publier(void* buffer, uint32_t taille, bool structuree, const char* nom) {
  liberer();
  return usScriptInitialiserZoneMemoire(buffer, taille, structuree, nom, zone_, racine_);
}

uint16_t ZonePubliee::creer(uint32_t taille, bool structuree, const char* nom) {
  liberer();
  uint16_t z = kAucuneZone;
  uint16_t r = MC_usCreerZoneMemoire(taille, structuree ? 1 : 0, &z);
  // The slot is recorded before the publication is tried. If the publication fails, liberer still
  // finds the zone and frees its buffer.
  if (r == 0) {
    zone_ = z;
    cree_ = true;
  }
  EnvironnementJS& js = environnement_js();
  if (r == 0) r = MS_usInitialiserZoneMemoire(js.contexte, js.global, nom, zone_, &racine_);
  return r;
}

// With rempli above 0 the position moves to the end, so that scripts append after the existing
// bytes; with 0 the zone is left at its initial position. The block remains the caller's.
uint16_t ZonePubliee::publierSortie(unsigned char* bloc, uint32_t taille, uint32_t rempli, const char* nom) {
  liberer();
  uint16_t z = kAucuneZone;
  uint16_t r = MC_usInitialiserZoneMemoireNonPlein(bloc, taille, rempli, &z, 1);
  if (r == 0) zone_ = z;
  if (r == 0 && rempli > 0) r = MC_usPositionnerFin(zone_, 1);
  EnvironnementJS& js = environnement_js();
  if (r == 0) r = MS_usInitialiserZoneMemoire(js.contexte, js.global, nom, zone_, &racine_);
  return r;
}

uint16_t ZonePubliee::liberer() {
  uint16_t r = 0;
  uint8_t* buffer = nullptr;
  uint32_t lg = 0;
  // The buffer's address has to be asked for while the slot still exists. If it cannot be read,
  // the pointer is put back to null and neither the wipe nor the free takes place.
  if (zone_ != kAucuneZone && cree_ && MC_pucLireBuffer(zone_, &lg, &buffer) != 0) buffer = nullptr;
  if (zone_ != kAucuneZone) r = MC_usLibererZoneMemoire(zone_);
  if (buffer) {
    explicit_bzero(buffer, lg);
    MC_Liberer(buffer);
  }
  // Resetting the members makes a second call harmless: with no zone the status stays 0, which the
  // destructor relies on after an explicit release.
  zone_ = kAucuneZone;
  cree_ = false;
  vJSRetirerRacine(racine_);
  return r;
}

uint16_t ZonePubliee::donnees(uint8_t*& octets, uint32_t& lg) const {
  octets = nullptr;
  lg = 0;
  if (zone_ == kAucuneZone) return NKL_ERR_INTERNE;
  return MC_pucLireBuffer(zone_, &lg, &octets);
}

[[nodiscard]] uint16_t usAppelerScript(const char* nom, std::span<const ArgumentJS> arguments,
                                       std::span<SortieScript> sorties, bool& execute) {
  EnvironnementJS& js = environnement_js();
  execute = false;
  // The outputs are emptied before the call, so after a failure the ones not read hold 0 or an
  // empty text and not values of an earlier call.
  for (SortieScript& s : sorties) {
    s.entier = 0;
    s.chaine.clear();
  }
  void* racine = nullptr;
  uint16_t r = MS_usCreerParametresSortie(js.contexte, js.global, "ParametresSortie", &racine);
  if (r == 0) {
    int32_t resultat = 0;
    r = usJSAppeler(nom, arguments, resultat);
    if (r == 0) {
      execute = true;
      r = usStatutScript(resultat);
    }
    for (size_t i = 0; r == 0 && i < sorties.size(); ++i) {
      const auto index = static_cast<uint16_t>(i);
      r = sorties[i].texte ? usJSLireParametreTexte(racine, index, sorties[i].chaine)
                           : MS_usLireParametreSortie(js.contexte, racine, index, &sorties[i].entier);
      // Only optional numbers are forgiven: one left unset with a default of 7 becomes 7 and the
      // reading goes on. A missing text or required number ends the loop with its status.
      if (r != 0 && !sorties[i].texte && sorties[i].facultative) {
        sorties[i].entier = sorties[i].defaut;
        r = 0;
      }
    }
  }
  vJSRetirerRacine(racine);
  return r;
}

[[nodiscard]] uint16_t usAppelerScriptRequis(const char* nom, std::span<const ArgumentJS> arguments,
                                             std::span<SortieScript> sorties) {
  bool execute = false;
  const uint16_t r = usAppelerScript(nom, arguments, sorties, execute);
  // A script that ran may itself return the number kScriptNonExecute as its status; execute tells
  // the two cases apart, and such a status passes unchanged.
  return !execute && r == kScriptNonExecute ? kScriptErreur : r;
}

[[nodiscard]] uint16_t usAppelerScriptFacultatif(const char* nom, std::span<const ArgumentJS> arguments,
                                                 std::span<SortieScript> sorties) {
  bool execute = false;
  const uint16_t r = usAppelerScript(nom, arguments, sorties, execute);
  return !execute && r == kScriptNonExecute ? 0 : r;
}

void vCouperSortie(T_MatriceZData& sortie, const T_PositionMatrice& fin) {
  // With 4 blocks, an end in block 1 at position 120 frees blocks 2 and 3, sets size 1 to 120 and
  // leaves 2 blocks. At position 0 block 1 goes too and 1 block is left. An end beyond the last
  // block changes nothing.
  const int16_t dernier = static_cast<int16_t>(std::min<int32_t>(fin.usIndiceMatrice, sortie.sNbZData));
  for (int16_t i = static_cast<int16_t>(dernier + 1); i < sortie.sNbZData; ++i) {
    vMEMLibererBloc(sortie.TZData[i]);
    sortie.TZData[i] = nullptr;
    sortie.TTailleZone[i] = 0;
  }
  if (dernier >= sortie.sNbZData) return;
  if (fin.szPosDansMatrice == 0) {
    vMEMLibererBloc(sortie.TZData[dernier]);
    sortie.TZData[dernier] = nullptr;
    sortie.TTailleZone[dernier] = 0;
    sortie.sNbZData = dernier;
  } else {
    sortie.TTailleZone[dernier] = fin.szPosDansMatrice;
    sortie.sNbZData = static_cast<int16_t>(dernier + 1);
  }
}

void vLibererSortie(T_MatriceZData& sortie) {
  for (int16_t i = 0; i < sortie.sNbZData; ++i) {
    vMEMLibererBloc(sortie.TZData[i]);
    // Null pointers and a count of 0 make a repeated release do nothing.
    sortie.TZData[i] = nullptr;
    sortie.TTailleZone[i] = 0;
  }
  sortie.sNbZData = 0;
}

bool bDecimal(uint64_t valeur, size_t largeur, std::string& texte) {
  char chiffres[24];
  const auto [fin, ec] = std::to_chars(chiffres, chiffres + sizeof chiffres, valeur);
  const size_t n = static_cast<size_t>(fin - chiffres);
  // Returns before texte is touched. 42 in a width of 5 gives "00042", while 123456 is refused; 0
  // counts as one digit, so a width of 0 is refused for every value.
  if (ec != std::errc() || n > largeur) return false;
  texte.assign(largeur - n, '0');
  texte.append(chiffres, n);
  return true;
}

}  // namespace nkl
