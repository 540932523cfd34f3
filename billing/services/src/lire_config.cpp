// The workstation's billing configuration in one output: a head written by
// the scripts from the product versions, every physical reader's
// configuration and state, then the installed-base components.
#include <commod.h>
#include <korva/ms.h>

#include <charconv>
#include <string>
#include <vector>

#include "base_installee.h"
#include "billsvc.h"
#include "cadre.h"
#include "catalogue.h"
#include "etat.h"
#include "lecteur.h"
#include "lecteurs.h"
#include "script_bridge.h"
#include "trace.h"
#include "zone_parametres.h"

namespace nkl {
namespace {

constexpr uint16_t kSousModule = 2;
constexpr uint8_t kFonctionConfig = 13;
constexpr uint16_t kPasDeReponse = 0x0400;

// The output block published to the scripts as "ZoneSortie" holding the
// bytes written so far; `rempli` follows what they append.
template <typename Appels>
[[nodiscard]] uint16_t avec_zone_sortie(const T_MatriceZData& sortie, uint32_t& rempli, Appels appels) {
  // The starting value marks a zone that was not created, so the release below is skipped when
  // publishing failed early.
  uint16_t zone = kAucuneZone;
  void* racine = nullptr;
  uint16_t r = usPublierSortieEnCours(sortie.TZData[0], sortie.TTailleZone[0], rempli, "ZoneSortie", zone, racine);
  if (r == 0) r = appels();
  // The length is read back only after appels succeeded. The zone and the script root are released
  // on failure too.
  if (r == 0) {
    uint8_t* buffer = nullptr;
    r = MC_pucLireBuffer(zone, &rempli, &buffer);
  }
  if (zone != kAucuneZone) MC_usLibererZoneMemoire(zone);
  vJSRetirerRacine(racine);
  return r;
}

// A script step's status: its result when it ran; a function that is not
// there leaves the status as it was, one that threw is an error.
[[nodiscard]] uint16_t appeler(const char* nom, std::span<const ArgumentJS> args) {
  int32_t resultat = 0;
  const uint16_t r = usJSAppeler(nom, args, resultat);
  if (r == kScriptNonExecute) {
    tracer(kSousModule, "Fonction %s absente des scripts", nom);
    return 0;
  }
  if (r != 0) return NKL_ERR_INTERNE;
  return usStatutScript(resultat);
}

[[nodiscard]] uint16_t usSCRIPT_LCEntete(const T_MatriceZData& sortie, uint32_t& rempli) {
  const VersionsPdT& v = etat().versions;
  return avec_zone_sortie(sortie, rempli, [&] {
    const ArgumentJS args[] = {ArgumentJS::Texte(v.champ(VersionsPdT::kTablesNkl)),
                               ArgumentJS::Texte(v.champ(VersionsPdT::kTremo)),
                               ArgumentJS::Texte(v.champ(VersionsPdT::kProtocole0))};
    return appeler("NKL_LCEntete", args);
  });
}

// triples packs each component as a number byte, a length byte and the value. The bytes 5, 3,
// "1.2" give the script "5", the component's name and "1.2", then i moves on by 5.
[[nodiscard]] uint16_t usSCRIPT_LCSuiviParc(const T_MatriceZData& sortie, uint32_t& rempli, std::string_view triples,
                                            uint16_t nombre) {
  tracer(kSousModule, "Déclaration de la zone de mémoire de sortie");
  return avec_zone_sortie(sortie, rempli, [&]() -> uint16_t {
    size_t i = 0;
    for (uint16_t k = 0; k < nombre; ++k) {
      // i never passes the end of triples, so these subtractions cannot wrap. Both checks come
      // before the bytes they cover are read.
      if (triples.size() - i < 2) return NKL_ERR_INTERNE;
      const auto composant = static_cast<uint8_t>(triples[i]);
      const auto lg = static_cast<uint8_t>(triples[i + 1]);
      if (triples.size() - i - 2 < lg) return NKL_ERR_INTERNE;
      char numero[4];
      const auto [fin, ec] = std::to_chars(numero, numero + sizeof numero, composant);
      std::string nom;
      if (uint16_t r = usGetNomComposant(composant, nom)) return r;
      const std::string_view valeur = triples.substr(i + 2, lg);
      // to_chars writes no terminating zero, so the text's length comes from fin. A byte has at
      // most 3 digits, which numero holds.
      const ArgumentJS args[] = {ArgumentJS::Texte({numero, static_cast<size_t>(fin - numero)}), ArgumentJS::Texte(nom),
                                 ArgumentJS::Texte(valeur)};
      if (uint16_t r = appeler("NKL_LCSuiviParc", args)) return r;
      i += 2u + lg;
    }
    return 0;
  });
}

[[nodiscard]] uint16_t usLECLireConfig(const T_MatriceZData& sortie) {
  std::string triples;
  uint16_t nombre = 0;
  // The components are fetched first because their number goes into the output's sizing. The
  // status is dropped, and the work goes on with what triples and nombre hold.
  static_cast<void>(usVOR_DonneComposants(triples, nombre));
  T_MatriceZData m = sortie;
  uint16_t r = usMEMCalculeEtAlloueZoneSortie(kFonctionConfig, nombre, m);
  if (r != 0) return r;
  uint32_t rempli = 0;
  r = usSCRIPT_LCEntete(m, rempli);
  // The head is already written when these states are tested. They skip the readers but not the
  // installed base at the end.
  if (r == 0 && etat().usEtatTREMO != 0) r = etat().usEtatTREMO;
  if (r == 0 && etat().bSerieEnCours) r = NKL_ERR_SERIE_EN_COURS;

  if (r == 0) {
    uint32_t tailleRequete = 0, tailleReponse = 0;
    static_cast<void>(usLECCalculerTailleMsgIn(kFonctionConfig, tailleRequete));
    tracer(kSousModule, "Allocation de l'espace pour le message vers le lecteur");
    // The size's status is ignored, so the request gets at least 4 bytes even if the computed size
    // stays 0. Both buffers are reused for each reader.
    std::vector<uint8_t> requete(std::max<uint32_t>(tailleRequete, 4), 0), reponse;
    std::string nom;
    uint16_t rn = usGTGetNomRessPAD(kPremier, nom);
    // Without a first reader, no answer buffer is sized, the loop does not run and r stays 0.
    if (rn == 0) {
      if (usLECCalculerTailleMsgOut(kFonctionConfig, tailleReponse) != 0 || tailleReponse == 0) r = NKL_ERR_INTERNE;
      reponse.assign(tailleReponse, 0);
    }
    bool avertissement = false;
    uint16_t lecteurs = 0;
    // The readers' part starts right after the head, at offset rempli of block 0.
    T_PositionMatrice fin{rempli, 0};
    for (; r == 0 && rn == 0; rn = usGTGetNomRessPAD(kSuivant, nom)) {
      r = usLECLireConfigLecteur(m, nom.c_str(), requete, reponse, fin, lecteurs);
      // A reader that does not answer is only remembered, so the next ones are still read. Another
      // error ends the loop.
      if (r == kPasDeReponse) {
        avertissement = true;
        r = 0;
      }
      // The readers read so far stay; a failing one leaves nothing.
      if (r == 0) rempli = fin.szPosDansMatrice;
    }
    // The warning becomes the status only when no real error came up.
    if (r == 0 && avertissement) r = kPasDeReponse;
  }

  // The installed base, whatever happened before.
  uint32_t remplissage = rempli;
  const uint16_t rs = usSCRIPT_LCSuiviParc(m, remplissage, triples, nombre);
  m.TTailleZone[0] = rs == 0 ? remplissage : rempli;
  // A failure on the installed base takes precedence over the status of the earlier steps.
  return rs != 0 ? rs : r;
}

}  // namespace
}  // namespace nkl

// The service's work is passed as a lambda that runs on the output held by the call
// usExecuterService prepares. An exception that reaches this point, such as a failed allocation,
// becomes a status and does not cross into the host.
uint16_t NKL_LireConfig(void** pZDataOut, uint32_t* pszTailleDataOut) {
  try {
    nkl::ArgumentsService a;
    a.pZDataOut = pZDataOut;
    a.pszTailleDataOut = pszTailleDataOut;
    return nkl::usExecuterService(nkl::Service::LireConfig, a,
                                  [&](nkl::AppelService& c) { return nkl::usLECLireConfig(c.sortie); });
  } catch (...) {
    return NKL_ERR_INTERNE;
  }
}
