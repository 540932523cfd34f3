// The rights of the patient's card for a date: the newer request (function
// 25), whose answer the business-rule scripts turn into groups, and, when the
// reader does not know it, the first-generation request (function 22) in the
// same session, converted by the library. A test card may be answered by a
// file of the working directory.
#include <commod.h>
#include <korva/ms.h>
#include <korva/safe_open.h>

#include <array>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "billsvc.h"
#include "cadre.h"
#include "etat.h"
#include "masquage.h"
#include "lecteur.h"
#include "lecteurs.h"
#include "memoire.h"
#include "script_bridge.h"
#include "trace.h"

namespace nkl {
namespace {

constexpr uint16_t kSousModule = 2;
constexpr uint8_t kFonctionDroits = 25, kFonctionDroitsY1 = 22;
constexpr size_t kLgDate = 8;
constexpr uint8_t kDonnees = 0, kRapport = 1, kAvertissement = 3;
constexpr char kSectionTest[] = "testnkl";
constexpr char kCleNumero[] = "numerofichierbrenel";
constexpr char kCleNom[] = "nomfichierbrenel";
// A test file is an output zone of a few groups; anything larger is refused.
constexpr uint64_t kTailleMaxFichierTest = 1 << 20;

// The request of a function: head, card part, then `suite`.
[[nodiscard]] uint16_t construire(uint8_t fonction, uint16_t session, const char* ps, const char* code,
                                  std::string_view suite, std::vector<uint8_t>& requete, uint16_t& lg) {
  uint32_t taille = 0;
  static_cast<void>(usLECCalculerTailleMsgIn(fonction, taille));
  requete.assign(taille, 0);
  std::array<uint8_t, 5> entete{};
  lg = 0;
  if (usLECEnteteMsgIn(fonction, entete, lg) != 0 || lg > requete.size()) return NKL_ERR_INTERNE;
  std::copy_n(entete.begin(), lg, requete.begin());
  if (uint16_t r = usLECAjouterPartieCarte(session, ps, code, requete, lg)) return r;
  if (suite.size() > requete.size() - lg) return NKL_ERR_INTERNE;
  std::copy(suite.begin(), suite.end(), requete.begin() + lg);
  lg = static_cast<uint16_t>(lg + suite.size());
  return 0;
}

[[nodiscard]] uint16_t tampon_reponse(uint8_t fonction, std::vector<uint8_t>& reponse) {
  uint32_t taille = 0;
  if (usLECCalculerTailleMsgOut(fonction, taille) != 0 || taille == 0) return NKL_ERR_INTERNE;
  reponse.assign(taille, 0);
  return 0;
}

// The kinds of a data answer: the context segment's offset and the warning.
[[nodiscard]] uint16_t genre_donnees(std::span<const uint8_t> a, uint16_t& segment, uint16_t& avertissement) {
  avertissement = 0;
  if (a[0] == kAvertissement) {
    if (a.size() < 2) return kReponseInvalide;
    avertissement = erreur_lecteur(a[1]);
    segment = 2;
    return 0;
  }
  if (a[0] == kDonnees) {
    segment = 1;
    return 0;
  }
  return kReponseInvalide;
}

// A plain file name: no directory part, nothing hidden behind "." or "..".
bool nom_simple(const std::string& nom) {
  return !nom.empty() && nom.find('/') == std::string::npos && nom != "." && nom != "..";
}

// Test mode: the next file named in [testnkl] of "korva.ini" as the output.
// True when a file was served (status in `r`).
bool fichier_de_test(const T_MatriceZData& sortie, uint16_t& r) {
  const int32_t numero = MC_lLireLongKorva(kSectionTest, kCleNumero);
  if (numero <= 0) return false;
  auto nom_fichier = [](int32_t n) {
    char cle[48];
    std::snprintf(cle, sizeof cle, "%s%d", kCleNom, static_cast<int>(n));
    char valeur[256] = {};
    MC_ulLireChaineKorva(kSectionTest, cle, valeur, sizeof valeur);
    return valeur[0] == '\0' ? std::string("Z") : std::string(valeur);
  };
  int32_t n = numero;
  std::string nom = nom_fichier(n);
  if (nom[0] == 'Z') {
    MC_bEcrireChaineKorva(kSectionTest, kCleNumero, "1");
    n = 0;
    nom = nom_fichier(1);
    if (nom[0] == 'Z') return false;
  }
  const std::optional<std::string>& repertoire = etat().pcRepertoireTravail;
  if (!repertoire || !nom_simple(nom)) {
    tracer_erreur(kSousModule, "Nom de fichier de test refuse");
    return false;
  }
  const std::string chemin = *repertoire + "/" + nom;
  // A regular file of a bounded size, never reached through a link nor
  // waited on (a FIFO, a device).
  korva::UniqueFd f;
  struct stat st {};
  if (korva::open_read(chemin, korva::ReadRules{.max_size = kTailleMaxFichierTest}, f, &st) != korva::FileStatus::ok ||
      st.st_size <= 0)
    return false;
  const auto taille = static_cast<size_t>(st.st_size);
  auto* bloc = static_cast<unsigned char*>(allouer(taille));
  if (!bloc) {
    r = NKL_ERR_MEMOIRE;
    return true;
  }
  size_t lu = 0;
  if (!korva::read_fully(f.get(), std::span<char>(reinterpret_cast<char*>(bloc), taille), lu) || lu != taille) {
    liberer(bloc);
    return false;
  }
  sortie.TZData[0] = bloc;
  sortie.TTailleZone[0] = static_cast<uint32_t>(taille);
  char suivant[12];
  const auto [fin, ec] = std::to_chars(suivant, suivant + sizeof suivant - 1, n + 1);
  *fin = '\0';
  MC_bEcrireChaineKorva(kSectionTest, kCleNumero, suivant);
  r = 0;
  return true;
}

// The answer of function 25 into groups by the scripts.
[[nodiscard]] uint16_t usLECConverDroitsY1TERMsgOut(std::span<uint8_t> reponse, const char* date,
                                                    const T_MatriceZData& sortie) {
  EnvironnementJS& js = environnement_js();
  uint16_t zoneMsg = kAucuneZone, zoneSortie = kAucuneZone;
  void *racineMsg = nullptr, *racineSortie = nullptr;
  uint16_t r = usScriptInitialiserZoneMemoire(reponse.data(), static_cast<uint32_t>(reponse.size()), false,
                                              "ZoneMsgZones", zoneMsg, racineMsg);
  int32_t taille[1] = {0};
  if (r == 0) {
    bool execute = false;
    const ArgumentJS args[] = {ArgumentJS::Entier(2)};
    r = usJSAppelerAvecSorties("NKL_LQBCalculerTailleMsgOut", args, taille, execute);
    if (!execute) {
      r = 0;
      taille[0] = 0;
    }
  }
  if (r == 0) r = MC_usCreerZoneMemoire(static_cast<uint32_t>(std::max(taille[0], 0)), 1, &zoneSortie);
  if (r != 0) zoneSortie = kAucuneZone;
  if (r == 0) r = MS_usInitialiserZoneMemoire(js.contexte, js.global, "ZoneSortieGrps", zoneSortie, &racineSortie);
  if (r == 0) {
    int32_t resultat = 0;
    const ArgumentJS args[] = {ArgumentJS::Texte(date)};
    const uint16_t rs = usJSAppeler("NKL_LCPConverMsgY1TER", args, resultat);
    if (rs != 0) {
      tracer_erreur(kSousModule, "Erreur durant l'execution du script %s", "NKL_LECConverMsgY1TER");
      r = NKL_ERR_INTERNE;
    } else {
      r = usStatutScript(resultat);
    }
  }
  uint8_t* buffer = nullptr;
  uint32_t lg = 0;
  if (zoneSortie != kAucuneZone) MC_pucLireBuffer(zoneSortie, &lg, &buffer);
  if (r == 0) {
    sortie.TZData[0] = buffer;
    sortie.TTailleZone[0] = lg;
  } else if (buffer) {
    // The zone made for the call is not handed over; what the script wrote
    // (the patient's number and name) goes wiped.
    vEffacerOctets(buffer, lg);
    MC_Liberer(buffer);
  }
  if (zoneMsg != kAucuneZone) MC_usLibererZoneMemoire(zoneMsg);
  if (zoneSortie != kAucuneZone) MC_usLibererZoneMemoire(zoneSortie);
  vJSRetirerRacine(racineMsg);
  vJSRetirerRacine(racineSortie);
  return r;
}

// An answer of function 25 of kind 0 or 3.
[[nodiscard]] uint16_t usLECY1TERPhysiqueTraitMsgOut(uint16_t session, std::span<uint8_t> a, const char* date,
                                                     const T_MatriceZData& sortie) {
  uint16_t segment = 0, avertissement = 0;
  uint16_t r = genre_donnees(a, segment, avertissement);
  if (r == 0) r = usLECEcritContexte(session, a, segment);
  if (r == 0) {
    const size_t debut = segment + kTailleSegmentCtx;
    bool servi = false;
    if (debut < a.size() && a[debut] == 'T') {
      servi = fichier_de_test(sortie, r);
      if (servi) avertissement = 0;  // the file stands for the card's answer
    }
    if (!servi) r = usLECConverDroitsY1TERMsgOut(a, date, sortie);
  }
  if (r == 0) r = avertissement;
  return r;
}

// The first-generation request and its answer, in the session already open.
[[nodiscard]] uint16_t usLECLireDroitsY1(SessionLecteur& s, const char* ps, const char* code, const char* date,
                                         const T_MatriceZData& sortie) {
  std::vector<uint8_t> requete, reponse;
  // The answer holds the beneficiaries' numbers and names.
  const EffacerEnSortant effacerRequete{requete}, effacerReponse{reponse};
  uint16_t lg = 0;
  uint32_t recu = 0;
  uint16_t r = construire(kFonctionDroitsY1, s.numero(), ps, code, std::string_view(date, kLgDate), requete, lg);
  if (r == 0) r = tampon_reponse(kFonctionDroitsY1, reponse);
  if (r == 0) r = s.echanger(std::span<const uint8_t>(requete.data(), lg), reponse, recu, true);
  vEffacerSecret(requete);
  if (r == 0 && recu == 0) r = kReponseInvalide;
  if (r != 0) return r;
  const std::span<uint8_t> a(reponse.data(), recu);
  if (a[0] == kRapport) {
    r = usLECVerifLongueurMessageLecteur(kFonctionDroitsY1, static_cast<uint16_t>(recu));
    return r ? r : usLECErreurAvecContexte(s.numero(), a);
  }
  uint16_t segment = 0, avertissement = 0;
  r = genre_donnees(a, segment, avertissement);
  if (r == 0) r = usLECEcritContexte(s.numero(), a, segment);
  if (r == 0) r = usLECConverMsgDroitsDataOut(a.subspan(segment + kTailleSegmentCtx), sortie);
  if (r == 0) r = avertissement;
  return r;
}

[[nodiscard]] uint16_t usLECLireDroitsBrenel(const char* ps, const char* lecteur, const char* code, const char* date,
                                             const T_MatriceZData& sortie) {
  uint16_t r = usLECControleTremoEtParametres(ps, lecteur, "NKL_DroitsBRENEL", code);
  if (r == 0 && (!date || strnlen(date, kLgDate + 1) != kLgDate || usMANIsDate8(date) != 0)) {
    tracer_erreur(kSousModule, "Date de lecture des droits invalide");
    r = NKL_ERR_PARAMETRE;
  }
  SessionLecteur s;
  if (r == 0) r = s.ouvrir("NKL_DroitsBRENEL", ps);
  if (r == 0) {
    std::vector<uint8_t> requete, reponse;
    const EffacerEnSortant effacerRequete{requete}, effacerReponse{reponse};
    uint16_t lg = 0;
    uint32_t recu = 0;
    r = construire(kFonctionDroits, s.numero(), ps, code, {}, requete, lg);
    if (r == 0) r = tampon_reponse(kFonctionDroits, reponse);
    if (r == 0) r = s.echanger(std::span<const uint8_t>(requete.data(), lg), reponse, recu, true);
    vEffacerSecret(requete);
    if (r == 0 && recu == 0) r = kReponseInvalide;
    if (r == 0) {
      const std::span<uint8_t> a(reponse.data(), recu);
      if (a[0] == kRapport) {
        r = usLECVerifLongueurMessageLecteur(kFonctionDroits, static_cast<uint16_t>(recu));
        if (r == 0 && a[1] == 0x22) {
          tracer(kSousModule, "Requete inconnue du lecteur : lecture des droits de premiere generation");
          r = usLECLireDroitsY1(s, ps, code, date, sortie);
        } else if (r == 0) {
          r = usLECErreurAvecContexte(s.numero(), a);
        }
      } else {
        r = usLECY1TERPhysiqueTraitMsgOut(s.numero(), a, date, sortie);
      }
    }
  }
  return s.fermer(r);
}

}  // namespace
}  // namespace nkl

uint16_t NKL_LireDroitsBrenel(const char* pcNomRessourcePS, const char* pcNomRessourceLecteur,
                              const char* pcCodePorteur, const char* pcDate, void** pZDataOut,
                              uint32_t* pszTailleDataOut) {
  try {
    nkl::ArgumentsService a;
    a.pZDataOut = pZDataOut;
    a.pszTailleDataOut = pszTailleDataOut;
    return nkl::usExecuterService(nkl::Service::LireDroitsBrenel, a, [&](nkl::AppelService& c) {
      return nkl::usLECLireDroitsBrenel(pcNomRessourcePS, pcNomRessourceLecteur, pcCodePorteur, pcDate, c.sortie);
    });
  } catch (...) {
    return NKL_ERR_INTERNE;
  }
}
