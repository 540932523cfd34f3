// Sample host step: an act looked up in the tariff referential that the
// previous step put in the host's working directory. The referential is
// loaded as the library's start-up loads it (the user's modifications
// replayed), then read under a read admission, the way each consult service
// reads it: the act's label, its activities, the unit price of a phase
// before and after the user's change of price, and since when it is changed.
// The host goes through the referential's classes until the VKD_ consult
// service is exported.
#include <cstdio>
#include <string>

#include "host.h"
#include "referent/LectureDonnees.h"
#include "referent/Referentiel.h"

namespace {

using namespace tarifref;

std::string jour(const Date& d) {
  char texte[16];
  std::snprintf(texte, sizeof texte, "%04u-%02u-%02u", unsigned{d.lireAnnee()}, unsigned{d.lireMois()},
                unsigned{d.lireJour()});
  return texte;
}

bool act_step(host::Context& ctx) {
  const std::string dir = (ctx.run_dir / "referentiel").string();
  Referentiel referentiel;
  const Statut chargement = referentiel.chargerReferentiel(dir.c_str(), dir.c_str(), "0113", "0121");
  if (chargement != CR_OK) {
    std::printf("  referential not loaded: 0x%04X\n", unsigned{chargement});
    return false;
  }
  LectureDonnees lecture(&referentiel);
  if (const Statut cr = lecture.verrouillerLecture(); cr != CR_OK) {
    std::printf("  read access refused: 0x%04X\n", unsigned{cr});
    return false;
  }
  const Code acte("AAFA001");
  Texte libelle;
  ListeCodes activites;
  Statut cr = lecture.rechercherLibelleCourt(acte, libelle);
  if (cr == CR_OK) cr = lecture.rechercherActivites(acte, activites);
  if (cr == CR_OK) {
    std::printf("  act %s \"%s\", activities:", acte.lireValeur(), libelle.lireValeur());
    for (std::uint16_t i = 0; i < activites.lireNombreElements(); ++i) std::printf(" %s", activites[i].lireValeur());
    std::printf("\n");
  }
  for (const Date& date : {Date(2006, 2, 28), Date(2006, 3, 1)}) {
    Montant prix;
    Date depuis;
    if (cr == CR_OK) cr = lecture.rechercherPrixUnitaire(acte, "1", "0", date, prix);
    if (cr == CR_OK) cr = lecture.rechercherDateModificationPrixUnitaire(acte, "1", "0", date, depuis);
    if (cr == CR_OK)
      std::printf("  unit price of activity 1, phase 0 on %s: %.2f%s%s\n", jour(date).c_str(), prix.lireValeur(),
                  depuis.estRenseigne() ? ", changed by the user from " : "",
                  depuis.estRenseigne() ? jour(depuis).c_str() : "");
  }
  lecture.libererAcces();
  if (cr != CR_OK) std::printf("  query failed: 0x%04X\n", unsigned{cr});
  return cr == CR_OK;
}

}  // namespace

host::Step act{51, "tariff referential: an act looked up", act_step};
