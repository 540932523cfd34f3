// What the reader services share: the session held across exchanges, the card
// part of the requests, the error report's context, and the output writer.
#include <string.h>

#include <cstring>

#include <commod.h>
#include <korva/ms.h>

#include "base_installee.h"
#include "billsvc.h"
#include "etat.h"
#include "lecteur.h"
#include "lecteurs.h"
#include "script_bridge.h"
#include "trace.h"

namespace nkl {
namespace {
constexpr uint16_t kSousModule = 2;
constexpr size_t kTailleCode = 12;
}  // namespace

uint16_t SessionLecteur::ouvrir(const char* application, const char* ressource) {
  const Etat& e = etat();
  if (e.usEtatTREMO != 0) return e.usEtatTREMO;
  // Only the pointer is kept, and echanger uses it again after an abort, so the caller's string
  // must outlive the exchanges.
  ressource_ = ressource;
  uint8_t unite = 0;
  uint16_t r = e.tremo.OuvrirSession(application, ressource, &session_, &unite);
  ouverte_ = r == 0;
  if (r == 0) {
    // If the exclusivity is refused, ouverte_ stays true and exclusive_ false: echanger then
    // refuses to run, and fermer still has the session to close.
    r = usLECPoseExclusivite(session_, kModeFacturation, nullptr, nullptr, handle_);
    exclusive_ = r == 0;
  }
  return r;
}

uint16_t SessionLecteur::fermer(uint16_t statut) {
  statut = usLECLibererSession(statut, session_, ouverte_, exclusive_, handle_);
  // Clearing both flags makes a later fermer, such as the destructor's, report nothing left to
  // release.
  ouverte_ = exclusive_ = false;
  return statut;
}

uint16_t SessionLecteur::echanger(std::span<const uint8_t> requete, std::span<uint8_t> reponse, uint32_t& recu,
                                  bool relancer) {
  recu = 0;
  if (!exclusive_ || requete.empty() || reponse.empty()) return NKL_ERR_INTERNE;
  const FonctionsTremo& t = etat().tremo;
  // The request may hold the cardholder code: its length alone is traced.
  tracer_ligne(kSousModule, 4, "pcMsgIn : %u octets", static_cast<unsigned>(requete.size()));
  uint32_t envoye = static_cast<uint32_t>(requete.size());
  // recu goes in as the buffer's capacity and comes back as the received length. Both lengths are
  // set again before the second exchange because the first may have changed them.
  recu = static_cast<uint32_t>(reponse.size());
  uint16_t r = t.Echange(session_, 0xFFFF, requete.data(), &envoye, reponse.data(), &recu);
  if (r == kAbandonLecteur && relancer) {
    static_cast<void>(usSPUpdateEtatConfigLecteur(ressource_, "1"));
    envoye = static_cast<uint32_t>(requete.size());
    recu = static_cast<uint32_t>(reponse.size());
    r = t.Echange(session_, 0xFFFF, requete.data(), &envoye, reponse.data(), &recu);
  }
  // A manager that claims more than the buffer holds is not believed.
  if (recu > reponse.size()) {
    // With a 512-byte buffer and a claim of 600, recu becomes 512, so callers can index by it. An
    // error already in r is kept.
    recu = static_cast<uint32_t>(reponse.size());
    if (r == 0) r = kReponseInvalide;
  }
  if (r == 0 && recu > 0)
    tracer_ligne(kSousModule, 4, "pcMsgOut : type %u, %u octets", static_cast<unsigned>(reponse[0]),
                 static_cast<unsigned>(recu));
  return r;
}

void vEffacerSecret(std::span<uint8_t> octets) {
  // explicit_bzero is used because the compiler may drop a plain memset on memory that is not read
  // again.
  if (!octets.empty()) explicit_bzero(octets.data(), octets.size());
}

[[nodiscard]] uint16_t usLECAjouterPartieCarte(uint16_t session, const char* ressourcePS, const char* codePorteur,
                                               std::span<uint8_t> requete, uint16_t& position) {
  uint8_t pad = 0;
  if (usGTGetPAD(ressourcePS, pad) != 0) return kRessourceInvalide;
  // The room for all four parts is checked before the first byte is written. The fixed-size span
  // below has no check of its own and relies on this one.
  if (static_cast<size_t>(position) + 2 + kTailleSegmentCtx + kTailleCode > requete.size()) return NKL_ERR_INTERNE;
  requete[position++] = pad;
  requete[position++] = 1;
  if (uint16_t r = usLECInsereCtxMsgIn(session, requete, position)) return r;
  std::span<uint8_t, kTailleCode> bloc(requete.data() + position, kTailleCode);
  if (uint16_t r = usLECCtrlEtMajCodePS(bloc, codePorteur)) {
    tracer_erreur(kSousModule, "Code porteur non numerique");
    return r;
  }
  position = static_cast<uint16_t>(position + kTailleCode);
  return 0;
}

[[nodiscard]] uint16_t usLECErreurAvecContexte(uint16_t session, std::span<const uint8_t> reponse) {
  // A short report carries no context: the reader's code is what counts.
  if (reponse.size() >= 2 + kTailleSegmentCtx) static_cast<void>(usLECEcritContexte(session, reponse, 2));
  return erreur_lecteur(reponse.size() >= 2 ? reponse[1] : 0);
}

[[nodiscard]] uint16_t usPublierSortieEnCours(unsigned char* bloc, uint32_t taille, uint32_t rempli, const char* nom,
                                              uint16_t& zone, void*& racine) {
  EnvironnementJS& js = environnement_js();
  racine = nullptr;
  uint16_t z = 0;
  uint16_t r = MC_usInitialiserZoneMemoireNonPlein(bloc, taille, rempli, &z, 1);
  // zone is set only once it exists, so a caller's "no zone" value survives a failure and tells it
  // there is nothing to release.
  if (r == 0) zone = z;
  if (r == 0 && rempli > 0) r = MC_usPositionnerFin(zone, 1);
  if (r == 0) r = MS_usInitialiserZoneMemoire(js.contexte, js.global, nom, zone, &racine);
  return r;
}

[[nodiscard]] uint16_t usControleTexte(const char* texte, size_t max) {
  if (!texte) return NKL_ERR_PARAMETRE;
  // Reading stops at max + 1 characters: with max 8, a text of 9 or more gives 9 and is refused
  // without looking for its end.
  const size_t n = strnlen(texte, max + 1);
  return n == 0 || n > max ? NKL_ERR_PARAMETRE : 0;
}

uint16_t EcritureSortie::ouvrir(uint16_t id) {
  const uint16_t r = usMANAddGroupeDataOut(id, sortie, fin, groupe, champ);
  // A failed opening also closes the previous group, so later fields are refused instead of
  // landing in it.
  groupeOuvert = r == 0;
  return r;
}

uint16_t EcritureSortie::ajouter(const unsigned char* octets, uint32_t lg, uint32_t complet, uint8_t genre) {
  static const unsigned char kVide[1] = {0};
  if (!groupeOuvert) return NKL_ERR_INTERNE;  // a field outside any group
  if (complet != 0 && lg > complet) return NKL_ERR_INTERNE;
  // An empty field is passed with kVide, so octets may be null when lg is 0.
  return usMANAddSegmentDansDataOut(lg ? octets : kVide, lg, complet, genre, false, sortie, groupe, champ, fin);
}

uint64_t EcritureSortie::taille() const {
  // With fin at offset 30 of block 2, after blocks of 1000 and 500 bytes, the total is 1530.
  uint64_t t = fin.szPosDansMatrice;
  for (uint16_t i = 0; i < fin.usIndiceMatrice && i < sortie.sNbZData; ++i) t += sortie.TTailleZone[i];
  return t;
}

}  // namespace nkl
