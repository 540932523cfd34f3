// Transmission file: the description of a file checked by its scripts and by
// the file report (CRF) tables 321 and 322, and the file's output groups from
// tables 300 and 301, the recipient kind from the input or the regime table
// 320.
#include <algorithm>
#include <array>
#include <charconv>
#include <cinttypes>
#include <string>
#include <vector>

#include <commod.h>
#include <korva/position.h>

#include "acces_tables.h"
#include "billsvc.h"
#include "cadre.h"
#include "catalogue.h"
#include "outils_services.h"
#include "trace.h"
#include "zone_parametres.h"

namespace nkl {
namespace {

constexpr uint16_t kSousModule = 4;
constexpr uint16_t kErrCRF = 0xFC01;       // a report portion differs from its input field
constexpr uint16_t kErrRegime = 0x9006;    // + the fields before the recipient group (korva::position_from)
constexpr uint16_t kPasDeSortie = 0x0001;  // no output row, or a parameter with nothing to write
constexpr uint8_t kTypeDestinataire = 11;  // the recipient kind
constexpr uint8_t kChampDestinataire = 6;

// What the file's kind selects.
struct GenreFichier {
  uint16_t (*controle)(uint16_t mode, ControleCRF& c);
  uint8_t fonction;       // output rows of table 300
  uint16_t destinataire;  // the recipient group of the input
};
GenreFichier genre_fichier(uint8_t genre) {
  if (genre == 1) return {usGTGetControleCRF, 2, 12};
  return {usGTGetControleCRFDRE, 46, 92};
}

// Bytes of a field of occurrence 1 of a group of the input.
[[nodiscard]] uint16_t usLireChamp(const T_MatriceZData& entree, uint16_t groupe, uint8_t numero, std::string& valeur) {
  T_PositionMatrice pos{};
  uint32_t lg = 0;
  if (uint16_t r = usMANGetAdresseChamp(groupe, 1, numero, entree, pos, lg)) return r;
  valeur.assign(lg, '\0');
  if (lg == 0) return 0;
  return usMANExtraitDonneesZDataDansSegment(entree, pos, lg, reinterpret_cast<unsigned char*>(valeur.data()));
}

std::string_view sans_zeros_de_tete(std::string_view v) {
  while (v.size() > 1 && v.front() == '0') v.remove_prefix(1);
  return v;
}

// usFICControleCRF: each report portion equals its input field, leading
// zeros aside.
[[nodiscard]] uint16_t usFICControleCRF(const T_MatriceZData& entree, const GenreFichier& g) {
  ControleCRF c;
  for (uint16_t mode = kPremier; g.controle(mode, c) == 0; mode = kSuivant) {
    std::string crf, valeur;
    if (uint16_t r = usLireChamp(entree, c.idGroupeCRF, c.numChampCRF, crf)) return r;
    // The portion lies inside the report field.
    if (static_cast<size_t>(c.positionCRF) + c.lgPortionCRF > crf.size()) {
      tracer_erreur(kSousModule, "Portion du CRF (%u, %u) hors du champ de %u octets",
                    static_cast<unsigned>(c.positionCRF), static_cast<unsigned>(c.lgPortionCRF),
                    static_cast<unsigned>(crf.size()));
      return kErreur;
    }
    if (uint16_t r = usLireChamp(entree, c.idGroupeIn, c.numChampIn, valeur)) return r;
    const std::string_view portion = sans_zeros_de_tete(std::string_view(crf).substr(c.positionCRF, c.lgPortionCRF));
    if (portion != sans_zeros_de_tete(valeur)) {
      tracer_erreur(kSousModule, "CRF different de la zone d'entree (groupe %u, champ %u)",
                    static_cast<unsigned>(c.idGroupeIn), static_cast<unsigned>(c.numChampIn));
      return kErrCRF;
    }
  }
  return 0;
}

// The recipient kind: field 6 of the recipient group when given, else the
// regime's row of table 320.
[[nodiscard]] uint16_t usFICDestinataire(const T_MatriceZData& entree, const GenreFichier& g, std::string& valeur) {
  std::string donne;
  if (uint16_t r = usLireChamp(entree, g.destinataire, kChampDestinataire, donne)) {
    tracer_erreur(kSousModule, "Groupe destinataire %u absent de l'entree", static_cast<unsigned>(g.destinataire));
    (void)r;
    return kErreur;
  }
  while (!donne.empty() && donne.back() == ' ') donne.pop_back();
  if (!donne.empty()) {
    valeur = donne;
    return 0;
  }
  tracer(kSousModule, "Le type destinataire n'est pas renseigne en entree, recherche dans la tables des codes regimes");
  uint32_t regime = 0;
  const auto [fin, ec] = std::from_chars(valeur.data(), valeur.data() + valeur.size(), regime);
  const uint16_t n = usGTNombreLignes(320);
  for (uint16_t i = 0; ec == std::errc() && fin == valeur.data() + valeur.size() && i < n; ++i) {
    if (static_cast<uint32_t>(lGTValeur(320, i, 0)) != regime) continue;
    tracer(kSousModule, "Le code regime %u existe dans la table", static_cast<unsigned>(regime));
    const char* type = pcGTTexte(320, i, 1);
    valeur = std::string(type ? type : "").substr(0, 2);
    return 0;
  }
  tracer(kSousModule, "Le code regime %u n'existe pas dans la table", static_cast<unsigned>(regime));
  uint32_t avant = 0;
  static_cast<void>(usMANGetNbChampsAvantGroupe(g.destinataire, 1, entree, avant));
  return korva::position_from(korva::kPosChamp, kErrRegime, avant);
}

// The value of one parameter of an output field.
[[nodiscard]] uint16_t usFICValeur(const T_MatriceZData& entree, const GenreFichier& g, const PortionSortie& p,
                                   std::string& valeur, uint8_t& type) {
  type = p.typePortion;
  if (p.idGroupeEntree == 0) {
    if (!p.valeurParDefaut) return kPasDeSortie;
    valeur = p.valeurParDefaut->substr(0, p.lgChamp);
    return 0;
  }
  std::string champ;
  if (uint16_t r = usLireChamp(entree, p.idGroupeEntree, p.numChamp, champ)) return r;
  if (p.portion == 1) {
    if (p.lgPortion > p.lgChamp || static_cast<size_t>(p.debutPortion) + p.lgPortion > champ.size()) return kErreur;
    valeur = champ.substr(p.debutPortion, p.lgPortion);
  } else {
    if (p.lgChamp != 0 && champ.size() > p.lgChamp) return kErreur;
    valeur = champ.empty() && p.valeurParDefaut ? *p.valeurParDefaut : champ;
  }
  if (p.valeurAjouter != 0) {
    // A volume in bytes counted in 128-byte records, plus the value to add;
    // an empty value counts as 0.
    uint64_t v = 0;
    const auto [fin, ec] = std::from_chars(valeur.data(), valeur.data() + valeur.size(), v);
    if (!valeur.empty() && (ec != std::errc() || fin != valeur.data() + valeur.size())) return kErreur;
    const uint64_t sortie = v / 128 + p.valeurAjouter;
    tracer(kSousModule, "ulValeurSortie = %" PRIu64, sortie);
    valeur = std::to_string(sortie);
  }
  if (type == kTypeDestinataire) {
    type = kTypeAlphanumerique;
    if (uint16_t r = usFICDestinataire(entree, g, valeur)) return r;
  }
  return 0;
}

// usFICMEFParamOut: one group per row of table 300, its parameters side by
// side in the group's one field.
[[nodiscard]] uint16_t usFICMEFParamOut(const T_MatriceZData& entree, const GenreFichier& g, T_MatriceZData& sortie) {
  // Sized as the file of invoices, whatever the kind.
  if (uint16_t r = usMEMCalculeEtAlloueZoneSortie(2, 0, sortie)) return r;
  T_PositionMatrice fin{}, groupe{}, champ{};
  uint16_t idGroupe = 0, lgChamp = 0;
  uint8_t typeChamp = 0, nbParam = 0;
  bool lignes = false;
  for (uint16_t mode = kPremier; usGTGetFctGroupOut(mode, g.fonction, idGroupe, typeChamp, lgChamp, nbParam) == 0;
       mode = kSuivant) {
    lignes = true;
    tracer(kSousModule, "IdGroupeSortie = %u; TypeChamp = %u; LgChamp = %u; NbParam = %u",
           static_cast<unsigned>(idGroupe), static_cast<unsigned>(typeChamp), static_cast<unsigned>(lgChamp),
           static_cast<unsigned>(nbParam));
    if (uint16_t r = usMANAddGroupeDataOut(idGroupe, sortie, fin, groupe, champ)) return r;
    for (uint16_t i = 1; i <= nbParam; ++i) {
      PortionSortie p;
      if (uint16_t r = usGTGetChpGrpIn(i, p)) return r;
      std::string valeur;
      uint8_t type = 0;
      if (uint16_t r = usFICValeur(entree, g, p, valeur, type)) return r;
      if (p.lgChamp != 0 && valeur.size() > p.lgChamp) return kErreur;
      static const unsigned char kVide[1] = {0};
      const auto* octets = valeur.empty() ? kVide : reinterpret_cast<const unsigned char*>(valeur.data());
      if (uint16_t r = usMANAddSegmentDansDataOut(octets, static_cast<uint32_t>(valeur.size()), p.lgChamp, type, i > 1,
                                                  sortie, groupe, champ, fin))
        return r;
    }
  }
  if (!lignes) return kPasDeSortie;
  vCouperSortie(sortie, fin);
  return 0;
}

[[nodiscard]] uint16_t usFICFormaterFichier(AppelService& appel) {
  uint16_t r = MC_usControlerFormatZoneMemoire(appel.zoneEntree);
  std::array<SortieScript, 1> genre{};
  if (r == 0) r = usAppelerScriptRequis("NKL_FIC_CtrlZoneIn", {}, genre);
  if (r != 0) return r;
  const GenreFichier g = genre_fichier(static_cast<uint8_t>(genre[0].entier));
  tracer(kSousModule, "Type de fichier = %d", genre[0].entier);
  r = usFICControleCRF(appel.entree, g);
  const ArgumentJS args[] = {ArgumentJS::Entier(static_cast<uint8_t>(genre[0].entier))};
  if (r == 0) r = usAppelerScriptRequis("NKL_FIC_CtrlVolumeEtNbLots", args);
  if (r == 0) r = usFICMEFParamOut(appel.entree, g, appel.sortie);
  return r;
}

}  // namespace
}  // namespace nkl

uint16_t NKL_FormaterFichier(const void* pZDataIn, int32_t szTailleDataIn, void** pZDataOut,
                             uint32_t* pszTailleDataOut) {
  try {
    nkl::ArgumentsService a;
    a.pZDataIn = pZDataIn;
    a.szTailleDataIn = szTailleDataIn;
    a.pZDataOut = pZDataOut;
    a.pszTailleDataOut = pszTailleDataOut;
    return nkl::usExecuterService(nkl::Service::FormaterFichier, a,
                                  [](nkl::AppelService& c) { return nkl::usFICFormaterFichier(c); });
  } catch (...) {
    return NKL_ERR_MEMOIRE;
  }
}
