// Invoice building: the control, the skeleton the scripts make, each
// invoice's records filled, masked, ciphered, hashed and certified as the
// securing mode asks, the configuration article appended to the FSE.
#include <commod.h>
#include <korva/ms.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base_installee.h"
#include "billsvc.h"
#include "cadre.h"
#include "certification.h"
#include "chiffrement.h"
#include "controle_facture.h"
#include "groupes_sortie.h"
#include "masquage.h"
#include "remplissage_b2.h"
#include "script_bridge.h"
#include "trace.h"
#include "zone_parametres.h"

namespace nkl {
namespace {

constexpr uint16_t kSousModule = 2;
// Marks a Publication that holds no zone, so that nothing is handed to MC_usLibererZoneMemoire for
// it.
constexpr uint16_t kAucuneZone = 0xFFFF;
constexpr uint16_t kLecteurSansChiffrement = 0xE300;
// Lies outside the warning range tested by avertissement, which is why garde_sortie has to name
// it.
constexpr uint16_t kDRENonCertifiee = 0xE310;
constexpr uint16_t kPasDeFonction = 0xF022;

// The scripts get the securing mode as its digit but the invoice type as its character code: mode
// '3' goes out as 3, type '3' as 51.
int32_t chiffre(char c) { return static_cast<int32_t>(static_cast<unsigned char>(c)) - '0'; }
int32_t code(char c) { return static_cast<unsigned char>(c); }
// Warnings are the statuses 0xC000 to 0xCFFF: 0xC005 is one, 0xD000 and 0xE310 are not.
bool avertissement(uint16_t r) { return r >= 0xC000 && r <= 0xCFFF; }
// The statuses whose output the service hands over.
bool garde_sortie(uint16_t r) { return r == 0 || r == kDRENonCertifiee || avertissement(r); }

// A zone published to the scripts for the time of one step.
struct Publication {
  uint16_t zone = kAucuneZone;
  void* racine = nullptr;
  // Covers the paths that leave without calling liberer. The status is lost here, so a caller that
  // needs it calls liberer itself first.
  ~Publication() { liberer(); }
  uint16_t liberer() {
    uint16_t r = 0;
    if (zone != kAucuneZone) r = MC_usLibererZoneMemoire(zone);
    // Forgetting the zone makes a second call harmless: the destructor that runs after an explicit
    // liberer does not give the same zone back twice.
    zone = kAucuneZone;
    vJSRetirerRacine(racine);
    return r;
  }
};

// State shared by the steps of one call. The input and output are references and the resource
// names plain pointers, so it must not outlive the service call that supplied them.
struct Construction {
  const char* ressourcePS;
  const char* ressourceLecteur;
  const char* codePorteur;
  char mode;
  char type;
  uint8_t famille;
  uint8_t duv;
  const T_MatriceZData& entree;
  T_MatriceZData& sortie;
  // Differs from TTailleZone[0], which holds the whole block's length while building goes on.
  // ajouter_article moves this mark forward, and usFSEMEFParamOut cuts the block to it at the end.
  uint32_t fin = 0;       // end of the data written in the output
  std::string squelette;  // the skeleton script's text
};

// The bytes of the output from a position, in one block.
std::span<uint8_t> octets_sortie(const T_MatriceZData& m, const T_PositionMatrice& p, uint32_t n) {
  // The position is compared with the block length before the subtraction below, which is unsigned
  // and would wrap otherwise. A range that crosses into the next block gives an empty span, which
  // usFSECreeFSEB2 turns into an internal error.
  if (p.usIndiceMatrice >= m.sNbZData || p.szPosDansMatrice > m.TTailleZone[p.usIndiceMatrice] ||
      n > m.TTailleZone[p.usIndiceMatrice] - p.szPosDansMatrice)
    return {};
  return {m.TZData[p.usIndiceMatrice] + p.szPosDansMatrice, n};
}

// On success s holds, as the callers use it: s[0] and s[1] the record counts of the FSE and DRE,
// s[2] the length of the output block, s[3] and s[4] their group numbers. The script is told the
// article's length because the block is allocated here, before the article is appended.
[[nodiscard]] uint16_t usFSECreationSqueletteFacture(Construction& b, uint32_t lgArticle, int32_t s[5]) {
  EnvironnementJS& e = environnement_js();
  // The zone the script makes goes back however the script ends.
  ZoneCreeeParScript zs;
  uint16_t r = zs.preparer("ZoneSortie");
  const ArgumentJS args[] = {ArgumentJS::Entier(b.famille), ArgumentJS::Entier(code(b.type)),
                             ArgumentJS::Entier(chiffre(b.mode)), ArgumentJS::Entier(static_cast<int32_t>(lgArticle))};
  void* parametres = nullptr;
  if (r == 0) r = MS_usCreerParametresSortie(e.contexte, e.global, "ParametresSortie", &parametres);
  if (r == 0) {
    int32_t resultat = 0;
    r = usJSAppeler("NKL_FACSqueletteFacture", args, resultat);
    // No invoice can be built without a skeleton, so a script that did not run is an error here.
    if (r == kScriptNonExecute) r = NKL_ERR_INTERNE;
    if (r == 0) r = usStatutScript(resultat);
  }
  // Taken back whatever r is, but its status is kept aside and counts only when nothing failed
  // earlier.
  const uint16_t rz = zs.reprendre();
  // Numbers are read from indexes 0 to 4 and the text from index 5. The root on the parameters may
  // be removed only after both reads.
  for (uint16_t i = 0; r == 0 && i < 5; ++i) r = MS_usLireParametreSortie(e.contexte, parametres, i, &s[i]);
  if (r == 0) r = usJSLireParametreTexte(parametres, 5, b.squelette);
  vJSRetirerRacine(parametres);
  if (r == 0) r = rz;
  uint8_t* buffer = nullptr;
  uint32_t donnees = 0;
  if (r == 0) r = MC_pucLireBuffer(zs.zone(), &donnees, &buffer);
  // The skeleton goes into an output block of the length the script gives.
  if (r == 0 && (s[2] <= 0 || donnees > static_cast<uint32_t>(s[2]))) r = NKL_ERR_INTERNE;
  if (r == 0) r = usMEMAllouerZoneSortie(static_cast<uint32_t>(s[2]), b.sortie);
  if (r == 0) {
    // Copied while zs is still in scope, as the buffer belongs to its zone. The rest of the block,
    // s[2] - donnees bytes, stays free for what is added later.
    std::memcpy(b.sortie.TZData[0], buffer, donnees);
    b.fin = donnees;
  }
  return r;
}

// Field 2 of the invoice's group: where its records lie.
[[nodiscard]] uint16_t position_factures(const T_MatriceZData& m, uint16_t groupe, T_PositionMatrice& p, uint32_t& lg) {
  return usMANGetAdresseChamp(groupe, 1, 2, m, p, lg);
}

[[nodiscard]] uint16_t usScriptMajFact(const Construction& b, uint8_t genre, std::span<uint8_t> facture) {
  Publication f;
  uint16_t r = usScriptInitialiserZoneMemoire(facture.data(), static_cast<uint32_t>(facture.size()), false, "Facture",
                                              f.zone, f.racine);
  const ArgumentJS args[] = {ArgumentJS::Entier(chiffre(b.mode)), ArgumentJS::Entier(code(b.type)),
                             ArgumentJS::Entier(genre), ArgumentJS::Entier(static_cast<int32_t>(facture.size()))};
  // The script's number goes only to the trace; the result that matters is what it did to the zone
  // "Facture".
  int32_t sortie[1] = {0};
  bool execute = false;
  if (r == 0) r = usJSAppelerAvecSorties("NKL_MajFact", args, sortie, execute);
  if (r == 0 || !execute) {
    if (!execute && r == kScriptNonExecute) r = NKL_ERR_INTERNE;
  }
  if (r == 0) tracer(kSousModule, "NKL_MajFact : %ld", static_cast<long>(sortie[0]));
  return r;
}

// Steps 9 and 10 of one invoice: ciphering, replacing invoice, digest,
// certification, certified output, unmasking.
[[nodiscard]] uint16_t securiser(Construction& b, uint8_t genre, const T_PositionMatrice& position,
                                 std::span<uint8_t> facture, uint8_t& chiffree) {
  // Ciphering and the replacing-invoice script work on this copy, so the output keeps its masked
  // records if either of them fails.
  std::vector<uint8_t> copie(facture.begin(), facture.end());
  ValeurChiffrement valeur{};
  chiffree = 1;
  uint16_t r = usCHIFFacture(b.ressourceLecteur, b.mode, copie, genre, b.duv, valeur, chiffree);
  std::string texteRemplacant;
  int32_t entierRemplacant = 0;
  if (r == 0) {
    Publication p;
    r = usScriptInitialiserZoneMemoire(copie.data(), static_cast<uint32_t>(copie.size()), false,
                                       "ZoneFactureRemplacant", p.zone, p.racine);
    const ArgumentJS args[] = {ArgumentJS::Entier(chiffre(b.mode)), ArgumentJS::Entier(genre),
                               ArgumentJS::Entier(code(b.type))};
    std::string s[2];
    bool execute = false;
    if (r == 0) r = usJSAppelerAvecSortiesTexte("NKL_FACRemplacant", args, s, execute);
    if (!execute && r == kScriptNonExecute) r = NKL_ERR_INTERNE;
    // At most 9 characters of the first text are kept. The second is read as a decimal number, and
    // strtol gives 0 for text without one.
    texteRemplacant = s[0].substr(0, 9);
    entierRemplacant = static_cast<int32_t>(std::strtol(s[1].c_str(), nullptr, 10));
  }
  // The copy must still have the invoice's length, since all of its bytes are written over the
  // span.
  if (r == 0) std::copy(copie.begin(), copie.end(), facture.begin());
  Condensat condensat{};
  // Computed after the copy back, so the digest covers the ciphered invoice as changed by the
  // script. Without ciphering it stays at its initial value.
  if (r == 0 && chiffree == 1) condensat = condensat_facture(facture);
  uint16_t numLogSitu = 0;
  if (r == 0) {
    T_PositionMatrice p;
    uint32_t lg = 0;
    r = usMANGetAdresseChamp(1110, 1, 4, b.entree, p, lg);
    // A professional group without the field has situation 0.
    if (r == kErreur) {
      r = 0;
      lg = 0;
    }
    uint8_t premier = 0;
    // One byte is enough: only the first byte of the field is used as the situation number.
    if (r == 0 && lg > 0) r = usMANExtraitDonneesZDataDansSegment(b.entree, p, 1, &premier);
    numLogSitu = premier;
  }
  // The blank remains, and reaches NKL_FACMajFactCertif, when certification sets no mark.
  char marque = ' ';
  if (r == 0) {
    Certification c;
    c.ressourcePS = b.ressourcePS;
    c.ressourceLecteur = b.ressourceLecteur;
    c.codePorteur = b.codePorteur;
    c.mode = b.mode;
    c.numLogSitu = static_cast<uint8_t>(numLogSitu);
    c.sortie = &b.sortie;
    c.position = position;
    c.copie = copie;
    c.valeur = valeur;
    c.condensat = condensat;
    c.genre = genre == 1 ? '1' : '2';
    c.chiffree = chiffree == 1;
    if (genre == 1) {
      // For an FSE in mode '4', a missing ciphering is refused before certification is tried. For
      // a DRE, below, certification is tried first and its status decides.
      if (chiffree == 0 && b.mode == '4') {
        r = kLecteurSansChiffrement;
      } else {
        r = usLECCertifierFact(c, marque);
        tracer(kSousModule, "usLECCertifierFact(140) usResultat = 0x%04X", static_cast<unsigned>(r));
      }
    } else {
      r = usLECCertifierFact(c, marque);
      // A DRE may go without certification in modes '1', '3' and '5': the status becomes 0xE310,
      // whose output is kept, and chiffree drops to 0 for the script below and for the caller's
      // unmasking. In mode '4' with ciphering done, 0xF022 is returned unchanged.
      if (r == kPasDeFonction && (b.mode == '1' || b.mode == '3' || b.mode == '5')) {
        r = kDRENonCertifiee;
        chiffree = 0;
      } else if (r == kPasDeFonction && b.mode == '4' && chiffree == 0) {
        r = kLecteurSansChiffrement;
      }
    }
  }
  if (r == 0 || r == kDRENonCertifiee) {
    Publication p;
    // A separate status, so that 0xE310 survives when the script succeeds. Only a nonzero rp
    // replaces it.
    uint16_t rp =
        usScriptInitialiserZoneMemoire(b.sortie.TZData[0], b.fin, true, "ZoneSortieCertifAMaj", p.zone, p.racine);
    const ArgumentJS args[] = {ArgumentJS::Entier(chiffre(b.mode)),
                               ArgumentJS::Entier(genre),
                               ArgumentJS::Entier(code(b.type)),
                               ArgumentJS::Entier(chiffree),
                               ArgumentJS::Texte(std::string_view(&marque, 1)),
                               ArgumentJS::Texte(texteRemplacant),
                               ArgumentJS::Entier(entierRemplacant),
                               ArgumentJS::Entier(0)};
    if (rp == 0) {
      int32_t resultat = 0;
      rp = usJSAppeler("NKL_FACMajFactCertif", args, resultat);
      if (rp == kScriptNonExecute) rp = NKL_ERR_INTERNE;
      if (rp == 0) rp = usStatutScript(resultat);
    }
    if (rp) r = rp;
  }
  // There is no early return above, so each status path comes through these wipes.
  vEffacerOctets(copie.data(), copie.size());
  vEffacerOctets(condensat.data(), condensat.size());
  return r;
}

// Fills one group's invoice in place. The order matters: records are completed and passed to
// NKL_MajFact in clear, then masked, then secured, and unmasked only if the output will be handed
// over.
[[nodiscard]] uint16_t usFSECreeFSEB2(Construction& b, uint8_t genre, uint16_t groupe, uint32_t taille) {
  T_PositionMatrice position;
  uint32_t lgChamp = 0;
  uint16_t r = position_factures(b.sortie, groupe, position, lgChamp);
  // The size must be a nonzero whole number of records and fit in the group's field. This also
  // stops a record count of 0 from the skeleton script.
  if (r == 0 && (taille == 0 || taille % kTailleB2 != 0 || lgChamp < taille)) r = NKL_ERR_INTERNE;
  if (r) return r;
  const FactureB2 f{b.sortie, position, taille};
  r = usFSEMajB2AvecDataIn(b.entree, b.famille, genre, b.type, f);
  if (r == 0 && b.squelette.size() >= 8) {
    // The skeleton's text into the first "2A" record, over blanks only.
    ChampB2 c;
    c.type = id_type("2A");
    c.position = 68;
    c.lg = 6;
    // Characters 2 to 7 of the text: "AB123456" gives "123456". The size test above guarantees
    // that these 6 bytes exist.
    c.valeur = std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(b.squelette.data()) + 2, 6);
    c.blancSeulement = true;
    const uint16_t rc = usFSEMajChampB2(f, c);
    // A return of 1 is not treated as an error; another nonzero status stops the invoice.
    if (rc != 1) r = rc;
  }
  if (r == 0) r = usFSEMajChampsB2Restants(genre, b.type, b.mode, f);
  if (r == 0) r = usFSEMajChampB2ActeDet(f, genre);
  // A view of the output block itself, so the steps below change the output directly.
  const std::span<uint8_t> facture = octets_sortie(b.sortie, position, taille);
  if (r == 0 && facture.empty()) r = NKL_ERR_INTERNE;
  if (r == 0) r = usScriptMajFact(b, genre, facture);
  // The invoice holds health data: only its length goes to the trace.
  if (r == 0) tracer(kSousModule, "facture : %lu octets", static_cast<unsigned long>(taille));
  if (r == 0) r = usMasquageFactures(b.mode, genre, facture, 1, 1, 1);
  // Remembered because r changes below: an invoice whose masking failed must not go through
  // unmasking.
  const bool masquee = r == 0;
  uint8_t chiffree = 1;
  // Mode '2' has only this step, and mode '0' has neither this one nor securiser: its invoice is
  // just masked and unmasked.
  if (r == 0 && b.mode == '2') {
    const std::optional<std::vector<uint8_t>> vide = std::vector<uint8_t>{0};
    r = usCHIFMajCertifFact(vide, facture, '2', genre, b.duv, {});
  }
  if (r == 0 && (b.mode == '1' || b.mode == '3' || b.mode == '4' || b.mode == '5'))
    r = securiser(b, genre, position, facture, chiffree);
  // Every status whose output the host gets back has its invoice unmasked:
  // a script's warning keeps the output as 0 and 0xE310 do.
  if (masquee && garde_sortie(r)) {
    // The same call with 2 in place of 1 undoes the masking, and it needs chiffree as securiser
    // left it. Success leaves r alone, so a warning or 0xE310 still reaches the caller.
    const uint16_t rm = usMasquageFactures(b.mode, genre, facture, 2, chiffree, 1);
    if (rm) r = rm;
  }
  return r;
}

// The article at the end of the FSE's records: one segment when the FSE is
// the last group, else record by record before the DRE group.
[[nodiscard]] uint16_t ajouter_article(Construction& b, uint16_t groupeFSE, bool dre, const std::string& article) {
  T_MatriceZData& m = b.sortie;
  T_PositionMatrice posGroupe, posDonnees, fin;
  uint16_t rang = 0;
  uint32_t lg = 0;
  if (uint16_t r = usMANGetCompteurGroupe(groupeFSE, 1, m, posGroupe, rang)) return r;
  // The engine is given the end of the written data, not the end of the block, and moves it as
  // bytes are added.
  fin.szPosDansMatrice = b.fin;
  if (!dre) {
    if (uint16_t r = usMANGetAdresseChampGroupeCourant(2, m, posGroupe, posDonnees, lg)) return r;
    // The engine extends a field from the positions of its group's and its
    // own coded lengths.
    T_PositionMatrice posChamp = posDonnees, posLgGroupe = posGroupe;
    // The field's position goes back over its coded length, and the group's goes 2 bytes forward
    // to reach its own.
    if (usMANReculeDansZone(m, posChamp, taille_longueur(lg)) != 0 || usMANAvanceDansZone(m, posLgGroupe, 2) != 0)
      return NKL_ERR_INTERNE;
    if (uint16_t r = usMANAddSegmentDansDataOut(reinterpret_cast<const unsigned char*>(article.data()),
                                                static_cast<uint32_t>(article.size()), 0, 0, true, m, posLgGroupe,
                                                posChamp, fin))
      return r;
  } else {
    for (size_t o = 0; o < article.size(); o += kTailleB2) {
      // Read again on each turn because the field has grown: with a starting length L, the records
      // go in at L, then L + kTailleB2, then L + 2 * kTailleB2. Inserting at the first address
      // each time would reverse their order.
      if (uint16_t r = usMANGetAdresseChampGroupeCourant(2, m, posGroupe, posDonnees, lg)) return r;
      T_PositionMatrice insertion = posDonnees;
      if (usMANAvanceDansZone(m, insertion, lg) != 0) return NKL_ERR_INTERNE;
      if (uint16_t r =
              usMANInsertSegmentDansDataOut(reinterpret_cast<const unsigned char*>(article.data()) + o,
                                            static_cast<uint8_t>(kTailleB2), true, 2, m, posGroupe, insertion, fin))
        return r;
    }
  }
  // Needed by the later steps: the certification script's zone and the final length are both taken
  // from b.fin.
  b.fin = fin.szPosDansMatrice;
  return 0;
}

[[nodiscard]] uint16_t usFSEMEFParamOut(Construction& b) {
  // Modes '2' and '4' carry no configuration article.
  const bool avecArticle = b.mode == '0' || b.mode == '1' || b.mode == '3' || b.mode == '5';
  std::string article;
  if (avecArticle) {
    std::string triples;
    // The article is optional: when it cannot be obtained it stays empty and the invoice is built
    // without it.
    const uint16_t ra = usSPDonneArticleConfiguration(b.ressourcePS, true, triples);
    if (ra == 0 || ra == 1) static_cast<void>(usVOR_DonneArticleConfiguration(triples, article));
    // ajouter_article reads whole records of kTailleB2 bytes, so an article with a partial one is
    // dropped entirely. This comes before the skeleton, which is then told a length of 0.
    if (article.size() % kTailleB2 != 0) article.clear();
  }
  int32_t s[5] = {};
  uint16_t r = usFSECreationSqueletteFacture(b, static_cast<uint32_t>(article.size()), s);
  Publication zoneFacture;
  if (r == 0) {
    uint16_t z = kAucuneZone;
    // The zone lies over the output block, with the block's length as capacity and b.fin as the
    // part already filled.
    r = MC_usInitialiserZoneMemoireNonPlein(b.sortie.TZData[0], b.sortie.TTailleZone[0], b.fin, &z, 1);
    // Recorded before the publication to the scripts, so the zone is given back even if that next
    // step fails.
    if (r == 0) zoneFacture.zone = z;
    if (r == 0)
      r = MS_usInitialiserZoneMemoire(environnement_js().contexte, environnement_js().global, "ZoneFacture", z,
                                      &zoneFacture.racine);
  }
  const auto groupeFSE = static_cast<uint16_t>(s[3]);
  const auto groupeDRE = static_cast<uint16_t>(s[4]);
  // Type '1' builds the FSE, '2' the DRE and '3' both, the FSE first.
  if (r == 0 && (b.type == '1' || b.type == '3')) {
    r = usFSECreeFSEB2(b, 1, groupeFSE, static_cast<uint32_t>(s[0]) * kTailleB2);
    // Appended after the FSE is secured, so the article is neither masked nor ciphered with it. It
    // shifts the DRE group, which is harmless because usFSECreeFSEB2 looks its group up by number
    // afterwards.
    if (r == 0 && avecArticle && !article.empty()) r = ajouter_article(b, groupeFSE, groupeDRE != 0, article);
  }
  if (r == 0 && (b.type == '2' || b.type == '3')) {
    const uint16_t rd = usFSECreeFSEB2(b, 2, groupeDRE, static_cast<uint32_t>(s[1]) * kTailleB2);
    if (rd) r = rd;
  }
  // From here the block length is that of the data. It must come after both invoices, since the
  // free space behind b.fin is what the article grows into.
  if (b.sortie.sNbZData > 0) b.sortie.TTailleZone[0] = b.fin;
  // An invoice tells the tracking its outcome; the history that a lot carried
  // is the lot's alone to reset, once that lot was sent.
  static_cast<void>(VOR_NKLTraitementFacture(r == 0 || avertissement(r) ? 1 : 0));
  // Released explicitly rather than by the destructor, so that a failure can be reported when
  // nothing else went wrong.
  const uint16_t rl = zoneFacture.liberer();
  if (r == 0) r = rl;
  return r;
}

}  // namespace

