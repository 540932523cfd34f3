// Invoice securing: an invoice the host built earlier without securing,
// certified through the reader and handed back inside a lot report.
#include <commod.h>
#include <korva/ms.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "acces_tables.h"
#include "base_installee.h"
#include "billsvc.h"
#include "cadre.h"
#include "certification.h"
#include "etat.h"
#include "lecteur.h"
#include "masquage.h"
#include "memoire.h"
#include "remplissage_b2.h"
#include "script_bridge.h"
#include "trace.h"
#include "zone_parametres.h"

namespace nkl {
namespace {

// Secures one invoice held in a larger input. A control script reads the caller's text and gives
// the invoice's kind and place; those bytes are cut into a private copy, passed to the scripts,
// certified through the reader and republished for the scripts that build the lot report.
// Publications carries the zones and script roots from step to step and releases them when the
// call ends. The steps must keep this order, since the report scripts run on what the earlier ones
// published. The output is set only after the last step has succeeded.
constexpr uint16_t kSousModule = 0;
constexpr uint16_t kFactureIllisible = 0xFB04;
// Inclusive limit, terminator not counted: 19 characters pass, 20 are refused.
constexpr size_t kTexteControleMax = 19;
// Marks a zone that was never created, so that the destructor of Publications does not release it.
constexpr uint16_t kAucuneZone = 0xFFFF;
constexpr uint16_t kGroupeLot = 150;

// What the control script says of the input.
struct Controle {
  int32_t genre = 0;   // 1 FSE, 0 DRE
  int32_t offset = 0;  // of the invoice in the input
  int32_t apres = 0;   // input bytes after it
};

// Runs the control script, then reads its six output parameters by index. Index 0 gives the kind,
// 2 the offset and 3 the bytes after the invoice; 1, 4 and 5 are read but not kept, though a
// failure on one of them still fails the control.
[[nodiscard]] uint16_t usSECURControle(void* racineParametres, const char* texte, Controle& c) {
  int32_t resultat = 0;
  const ArgumentJS args[] = {ArgumentJS::Texte(texte)};
  uint16_t r = usJSAppeler("NKL_SEC_ControleSecurisation", args, resultat);
  if (r == kScriptNonExecute) r = NKL_ERR_INTERNE;
  if (r == 0) r = usStatutScript(resultat);
  int32_t s[6] = {};
  std::string inutilise;
  void* contexte = environnement_js().contexte;
  // Index 4 is a text and needs the text reader; the others are integers. The first failure stops
  // the loop and leaves the remaining values at 0.
  for (uint16_t i = 0; r == 0 && i < 6; ++i)
    r = i == 4 ? usJSLireParametreTexte(racineParametres, i, inutilise)
               : MS_usLireParametreSortie(contexte, racineParametres, i, &s[i]);
  // Filled on failure too, where zeros would pass for a DRE at offset 0: callers must test the
  // return code before using it.
  c = {s[0], s[2], s[3]};
  return r;
}

// The zones and roots of the reader part, released on every path.
struct Publications {
  struct Une {
    uint16_t zone = kAucuneZone;
    void* racine = nullptr;
  };
  Une remplacant, article, facture;
  // The lot report the scripts make: until handed to the host, it goes
  // wiped (it may hold the invoice unmasked) with its zone.
  ZoneCreeeParScript rapport;
  void* parametres = nullptr;
  // This body runs before the members are destroyed, so the report zone goes after the three
  // published zones and the roots.
  ~Publications() {
    for (Une* u : {&remplacant, &article, &facture}) {
      if (u->zone != kAucuneZone) MC_usLibererZoneMemoire(u->zone);
      vJSRetirerRacine(u->racine);
    }
    vJSRetirerRacine(parametres);
  }
};

// The zone number and root are written straight into the entry of Publications, which then owns
// their release.
[[nodiscard]] uint16_t publier_brut(std::span<uint8_t> octets, const char* nom, Publications::Une& u) {
  return usScriptInitialiserZoneMemoire(octets.data(), static_cast<uint32_t>(octets.size()), false, nom, u.zone,
                                        u.racine);
}

// The configuration article goes to the scripts only.
[[nodiscard]] uint16_t publier_article(const char* ressourcePS, std::string& article, Publications& pub) {
  std::string triples;
  const uint16_t ra = usSPDonneArticleConfiguration(ressourcePS, true, triples);
  // Both 0 and 1 count as having brought an article; after another code the decoding is skipped.
  if (ra == 0 || ra == 1) static_cast<void>(usVOR_DonneArticleConfiguration(triples, article));
  if (article.empty()) return 0;
  return publier_brut(std::span<uint8_t>(reinterpret_cast<uint8_t*>(article.data()), article.size()), "ZoneArticle",
                      pub.article);
}

// The invoice: whole records between the offset and the bytes after it.
[[nodiscard]] uint16_t extraire_facture(const Controle& ctl, const AppelService& appel, std::vector<uint8_t>& copie) {
  const uint64_t taille = appel.entree.TTailleZone[0];
  // The sum is made in 64 bits so that two large positive values cannot wrap. At least one byte
  // must remain: with 1000 input bytes, offset 100 and 260 bytes after, 640 are left; offset 740
  // with the same 260 is refused.
  if (ctl.offset < 0 || ctl.apres < 0 || static_cast<uint64_t>(ctl.offset) + static_cast<uint64_t>(ctl.apres) >= taille)
    return kFactureIllisible;
  const uint64_t lg = taille - static_cast<uint64_t>(ctl.offset) - static_cast<uint64_t>(ctl.apres);
  // The upper bound keeps the length within 16 bits, and the lower one guarantees that the last 32
  // bytes read in certifier exist.
  if (lg > 0xFFFF || lg < 160 || lg % kTailleB2 != 0) {
    tracer_erreur(kSousModule, "Longueur de facture %lu refusee", static_cast<unsigned long>(lg));
    return kFactureIllisible;
  }
  copie.assign(appel.entree.TZData[0] + ctl.offset, appel.entree.TZData[0] + ctl.offset + lg);
  return 0;
}

// What the scripts settle of a replacing invoice.
struct Remplacant {
  std::string texte;
  int32_t entier = 0;
};

// A replacing invoice, settled by the scripts on the copy.
[[nodiscard]] uint16_t regler_remplacant(std::vector<uint8_t>& copie, uint8_t genre, Publications& pub,
                                         Remplacant& remplacant) {
  if (uint16_t r = publier_brut(copie, "ZoneFactureRemplacant", pub.remplacant)) return r;
  const ArgumentJS args[] = {ArgumentJS::Entier(3), ArgumentJS::Entier(genre), ArgumentJS::Entier(genre)};
  std::string sorties[2];
  bool execute = false;
  uint16_t r = usJSAppelerAvecSortiesTexte("NKL_FACRemplacant", args, sorties, execute);
  // The code is translated only when the script did not run; the same value coming from a script
  // that did run is passed on unchanged.
  if (!execute && r == kScriptNonExecute) r = NKL_ERR_INTERNE;
  if (r) return r;
  // At most nine characters are kept, and a shorter or empty text is taken whole.
  remplacant.texte = sorties[0].substr(0, 9);
  // Text that does not start with a number gives 0.
  remplacant.entier = static_cast<int32_t>(std::strtol(sorties[1].c_str(), nullptr, 10));
  return 0;
}

// The copy certified by the reader (masked first for a FSE) and published.
[[nodiscard]] uint16_t certifier(const char* ressourcePS, const char* codePorteur, uint8_t numLogSitu, bool fse,
                                 std::vector<uint8_t>& copie, Publications& pub) {
  // Masking changes the copy itself, so it must come before the request is filled: the digest and
  // the invoice sent are then both those of the masked bytes.
  if (fse)
    if (uint16_t rm = usMasquageFactures('4', 1, copie, 1, 1, 2)) return rm;
  RequeteCertification q;
  q.ressourcePS = ressourcePS;
  q.codePorteur = codePorteur;
  q.numLogSitu = numLogSitu;
  q.mode = '/';
  q.facture = copie;
  q.genre = fse ? '1' : '2';
  q.condensat = condensat_facture(copie);
  // Takes the first four of the last 32 bytes: for a 640-byte invoice, offsets 608 to 611.
  std::copy_n(copie.end() - 32, 4, q.valeur.begin());
  q.chiffree = true;
  uint32_t tailleRequete = 0;
  uint16_t tailleReponse = 0;
  static_cast<void>(usLECCalculerTailleMsgIn(kFonctionSecurisation, tailleRequete));
  static_cast<void>(usGTGetTailleMsg(kFonctionReponseSecurisation, tailleReponse));
  std::vector<uint8_t> reponse;
  // Declared after the vector, so it is destroyed first and wipes the answer while its storage
  // still exists.
  const EffacesEnSortant effacerReponse(reponse);
  uint8_t type = 0;
  uint16_t r = usLECEchangeCertification(
      "NKL_SecurFacture", ressourcePS, kFonctionReponseSecurisation, tailleRequete, tailleReponse, true,
      [&](uint16_t session, std::span<uint8_t> requete, uint16_t& lgRequete) {
        // The session number is known only once the exchange calls back, so the request is
        // completed and built here. The call also sets `type`, which the certificate update below
        // needs.
        q.session = session;
        return usLECMEFMsgFSE(q, requete, lgRequete, type);
      },
      reponse);
  if (r == 0) r = usSECURMajCertif(kFonctionSecurisation, q.genre, type, copie, reponse);
  if (r == 0) r = publier_brut(copie, "ZoneFacture", pub.facture);
  return r;
}

// The lot report, made by the scripts in "ZoneSortie"; its size in
// `tailleSortie`. The zone is taken back as soon as the script has run.
[[nodiscard]] uint16_t creer_rapport(uint64_t lg, size_t lgArticle, uint8_t genre, bool fse,
                                     const Remplacant& remplacant, Publications& pub, int32_t& tailleSortie) {
  EnvironnementJS& e = environnement_js();
  // The parameters object and the zone must both exist before the script runs, as it is to write
  // into them.
  uint16_t r = MS_usCreerParametresSortie(e.contexte, e.global, "ParametresSortie", &pub.parametres);
  if (r == 0) r = pub.rapport.preparer("ZoneSortie");
  if (r) {
    std::printf("Erreur creation de la zone memoire ZoneSortie, cr = %d\n", r);
    return r;
  }
  const ArgumentJS argsCRL[] = {ArgumentJS::Entier(static_cast<int32_t>(lg)),
                                ArgumentJS::Entier(static_cast<int32_t>(lgArticle))};
  int32_t sorties[1] = {0};
  bool execute = false;
  r = usJSAppelerAvecSorties("NKL_SECCreerCRL", argsCRL, sorties, execute);
  if (!execute && r == kScriptNonExecute) r = NKL_ERR_INTERNE;
  // Done even when the script failed, so that the zone is always taken back; the script's own
  // error takes precedence over this one.
  const uint16_t rz = pub.rapport.reprendre();
  tailleSortie = sorties[0];
  vJSRetirerRacine(pub.parametres);
  if (r == 0) r = rz;
  const uint16_t zone = pub.rapport.zone();
  const ArgumentJS argsCertif[] = {ArgumentJS::Entier(0),
                                   ArgumentJS::Entier(genre),
                                   ArgumentJS::Entier(genre),
                                   ArgumentJS::Entier(1),
                                   ArgumentJS::Texte(" "),
                                   ArgumentJS::Texte(remplacant.texte),
                                   ArgumentJS::Entier(remplacant.entier),
                                   ArgumentJS::Entier(1)};
  if (r == 0) {
    int32_t resultat = 0;
    r = usJSAppeler("NKL_FACMajFactCertif", argsCertif, resultat);
    if (r == kScriptNonExecute) r = NKL_ERR_INTERNE;
    if (r == 0) r = usStatutScript(resultat);
  }
  uint32_t donnees = 0;
  if (r == 0) r = MC_pucLireBuffer(zone, &donnees, nullptr);
  // The size announced by the script is checked against the zone's real data: for 2048 bytes, 1 to
  // 2048 is accepted, 0 or 2049 refused.
  if (r == 0 && (tailleSortie <= 0 || static_cast<uint32_t>(tailleSortie) > donnees)) r = NKL_ERR_INTERNE;
  if (r == 0 && fse) {
    // The invoice in the report is unmasked in place.
    uint8_t* champ = nullptr;
    uint32_t lgChamp = 0;
    r = MC_usRechercherChamp(zone, kGroupeLot, 1, 2, 1, &champ, &lgChamp);
    if (r == 0 && lgChamp < lg) r = NKL_ERR_INTERNE;
    // Same call as the masking in certifier, with 2 instead of 1 as fourth argument. Only the
    // invoice's own length is treated, even if the field is longer, hence the check just above.
    if (r == 0) r = usMasquageFactures('4', 1, std::span<uint8_t>(champ, lg), 2, 1, 2);
  }
  return r;
}

[[nodiscard]] uint16_t usLECSecuriserFact(const char* ressourcePS, const char* ressourceLecteur,
                                          const char* codePorteur, uint8_t numLogSitu, const Controle& ctl,
                                          AppelService& appel) {
  tracer(kSousModule, "cNologSituation = %u", static_cast<unsigned>(numLogSitu));
  // A reader layer already in error ends the call with its own code, before any zone is created.
  if (etat().usEtatTREMO != 0) return etat().usEtatTREMO;
  if (uint16_t r = usLECControleTremoEtParametres(ressourcePS, ressourceLecteur, "NKL_SecurFacture", codePorteur))
    return r;
  const bool fse = ctl.genre == 1;
  // The numbering changes here: the control script's 1 stays 1 for an FSE, but its 0 becomes 2 for
  // a DRE.
  const uint8_t genre = fse ? 1 : 2;
  Publications pub;
  std::string article;
  if (fse)
    if (uint16_t r = publier_article(ressourcePS, article, pub)) return r;
  std::vector<uint8_t> copie;
  // The copy holds the invoice in clear: wiped however the call ends.
  struct Effacer {
    // A reference, because the copy is filled later: the bytes wiped are those it holds at exit.
    // The copy must not be made to grow after it is filled, since a reallocation would free the
    // old block without wiping it.
    std::vector<uint8_t>& octets;
    ~Effacer() { vEffacerOctets(octets.data(), octets.size()); }
  } effacer{copie};
  if (uint16_t r = extraire_facture(ctl, appel, copie)) return r;
  Remplacant remplacant;
  if (uint16_t r = regler_remplacant(copie, genre, pub, remplacant)) return r;
  if (uint16_t r = certifier(ressourcePS, codePorteur, numLogSitu, fse, copie, pub)) return r;
  int32_t tailleSortie = 0;
  // For a DRE no article was fetched, so its size goes to the scripts as 0.
  if (uint16_t r = creer_rapport(copie.size(), article.size(), genre, fse, remplacant, pub, tailleSortie)) return r;
  // The report's buffer becomes the output.
  uint8_t* rapport = nullptr;
  uint32_t lgRapport = 0;
  if (uint16_t r = pub.rapport.ceder(rapport, lgRapport)) return r;
  appel.sortie.TZData[0] = rapport;
  // The size is the one given by the script, already checked against the zone, and not the length
  // returned with the buffer.
  appel.sortie.TTailleZone[0] = static_cast<uint32_t>(tailleSortie);
  return 0;
}

}  // namespace

[[nodiscard]] uint16_t usSECURSecuriserFacture(const char* ressourcePS, const char* ressourceLecteur,
                                               const char* codePorteur, char cNologSituation, const char* texteControle,
                                               AppelService& c) {
  if (!texteControle || std::strlen(texteControle) > kTexteControleMax) return NKL_ERR_PARAMETRE;
  Controle ctl;
  if (uint16_t r = usSECURControle(c.racineParametres, texteControle, ctl)) return r;
  // Only an FSE (1) or a DRE (0) can be secured.
  if (ctl.genre != 0 && ctl.genre != 1) {
    tracer_erreur(kSousModule, "Type de facture %ld inconnu", static_cast<long>(ctl.genre));
    return NKL_ERR_INTERNE;
  }
  // The cast keeps the byte's value where char is signed: -1 becomes 255.
  return usLECSecuriserFact(ressourcePS, ressourceLecteur, codePorteur, static_cast<uint8_t>(cNologSituation), ctl, c);
}

}  // namespace nkl

