// The patients whose cards the portable reader read, unloaded in one session:
// generation 140 physique (code 12), its patients converted by the scripts;
// when the reader does not know it, generation 140 (10) and then 131 (5),
// converted by the layouts of functions 38 and 37.
#include <commod.h>
#include <korva/ms.h>

#include <array>
#include <cstring>
#include <vector>

#include "billsvc.h"
#include "cadre.h"
#include "lecteur.h"
#include "lecteurs.h"
#include "masquage.h"
#include "script_bridge.h"
#include "trace.h"
#include "zone_parametres.h"

namespace nkl {
namespace {

constexpr uint16_t kSousModule = 2;
constexpr uint8_t kGeneration140Physique = 12, kGeneration140 = 10, kGeneration131 = 5;
constexpr uint8_t kFonctionDechargement = 36, kFonctionPatient = 37, kFonction140 = 38;
constexpr size_t kLgTexte = 9, kPositionNombre = 45;
constexpr uint8_t kPremierPatient = 2, kPatientSuivant = 3;

// What one unloading works on.
struct Dechargement {
  SessionLecteur& session;
  T_MatriceZData& sortie;
  T_PositionMatrice fin{};
};

[[nodiscard]] uint16_t usLECMefMsgDechgPatients(std::span<uint8_t> requete, uint8_t generation, bool premier) {
  if (requete.size() < 6) return NKL_ERR_INTERNE;
  const uint8_t octets[6] = {1, 4, 0, 0, generation, premier ? kPremierPatient : kPatientSuivant};
  std::copy(std::begin(octets), std::end(octets), requete.begin());
  return 0;
}

// The unloading request of a generation; `nombre` the patients the reader holds.
[[nodiscard]] uint16_t usLECDemandeDechgPatients(uint8_t generation, const char* ps, SessionLecteur& s,
                                                 const char* code, const char* texte, uint16_t& nombre) {
  nombre = 0;
  uint32_t taille = 0, tailleReponse = 0;
  static_cast<void>(usLECCalculerTailleMsgIn(kFonctionDechargement, taille));
  std::vector<uint8_t> requete(taille, 0), reponse;
  const uint8_t entete[6] = {1, 4, 0, 0, generation, 1};
  uint16_t position = sizeof entete;
  uint16_t r = requete.size() < position + 2 + kTailleSegmentCtx + 12 + kLgTexte ? NKL_ERR_INTERNE : 0;
  if (r == 0) {
    std::copy(std::begin(entete), std::end(entete), requete.begin());
    r = usLECAjouterPartieCarte(s.numero(), ps, code, requete, position);
  }
  if (r == 0) {
    std::fill_n(requete.begin() + position, kLgTexte, ' ');
    std::copy_n(texte, std::strlen(texte), requete.begin() + position);
    position = static_cast<uint16_t>(position + kLgTexte);
    if (usLECCalculerTailleMsgOut(kFonctionDechargement, tailleReponse) != 0 || tailleReponse == 0) r = NKL_ERR_INTERNE;
  }
  uint32_t recu = 0;
  if (r == 0) {
    reponse.assign(tailleReponse, 0);
    r = s.echanger(std::span<const uint8_t>(requete.data(), position), reponse, recu, true);
  }
  vEffacerSecret(requete);
  if (r == 0) r = usLECVerifLongueurMessageLecteur(kFonctionDechargement, static_cast<uint16_t>(recu));
  if (r != 0) return r;
  const std::span<const uint8_t> a(reponse.data(), recu);
  const uint8_t genre = a[0], codeLecteur = a[1];
  if (genre == 1) return erreur_lecteur(codeLecteur);
  r = usLECEcritContexte(s.numero(), a, 2);
  if (genre == 0 && codeLecteur == 4) {
    if (r != 0) return r;
    if (a.size() < kPositionNombre + 2 || a[kPositionNombre] < '0' || a[kPositionNombre] > '9' ||
        a[kPositionNombre + 1] < '0' || a[kPositionNombre + 1] > '9')
      return kReponseInvalide;
    nombre = static_cast<uint16_t>((a[kPositionNombre] - '0') * 10 + (a[kPositionNombre + 1] - '0'));
    return 0;
  }
  if (genre != 0) return erreur_lecteur(codeLecteur);
  // Nothing to unload: an answer of 2 bytes carries no context, which is no fault.
  if (codeLecteur == 5) return 0;
  return erreur_lecteur(codeLecteur);
}

// The end of the patient dialogue; the loop's status comes first.
[[nodiscard]] uint16_t fin_dialogue(SessionLecteur& s, uint16_t r) {
  std::array<uint8_t, 4> requete{};
  static_cast<void>(usLECMefMsgFinDialogue(requete, r == 0));
  std::array<uint8_t, 64> reponse{};
  uint32_t recu = 0;
  const uint16_t rf = s.echanger(requete, reponse, recu, false);
  if (r != 0) return r;
  if (rf != 0) return rf;
  if (recu == 0) return kReponseInvalide;
  if (recu > 1) return usLECErreurAvecContexte(s.numero(), std::span<const uint8_t>(reponse.data(), recu));
  return 0;
}

// One patient answer: at least 2 bytes, kind 0 with a code of 0 or 1, and data.
[[nodiscard]] uint16_t controler_patient(SessionLecteur& s, std::span<const uint8_t> a) {
  if (a.size() < 2) return kReponseInvalide;
  if (a[0] == 1) return usLECErreurAvecContexte(s.numero(), a);
  if (a[0] != 0 || a[1] > 1) return kReponseInvalide;
  if (a.size() <= 3) return kReponseInvalide;
  return 0;
}

// Wipes the output from `fin` to the end of its blocks: the bytes a patient
// that failed or was left out wrote past the last good one (its number and
// name), which the cut of the output would leave behind unwiped.
void effacer_apres(const T_MatriceZData& sortie, T_PositionMatrice fin) {
  for (int32_t i = fin.usIndiceMatrice; i < sortie.sNbZData; ++i) {
    const uint32_t debut = i == fin.usIndiceMatrice ? fin.szPosDansMatrice : 0;
    if (sortie.TZData[i] && sortie.TTailleZone[i] > debut)
      vEffacerOctets(sortie.TZData[i] + debut, sortie.TTailleZone[i] - debut);
  }
}

[[nodiscard]] uint16_t allouer_patients(uint8_t fonction, uint16_t nombre, T_MatriceZData& sortie) {
  uint32_t taille = 0;
  if (uint16_t r = usMEMCalculerTailleDataOut(fonction, 1, taille)) return r;
  const uint64_t total = static_cast<uint64_t>(taille) * nombre;
  if (total == 0 || total > 0xFFFFFFFFull) return NKL_ERR_INTERNE;
  return usMEMAllouerZoneSortie(static_cast<uint32_t>(total), sortie);
}

// Generation 140 physique: each patient answer goes to the scripts, which
// append its groups to the output.
[[nodiscard]] uint16_t usLECDechargerPhysEtMEFPatients(Dechargement& d, uint16_t nombre) {
  if (uint16_t r = allouer_patients(kFonction140, nombre, d.sortie)) return r;
  unsigned char* bloc = d.sortie.TZData[0];
  const uint32_t tailleBloc = d.sortie.TTailleZone[0];
  uint32_t rempli = 0;
  uint16_t zoneSortie = kAucuneZone;
  void* racineSortie = nullptr;
  auto publier_sortie = [&]() -> uint16_t {
    if (zoneSortie != kAucuneZone) MC_usLibererZoneMemoire(zoneSortie);
    vJSRetirerRacine(racineSortie);
    zoneSortie = kAucuneZone;
    return usPublierSortieEnCours(bloc, tailleBloc, rempli, "ZoneSortieGrps", zoneSortie, racineSortie);
  };
  uint16_t r = publier_sortie();
  std::array<uint8_t, 6> requete{};
  int32_t tailleReponse[1] = {0};
  if (r == 0) {
    bool execute = false;
    const ArgumentJS args[] = {ArgumentJS::Entier(2)};
    r = usJSAppelerAvecSorties("NKL_DBCalculerTailleMsgOut", args, tailleReponse, execute);
    if (!execute) {
      r = 0;
      tailleReponse[0] = 0;
    }
  }
  bool boucle = false;
  if (r == 0) {
    boucle = true;
    std::vector<uint8_t> reponse(static_cast<size_t>(std::clamp<int32_t>(tailleReponse[0], 0, 0xFFFF)), 0);
    const EffacerEnSortant effacerReponse{reponse};
    for (uint16_t k = 0; r == 0 && k < nombre; ++k) {
      static_cast<void>(usLECMefMsgDechgPatients(requete, kGeneration140Physique, k == 0));
      uint32_t recu = 0;
      r = reponse.empty() ? kReponseInvalide : d.session.echanger(requete, reponse, recu, false);
      if (r == 0) r = controler_patient(d.session, std::span<const uint8_t>(reponse.data(), recu));
      if (r != 0) break;
      uint16_t zoneMsg = kAucuneZone;
      void* racineMsg = nullptr;
      r = usScriptInitialiserZoneMemoire(reponse.data(), recu, false, "ZoneMsgZones", zoneMsg, racineMsg);
      if (r == 0) {
        int32_t resultat = 0;
        const ArgumentJS args[] = {ArgumentJS::Entier(2)};
        r = usJSAppeler("NKL_DBConverMsgY1Ter", args, resultat) != 0 ? NKL_ERR_INTERNE : usStatutScript(resultat);
      }
      if (zoneMsg != kAucuneZone) MC_usLibererZoneMemoire(zoneMsg);
      vJSRetirerRacine(racineMsg);
      if (r == kDonneesIncoherentes) {
        // The patient is left out: the output goes back to the last good one.
        tracer_erreur(kSousModule, "Données bénéficiaire incohérente");
        effacer_apres(d.sortie, {rempli, 0});
        r = publier_sortie();
      } else if (r == 0) {
        uint8_t* buffer = nullptr;
        r = MC_pucLireBuffer(zoneSortie, &rempli, &buffer);
      }
    }
  }
  if (boucle) r = fin_dialogue(d.session, r);
  if (zoneSortie != kAucuneZone) MC_usLibererZoneMemoire(zoneSortie);
  vJSRetirerRacine(racineSortie);
  if (r != 0) effacer_apres(d.sortie, {rempli, 0});
  d.sortie.TTailleZone[0] = rempli;
  d.fin = {rempli, 0};
  return r;
}

// A group of the layout written by "NKL_DBContextFactY1Ter" from the patient
// answer; `position` is the read position in the answer's data.
[[nodiscard]] uint16_t usLECDechargerY1TerScript(std::span<uint8_t> reponse, uint32_t debutDonnees, EcritureSortie& e,
                                                 uint32_t& position) {
  const uint64_t rempli = e.taille();
  if (e.sortie.sNbZData != 1 || rempli > e.sortie.TTailleZone[0]) return NKL_ERR_INTERNE;
  uint16_t zoneSortie = kAucuneZone, zoneMsg = kAucuneZone;
  void *racineSortie = nullptr, *racineMsg = nullptr;
  uint16_t r = usPublierSortieEnCours(e.sortie.TZData[0], e.sortie.TTailleZone[0], static_cast<uint32_t>(rempli),
                                      "ZoneSortieGrps", zoneSortie, racineSortie);
  if (r == 0)
    r = usScriptInitialiserZoneMemoire(reponse.data(), static_cast<uint32_t>(reponse.size()), false, "ZoneMsgZones",
                                       zoneMsg, racineMsg);
  if (r == 0) {
    bool execute = false;
    int32_t sortie[1] = {0};
    const ArgumentJS args[] = {ArgumentJS::Entier(static_cast<int32_t>(debutDonnees + position))};
    r = usJSAppelerAvecSorties("NKL_DBContextFactY1Ter", args, sortie, execute);
    if (!execute) r = NKL_ERR_INTERNE;
    // The script reads forward only, inside the answer.
    if (r == 0 && (sortie[0] < static_cast<int32_t>(debutDonnees + position) ||
                   static_cast<uint32_t>(sortie[0]) > reponse.size()))
      r = kReponseInvalide;
    if (r == 0) position = static_cast<uint32_t>(sortie[0]) - debutDonnees;
  }
  if (r == 0) {
    uint32_t lg = 0;
    uint8_t* buffer = nullptr;
    r = MC_pucLireBuffer(zoneSortie, &lg, &buffer);
    if (r == 0) e.fin = {lg, 0};
  }
  // A group the script wrote before failing lies past the end kept.
  if (r != 0) effacer_apres(e.sortie, e.fin);
  if (zoneSortie != kAucuneZone) MC_usLibererZoneMemoire(zoneSortie);
  if (zoneMsg != kAucuneZone) MC_usLibererZoneMemoire(zoneMsg);
  vJSRetirerRacine(racineSortie);
  vJSRetirerRacine(racineMsg);
  return r;
}

// Generations 140 and 131: each patient answer converted by the layout.
[[nodiscard]] uint16_t usLECDechargerEtMEFPatients(Dechargement& d, uint8_t generation, uint16_t nombre) {
  const uint8_t fonction = generation == kGeneration140 ? kFonction140 : kFonctionPatient;
  if (uint16_t r = allouer_patients(fonction, nombre, d.sortie)) return r;
  uint32_t tailleReponse = 0;
  if (usLECCalculerTailleMsgOut(fonction, tailleReponse) != 0 || tailleReponse < 4) return NKL_ERR_INTERNE;
  std::vector<uint8_t> reponse(tailleReponse, 0);
  const EffacerEnSortant effacerReponse{reponse};
  std::array<uint8_t, 6> requete{};
  EcritureSortie e{d.sortie};
  uint16_t r = 0;
  bool dernier = false;
  uint16_t faits = 0;
  for (; r == 0 && faits < nombre; ++faits) {
    static_cast<void>(usLECMefMsgDechgPatients(requete, generation, faits == 0));
    uint32_t recu = 0;
    r = d.session.echanger(requete, reponse, recu, false);
    const std::span<uint8_t> a(reponse.data(), recu);
    if (r == 0) r = controler_patient(d.session, a);
    if (r != 0) break;
    if (a[2] == 1) dernier = true;
    a[3] = static_cast<uint8_t>(a[3] + '0');  // the card type, a number, as its digit
    ConversionDroits c;
    c.fonction = fonction;
    c.typeCarteEnChiffre = false;  // done above, where the scripts see it too
    c.groupeScript = [&](EcritureSortie& ecr, uint32_t& position) {
      return usLECDechargerY1TerScript(a, 3, ecr, position);
    };
    r = usLECConverDroits(c, a.subspan(3), e);
  }
  if (r == 0 && !dernier) r = kPasDeDernier;
  r = fin_dialogue(d.session, r);
  if (r != 0) effacer_apres(d.sortie, e.fin);
  d.fin = e.fin;
  return r;
}

[[nodiscard]] uint16_t usLECDechargerPatients(const char* ps, const char* lecteur, const char* code, const char* texte,
                                              T_MatriceZData& sortie) {
  uint16_t r = usLECControleTremoEtParametres(ps, lecteur, "NKL_DechgPat", code);
  if (r == 0) r = usControleTexte(texte, kLgTexte);
  SessionLecteur s;
  if (r == 0) r = s.ouvrir("NKL_DechgPat", ps);
  Dechargement d{s, sortie};
  const int16_t emplacements = sortie.sNbZData;
  if (r == 0) {
    uint16_t nombre = 0;
    r = usLECDemandeDechgPatients(kGeneration140Physique, ps, s, code, texte, nombre);
    // Only the unloading request's code 34 means the reader does not know the
    // generation; the same code on a patient is that patient's failure.
    bool inconnue = r == kCodeInconnu;
    if (r == 0 && nombre > 0) r = usLECDechargerPhysEtMEFPatients(d, nombre);
    for (uint8_t generation : {kGeneration140, kGeneration131}) {
      if (!inconnue) break;
      tracer(kSousModule, "Generation inconnue du lecteur, generation %u", static_cast<unsigned>(generation));
      r = usLECDemandeDechgPatients(generation, ps, s, code, texte, nombre);
      inconnue = r == kCodeInconnu;
      if (r == 0 && nombre > 0) r = usLECDechargerEtMEFPatients(d, generation, nombre);
    }
  }
  r = s.fermer(r);
  // The blocks that hold data go to the caller; an empty last one is freed.
  if (d.fin.szPosDansMatrice != 0) {
    sortie.sNbZData = static_cast<int16_t>(d.fin.usIndiceMatrice + 1);
    sortie.TTailleZone[d.fin.usIndiceMatrice] = d.fin.szPosDansMatrice;
  } else {
    if (d.fin.usIndiceMatrice < sortie.sNbZData && d.fin.usIndiceMatrice < emplacements &&
        sortie.TZData[d.fin.usIndiceMatrice]) {
      vMEMLibererBloc(sortie.TZData[d.fin.usIndiceMatrice]);
      sortie.TZData[d.fin.usIndiceMatrice] = nullptr;
      sortie.TTailleZone[d.fin.usIndiceMatrice] = 0;
    }
    sortie.sNbZData = static_cast<int16_t>(d.fin.usIndiceMatrice);
  }
  return r;
}

}  // namespace
}  // namespace nkl

uint16_t NKL_DechargerBeneficiaires(const char* pcNomRessourcePS, const char* pcNomRessourceLecteur,
                                    const char* pcCodePorteur, const char* pcIdentifiant, int16_t* psNbZDataOut,
                                    unsigned char** TZDataOut, uint32_t* TTailleZoneOut) {
  try {
    const nkl::ArgumentsService a = nkl::ArgumentsService::blocs_sortie(psNbZDataOut, TZDataOut, TTailleZoneOut);
    return nkl::usExecuterService(nkl::Service::DechargerBeneficiaires, a, [&](nkl::AppelService& c) {
      return nkl::usLECDechargerPatients(pcNomRessourcePS, pcNomRessourceLecteur, pcCodePorteur, pcIdentifiant,
                                         c.sortie);
    });
  } catch (...) {
    return NKL_ERR_INTERNE;
  }
}