[[nodiscard]] uint16_t usFSEFormaterFactures(const char* ressourcePS, const char* ressourceLecteur,
                                             const char* codePorteur, char cTypeFactures, char cModeSecur,
                                             AppelService& c) {
  uint8_t famille = 0, duv = 1;
  // The control supplies the family and duv that the building relies on. Any nonzero status ends
  // the service before an output is allocated.
  uint16_t r = usFSEControle(cModeSecur, cTypeFactures, {c.entree, c.zoneEntree, c.racineEntree}, famille, duv);
  if (r) return r;
  // Initialised by position, so the values must follow the order of the fields of Construction;
  // the last two are fin and squelette.
  Construction b{ressourcePS, ressourceLecteur, codePorteur, cModeSecur, cTypeFactures, famille, duv,
                 c.entree,    c.sortie,         0,           {}};
  return usFSEMEFParamOut(b);
}

}  // namespace nkl

uint16_t NKL_FormaterFactures(const char* pcRessourcePS, const char* pcRessourceLecteur, const char* pcCodePorteur,
                              char cTypeFactures, char cModeSecur, const void* pZDataIn, int32_t szTailleDataIn,
                              void** pZDataOut, uint32_t* pszTailleDataOut) {
  nkl::ArgumentsService a;
  a.pZDataIn = pZDataIn;
  a.szTailleDataIn = szTailleDataIn;
  a.pZDataOut = pZDataOut;
  a.pszTailleDataOut = pszTailleDataOut;
  // The lambda holds the parameters by reference, so it must run before this function returns.
  return nkl::usExecuterService(nkl::Service::FormaterFactures, a, [&](nkl::AppelService& c) {
    return nkl::usFSEFormaterFactures(pcRessourcePS, pcRessourceLecteur, pcCodePorteur, cTypeFactures, cModeSecur, c);
  });
}