// The early refusal needs both output pointers, since it clears them; without them, or when the
// initialisation state is not 0, the call goes on to the common entry.
uint16_t NKL_SecuriserFacture(const char* pcRessourcePS, const char* pcRessourceLecteur, const char* pcCodePorteur,
                              char cNologSituation, const char* pcTexteControle, const void* pZDataIn,
                              int32_t szTailleDataIn, void** pZDataOut, uint32_t* pszTailleDataOut) {
  // The securing refuses a lot series before it looks at its input (the
  // common entry checks the input first).
  if (nkl::etat().usEtatInitialisation == 0 && nkl::etat().bSerieEnCours && pZDataOut && pszTailleDataOut) {
    nkl::tracer_ligne(7, 0, "%s", "NKL_SecuriserFacture");
    *pZDataOut = nullptr;
    *pszTailleDataOut = 0;
    return NKL_ERR_SERIE_EN_COURS;
  }
  nkl::ArgumentsService a;
  a.pZDataIn = pZDataIn;
  a.szTailleDataIn = szTailleDataIn;
  a.pZDataOut = pZDataOut;
  a.pszTailleDataOut = pszTailleDataOut;
  // The lambda holds the parameters by reference, so it is valid only until this function returns.
  return nkl::usExecuterService(nkl::Service::SecuriserFacture, a, [&](nkl::AppelService& c) {
    return nkl::usSECURSecuriserFacture(pcRessourcePS, pcRessourceLecteur, pcCodePorteur, cNologSituation,
                                        pcTexteControle, c);
  });
}
