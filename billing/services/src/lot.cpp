// Lot building: the lot scripts, the installed-base article of a network
// series, the lot's output groups from tables 300, 301 and 310, and the two
// certification requests handed to the lot certification.
#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <commod.h>

#include "acces_tables.h"
#include "base_installee.h"
#include "billsvc.h"
#include "cadre.h"
#include "catalogue.h"
#include "lecteur.h"
#include "lots.h"
#include "masquage.h"
#include "memoire.h"
#include "outils_services.h"
#include "trace.h"
#include "zone_parametres.h"

namespace nkl {
namespace {

// Builds the answer to one lot request and has the lot certified. NKL_FormaterLot runs
// usLOTFormaterLot inside the service frame. There a script first fills a Lot, whose rank, type,
// groups and invoice count steer every later step. The requests must be sized before the scripts
// fill the invoices' zone, since that zone lies inside msg131. The output must follow, because the
// calculated values it prints are left in column 4 of table 310. The only state this code itself
// keeps between calls is the article in pcDataOutVOR; a status other than 0 skips the remaining
// building steps.
constexpr uint16_t kSousModule = 3;
constexpr uint8_t kTypeReseau = 10;          // written for network lots only
constexpr uint8_t kTypeNomPS = 27;           // the professional's name in plain capitals
constexpr uint8_t kTypeArticle = 28;         // the lot configuration article
constexpr size_t kZoneNomPS = 64;            // work area of the name
constexpr size_t kTailleCertifFacture = 32;  // one invoice's slot in the invoices' zone
constexpr uint32_t kMaxRequete = 0xFFFF;     // request sizes are 16-bit

// Plain capitals: digits and capitals stay, small letters and accented
// Latin-1 letters become their capital, everything else a blank.
constexpr std::array<uint8_t, 256> table_capitales() {
  // Every byte starts as a blank and the later loops overwrite the ones that have a capital, so a
  // byte in no range stays blank: 0xD7 and 0xF7, the multiplication and division signs, are left
  // out of the ranges on purpose of that rule. One byte gives exactly one byte, so a converted
  // name keeps its length.
  std::array<uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) t[c] = ' ';
  for (int c = '0'; c <= '9'; ++c) t[c] = static_cast<uint8_t>(c);
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = static_cast<uint8_t>(c);
  for (int c = 'a'; c <= 'z'; ++c) t[c] = static_cast<uint8_t>(c - 'a' + 'A');
  struct Plage {
    int de, a;
    char lettre;
  };
  constexpr Plage plages[] = {
      {0xC0, 0xC6, 'A'}, {0xE0, 0xE6, 'A'}, {0xC7, 0xC7, 'C'}, {0xE7, 0xE7, 'C'}, {0xC8, 0xCB, 'E'}, {0xE8, 0xEB, 'E'},
      {0xCC, 0xCF, 'I'}, {0xEC, 0xEF, 'I'}, {0xD0, 0xD0, 'D'}, {0xF0, 0xF0, 'D'}, {0xD1, 0xD1, 'N'}, {0xF1, 0xF1, 'N'},
      {0xD2, 0xD6, 'O'}, {0xD8, 0xD8, 'O'}, {0xF2, 0xF6, 'O'}, {0xF8, 0xF8, 'O'}, {0xD9, 0xDC, 'U'}, {0xF9, 0xFC, 'U'},
      {0xDD, 0xDD, 'Y'}, {0xFD, 0xFD, 'Y'}, {0xFF, 0xFF, 'Y'}, {0xDF, 0xDF, 'B'}};
  // Both ends of a range are included: 0xE8 to 0xEB all give 'E', so a name holding 0xE9 gets a
  // plain 'E' there.
  for (const Plage& p : plages)
    for (int c = p.de; c <= p.a; ++c) t[c] = static_cast<uint8_t>(p.lettre);
  return t;
}
constexpr std::array<uint8_t, 256> g_ucConverEtenduAlpha = table_capitales();

// What "NKL_LOT_RechTypeLot_CtrlLot" tells of the lot.
struct Lot {
  char uc_VG_TypeLot = 0;
  bool bLotFSE = false;
  uint8_t ucCodeFonct = 0;
  uint8_t rang = 0;
  std::string flux;  // the one-character text for the article builder
  uint16_t usGroupe_FAC = 0, usGroupe_CRL = 0, usGroupe_Caract_Lot = 0, usGroupe_Lot_Out = 0;
  bool bSecuriser = false;
  uint32_t nbFactures = 0;
};

// The installed-base article of a network series, kept from its first lot
// to its last one.
std::optional<std::string>& pcDataOutVOR() {
  // The optional tells "no article kept" from "an article kept that is empty"; usLOTFormaterLot
  // tests only whether it is set. Being static, it outlives the call and is shared by the whole
  // process.
  static std::optional<std::string> a;
  return a;
}

[[nodiscard]] uint16_t usSCRIPT_LOT_RechTypeLot_CtrlLot(Lot& lot) {
  // The script gives eleven outputs by position. Slots 0 and 4 are read as texts, the others stay
  // numbers, so this layout must change together with the script.
  std::array<SortieScript, 11> s{};
  s[0] = SortieScript::Texte();
  s[4] = SortieScript::Texte();
  const uint16_t r = usAppelerScriptRequis("NKL_LOT_RechTypeLot_CtrlLot", {}, s);
  if (r != 0) return r;
  lot.uc_VG_TypeLot = s[0].chaine.empty() ? '\0' : s[0].chaine[0];
  lot.bLotFSE = s[1].entier != 0;
  lot.ucCodeFonct = static_cast<uint8_t>(s[2].entier);
  lot.rang = static_cast<uint8_t>(s[3].entier);
  lot.flux = s[4].chaine;
  lot.usGroupe_FAC = static_cast<uint16_t>(s[5].entier);
  lot.usGroupe_CRL = static_cast<uint16_t>(s[6].entier);
  lot.usGroupe_Caract_Lot = static_cast<uint16_t>(s[7].entier);
  lot.usGroupe_Lot_Out = static_cast<uint16_t>(s[8].entier);
  lot.bSecuriser = s[9].entier != 0;
  // A negative count is brought to 0 before the cast; -1 would otherwise become 4294967295
  // invoices and upset the request sizes.
  lot.nbFactures = static_cast<uint32_t>(std::max(s[10].entier, 0));
  tracer(kSousModule, "TypeLot = %c, CodeFonct = %u, Rang = %u, Securiser = %u, NbFactures = %u",
         lot.uc_VG_TypeLot ? lot.uc_VG_TypeLot : ' ', static_cast<unsigned>(lot.ucCodeFonct),
         static_cast<unsigned>(lot.rang), static_cast<unsigned>(lot.bSecuriser), static_cast<unsigned>(lot.nbFactures));
  return 0;
}

// usLOTAnalyseFSE: the scripts fill the invoices' zone of the request and
// give the calculated values of table 310.
[[nodiscard]] uint16_t usLOTAnalyseFSE(const Lot& lot, std::span<uint8_t> zoneFactures) {
  // Table 310 has one row per calculated value, and its row count sets how many outputs are
  // expected from the script. Column 4 is cleared first, so values from an earlier lot cannot
  // remain when the script fails.
  const uint16_t lignes = usGTNombreLignes(310);
  for (uint16_t i = 0; i < lignes; ++i) bGTFixerValeur(310, i, 4, 0);
  ZonePubliee zone;
  // With no invoices the span is empty and may carry a null pointer; this byte gives the zone a
  // real address with size 0.
  static uint8_t vide[1];
  uint16_t r = zone.publier(zoneFactures.empty() ? vide : zoneFactures.data(),
                            static_cast<uint32_t>(zoneFactures.size()), false, "ZoneCertif");
  if (r != 0) return r;
  const std::string type(1, lot.uc_VG_TypeLot);
  const ArgumentJS args[] = {ArgumentJS::Texte(type), ArgumentJS::Entier(lot.usGroupe_CRL),
                             ArgumentJS::Entier(lot.usGroupe_FAC),
                             ArgumentJS::Entier(static_cast<int32_t>(lot.nbFactures))};
  // Slot 0 is the number of values the script says it calculated, slot 1 + i the value of row i.
  // With 3 rows, 4 slots are read.
  std::vector<SortieScript> s(1u + lignes);
  r = usAppelerScriptRequis("NKL_LOT_CtrlB2", args, s);
  if (r == 0 && static_cast<uint8_t>(s[0].entier) != static_cast<uint8_t>(lignes)) {
    tracer_erreur(kSousModule, "Nombre de champs calcules (%d) different de la table (%u)", s[0].entier,
                  static_cast<unsigned>(lignes));
    r = kScriptErreur;
  }
  // The values are stored only once the count has agreed; after a failure column 4 keeps its
  // zeros.
  for (uint16_t i = 0; r == 0 && i < lignes; ++i) bGTFixerValeur(310, i, 4, s[1u + i].entier);
  return r;
}

// The writing of the lot's output.
struct Ecriture {
  T_MatriceZData& sortie;
  T_PositionMatrice fin{}, groupe{}, champ{};
  bool champOuvert = false;  // a parameter of the current row was written

  // Adds one value to the current field. A width of 0 means no limit; with another width a longer
  // value is refused, not cut. champOuvert tells the engine whether to open a field or continue
  // the one just written, and turns true only after a successful write, so a parameter that was
  // skipped or failed does not count as the field's first.
  uint16_t ecrire(const unsigned char* octets, uint32_t lg, uint32_t largeur, uint8_t type) {
    static const unsigned char kVide[1] = {0};
    if (largeur != 0 && lg > largeur) {
      tracer_erreur(kSousModule, "Valeur de %u octets pour une largeur de %u", static_cast<unsigned>(lg),
                    static_cast<unsigned>(largeur));
      return kErreur;
    }
    const uint16_t r =
        usMANAddSegmentDansDataOut(lg ? octets : kVide, lg, largeur, type, champOuvert, sortie, groupe, champ, fin);
    champOuvert = champOuvert || r == 0;
    return r;
  }
};

// One parameter of an output field.
[[nodiscard]] uint16_t usLOTParametre(const Lot& lot, const PortionSortie& p, const T_MatriceZData& entree,
                                      std::span<const uint8_t> article, Ecriture& e) {
  // The source of the value is chosen in a fixed order: article, default value through the script,
  // calculated value, then input field. The article test must come first, because an article
  // parameter also carries a default value and would otherwise go to the script.
  uint8_t type = p.typePortion;
  uint32_t largeur = p.lgChamp;
  if (p.valeurParDefaut && type == kTypeArticle) {
    // No article means nothing is written and the status is still 0, so the field may be opened by
    // a later parameter or not at all.
    if (article.empty()) return 0;
    return e.ecrire(article.data(), static_cast<uint32_t>(article.size()), static_cast<uint32_t>(article.size()), type);
  }
  if (p.valeurParDefaut) {
    const std::string typeLot(1, lot.uc_VG_TypeLot);
    const ArgumentJS args[] = {ArgumentJS::Texte(typeLot), ArgumentJS::Entier(type), ArgumentJS::Entier(p.lgChamp),
                               ArgumentJS::Texte(*p.valeurParDefaut)};
    // The script may change the type and the width as well as the text: the outputs are type,
    // text, length and width, in that order.
    std::array<SortieScript, 4> s{SortieScript::Entier(), SortieScript::Texte(), SortieScript::Entier(),
                                  SortieScript::Entier()};
    if (uint16_t r = usAppelerScriptRequis("NKL_LOT_MefLot", args, s)) return r;
    type = static_cast<uint8_t>(s[0].entier);
    largeur = static_cast<uint32_t>(std::max(s[3].entier, 0));
    const auto lg = static_cast<uint32_t>(std::max(s[2].entier, 0));
    // The length comes from the script separately from the text, so it is checked against the
    // bytes really received before they are read.
    if (lg > s[1].chaine.size()) return kErreur;
    return e.ecrire(reinterpret_cast<const unsigned char*>(s[1].chaine.data()), lg, largeur, type);
  }
  if (p.champCalcule == 1) {
    if (p.indiceChampCalc >= usGTNombreLignes(310)) return kErreur;
    // The value is printed as an unsigned 32-bit number, at most ten digits, so the 16-byte buffer
    // cannot run out and the conversion status needs no test.
    const auto valeur = static_cast<uint32_t>(lGTValeur(310, p.indiceChampCalc, 4));
    char texte[16];
    const auto [fin, ec] = std::to_chars(texte, texte + sizeof texte, valeur);
    return e.ecrire(reinterpret_cast<const unsigned char*>(texte), static_cast<uint32_t>(fin - texte), largeur, type);
  }
  // Ranks 0 to 3 are the ones without network mode; for them the parameter is left out and the
  // status stays 0.
  if (type == kTypeReseau && lot.rang <= 3) return 0;

  T_PositionMatrice pos{};
  uint32_t lg = 0;
  if (uint16_t r = usMANGetAdresseChamp(p.idGroupeEntree, 1, p.numChamp, entree, pos, lg)) return r;
  if (type == kTypeNomPS) {
    // The name is copied to a fixed work area, so its length must be checked before the
    // extraction. It goes through this copy because the conversion changes the bytes and the input
    // must stay as received.
    if (lg > kZoneNomPS) {
      tracer_erreur(kSousModule, "Nom du PS de %u octets, au plus %u", static_cast<unsigned>(lg),
                    static_cast<unsigned>(kZoneNomPS));
      return kErreur;
    }
    std::array<unsigned char, kZoneNomPS> nom{};
    if (uint16_t r = usMANExtraitDonneesZDataDansSegment(entree, pos, lg, nom.data())) return r;
    for (uint32_t i = 0; i < lg; ++i) nom[i] = g_ucConverEtenduAlpha[nom[i]];
    return e.ecrire(nom.data(), lg, largeur, kTypeAlphanumerique);
  }
  // A portion that starts at or after the end of its field has nothing to give, and one blank
  // takes its place. An empty field with a start of 0 also comes here, since 0 >= 0. Past this
  // test lg - debutPortion is at least 1, so the subtraction below cannot wrap.
  if (p.debutPortion >= lg) {
    tracer(kSousModule, "Type de flux, unite monetaire ou no homologation pas dans le CRL, on force a 0x20");
    static const unsigned char kBlanc[1] = {' '};
    return e.ecrire(kBlanc, 1, largeur, type);
  }
  // Without a portion the whole field is taken. With one, a field of 10 bytes, a start of 8 and a
  // portion of 5 give min(5, 10 - 8) = 2 bytes.
  uint32_t n = lg;
  if (p.portion == 1) {
    // A portion never reads past its field.
    n = std::min<uint32_t>(p.lgPortion, lg - p.debutPortion);
    if (usMANAvanceDansZone(entree, pos, p.debutPortion) != 0) return kErreur;
  }
  if (largeur != 0 && n > largeur) return kErreur;
  const uint16_t r =
      usMANAddChampDataInDansDataOut(entree, pos, n, largeur, type, e.champOuvert, e.sortie, e.groupe, e.champ, e.fin);
  // This branch writes without Ecriture::ecrire, so it has to mark the field as open itself;
  // otherwise the row's next parameter would start a new field.
  if (r == 0) e.champOuvert = true;
  return r;
}

// usLOTMEFDataOut: the output of the lot.
[[nodiscard]] uint16_t usLOTMEFDataOut(const Lot& lot, const T_MatriceZData& entree, uint32_t tailleDonnees,
                                       std::span<const uint8_t> article, T_MatriceZData& sortie) {
  // The output blocks are allocated before anything is written, from the function code and the
  // size of the data. They are cut to the written length only at the end, so an early return
  // leaves them at their allocated size.
  if (uint16_t r = usMEMCalculeEtAlloueZoneSortie(lot.ucCodeFonct, tailleDonnees, sortie)) return r;
  Ecriture e{sortie};
  bool groupeCree = false;
  uint16_t dernierGroupe = 0;
  uint16_t idGroupe = 0, lgChamp = 0;
  uint8_t typeChamp = 0, nbParam = 0;
  // Walks the output rows of the lot's function code; any status other than 0 ends the walk and is
  // not reported as an error.
  for (uint16_t mode = kPremier; usGTGetFctGroupOut(mode, lot.ucCodeFonct, idGroupe, typeChamp, lgChamp, nbParam) == 0;
       mode = kSuivant) {
    // Consecutive rows with the same identifier share one group. Rows for groups 5, 5, 8 create
    // two groups, while 5, 8, 5 create three. groupeCree covers the first row, whose identifier
    // could equal the initial 0.
    if (!groupeCree || idGroupe != dernierGroupe) {
      if (uint16_t r = usMANAddGroupeDataOut(idGroupe, sortie, e.fin, e.groupe, e.champ)) return r;
      groupeCree = true;
      dernierGroupe = idGroupe;
    }
    // The parameters of one row make one field, side by side.
    e.champOuvert = false;
    for (uint16_t i = 1; i <= nbParam; ++i) {
      PortionSortie p;
      // Parameters are numbered from 1, and only that number is passed: the row is the one the
      // loop's usGTGetFctGroupOut has just selected.
      if (uint16_t r = usGTGetChpGrpIn(i, p)) return r;
      if (uint16_t r = usLOTParametre(lot, p, entree, article, e)) return r;
    }
  }
  vCouperSortie(sortie, e.fin);
  return 0;
}

// The two certification requests, zero-filled, with their header sizes.
struct Requetes {
  std::vector<uint8_t> msg131, msg140;
  uint32_t h9 = 0, h10 = 0;
};

// Computes both sizes and refuses the lot before allocating anything. For 10 invoices and an
// article of 50 bytes, msg131 takes h9 + 128 + 320 + 50 = h9 + 498 bytes.
[[nodiscard]] uint16_t preparer_requetes(const Lot& lot, size_t lgArticle, Requetes& q) {
  uint16_t r = usLECCalculerTailleMsgIn(9, q.h9);
  if (r == 0) r = usLECCalculerTailleMsgIn(10, q.h10);
  if (r != 0) return r;
  // The sum is made on 64 bits: the invoice count comes from a script, and 32 times a large count
  // would not fit in 32 bits and could slip under the limit.
  const uint64_t taille131 =
      kTailleCertifFacture * static_cast<uint64_t>(lot.nbFactures) + q.h9 + kTailleType6 + lgArticle;
  const uint64_t taille140 = static_cast<uint64_t>(q.h10) + 96 + kTailleCondensat;
  tracer(kSousModule, "usTailleMsgIn131 = %u", static_cast<unsigned>(std::min<uint64_t>(taille131, 0xFFFFFFFF)));
  tracer(kSousModule, "usTailleMsgIn140 = %u", static_cast<unsigned>(taille140));
  // Passing this test also proves that h9 and h10 fit in 16 bits, which certifier_lot relies on
  // when it narrows them.
  if (taille131 > kMaxRequete || taille140 > kMaxRequete) {
    tracer_erreur(kSousModule, "Requete de certification du lot trop longue");
    return kErreur;
  }
  q.msg131.assign(taille131, 0);
  q.msg140.assign(taille140, 0);
  return 0;
}

// The output, sized for the invoices and the article.
[[nodiscard]] uint16_t formater_sortie(const Lot& lot, const T_MatriceZData& entree, std::span<const uint8_t> article,
                                       T_MatriceZData& sortie) {
  T_PositionMatrice pos{};
  uint32_t lgFactures = 0;
  // Only the length of field 1 in the first occurrence of the invoice group is used here; the
  // position is not needed.
  if (uint16_t r = usMANGetAdresseChamp(lot.usGroupe_FAC, 1, 1, entree, pos, lgFactures)) return r;
  const uint64_t tailleDonnees = static_cast<uint64_t>(lgFactures) + article.size();
  if (tailleDonnees > kMaxBloc) return kErreur;
  return usLOTMEFDataOut(lot, entree, static_cast<uint32_t>(tailleDonnees), article, sortie);
}

// The certification, as one lot of the series.
[[nodiscard]] uint16_t certifier_lot(const char* ressourcePS, const char* ressourceLecteur, const char* codePorteur,
                                     const Lot& lot, const T_MatriceZData* entree, Requetes& q,
                                     std::span<const uint8_t> article, T_MatriceZData& sortie) {
  // The structure borrows everything: its spans and pointers refer to the requests, the article
  // and the zones of usLOTFormaterLot, which must stay alive and unresized until the certification
  // returns.
  LotACertifier c;
  c.ressourcePS = ressourcePS;
  c.ressourceLecteur = ressourceLecteur;
  c.codePorteur = codePorteur;
  c.entree = entree;
  c.msg131 = q.msg131;
  c.h9 = static_cast<uint16_t>(q.h9);
  c.msg140 = q.msg140;
  c.h10 = static_cast<uint16_t>(q.h10);
  c.rang = lot.rang;
  c.typeLot = lot.uc_VG_TypeLot;
  c.securiser = lot.bSecuriser;
  c.groupeCaractLot = lot.usGroupe_Caract_Lot;
  c.groupeLotOut = lot.usGroupe_Lot_Out;
  c.article = article;
  c.sortie = &sortie;
  return usLOTCertificationLot(c);
}

// usLOTFormaterLot.
[[nodiscard]] uint16_t usLOTFormaterLot(const char* ressourcePS, const char* ressourceLecteur, const char* codePorteur,
                                        AppelService& appel) {
  const T_MatriceZData& entreeAppel = appel.entree;
  T_MatriceZData& sortie = appel.sortie;
  Lot lot;

  // 1. The input published and checked; what the scripts make of the lot.
  ZonePubliee zoneEntree;
  // Only the first input block is published. The zone object lives until the function returns, so
  // the scripts called in the later steps can still read the input under this name.
  uint16_t r = zoneEntree.publier(entreeAppel.TZData[0], entreeAppel.TTailleZone[0], true, "ZoneEntree");
  if (r == 0) r = MC_usControlerFormatZoneMemoire(zoneEntree.zone());
  if (r == 0) r = usSCRIPT_LOT_RechTypeLot_CtrlLot(lot);
  if (r != 0) return r;

  // 2. A network series' first (or single) lot makes the series' article.
  std::optional<std::string>& vor = pcDataOutVOR();
  // Ranks 5 and 7 are network mode (4) plus first (1) or single (3). The old article is dropped
  // before the new one is made, so one left by an unfinished series cannot be reused. Both
  // statuses are ignored, and the optional is set even if the text is empty; ranks 4 and 6 find it
  // here on their own calls.
  if (lot.rang == 5 || lot.rang == 7) {
    static_cast<void>(usSPMajInfoComposant(entreeAppel));
    vor.reset();
    std::string triples;
    static_cast<void>(usSPDonneArticleConfiguration(ressourcePS, true, triples));
    vor = std::move(triples);
  }

  // 3. The lot's input without the invoices' articles, and the history.
  unsigned char* blocsLot[1] = {nullptr};
  uint32_t taillesLot[1] = {0};
  T_MatriceZData entreeLot{1, blocsLot, taillesLot};
  std::string article;
  bool faits = false;
  const T_MatriceZData* entree = &entreeAppel;
  if (lot.bLotFSE && vor) {
    r = usVOR_DonneArticleConfigurationLot(*vor, lot.flux.empty() ? ' ' : lot.flux[0], entreeAppel, entreeLot, article);
    // Set whatever the status, so that the clean-up of step 9 also runs when this call failed.
    // From here on the output and the certification read the copy, no longer the caller's input.
    faits = true;
    entree = &entreeLot;
  }

  // The view is taken after the article is complete, because a later change of the string could
  // move its bytes.
  const std::span<const uint8_t> octetsArticle(reinterpret_cast<const uint8_t*>(article.data()), article.size());

  // 4. The two requests, zero-filled.
  Requetes q;
  if (r == 0) r = preparer_requetes(lot, article.size(), q);
  // 5. The invoices' zone and the calculated values.
  if (r == 0)
    r = usLOTAnalyseFSE(
        lot, std::span<uint8_t>(q.msg131).subspan(q.h9 + kTailleType6, kTailleCertifFacture * lot.nbFactures));
  // 6, 7. The output, sized for the invoices and the article.
  if (r == 0) r = formater_sortie(lot, *entree, octetsArticle, sortie);
  // 8. The certification, as one lot of the series.
  if (r == 0) r = certifier_lot(ressourcePS, ressourceLecteur, codePorteur, lot, entree, q, octetsArticle, sortie);

  // 9. The history goes once the lot was sent.
  if (faits) {
    // The history is treated only for a lot that succeeded up to here, and its own status then
    // becomes the result. The wiping and release below do not depend on the status, and the wiping
    // must come first because the release gives up the blocks.
    if (r == 0) r = usVOR_NKLTraitement(1);
    // The lot's copy without the articles holds its invoices.
    for (int16_t i = 0; i < entreeLot.sNbZData; ++i) vEffacerOctets(entreeLot.TZData[i], entreeLot.TTailleZone[i]);
    vLibererSortie(entreeLot);
  }
  // 10. The last lot of a network series lets its article go.
  if (lot.rang == 6 || lot.rang == 7) vor.reset();
  return r;
}

}  // namespace
}  // namespace nkl

uint16_t NKL_FormaterLot(const char* pcNomRessourcePS, const char* pcNomRessourceLecteur, const char* pcCodePorteur,
                         int16_t sNbZDataIn, void* const* TZDataIn, const uint32_t* TTailleZoneIn,
                         int16_t* psNbZDataOut, unsigned char** TZDataOut, uint32_t* TTailleZoneOut) {
  // Exceptions stop here and become a status, so a caller that knows only return codes never sees
  // one. The argument block is built inside the try for the same reason.
  try {
    const nkl::ArgumentsService a =
        nkl::ArgumentsService::blocs(sNbZDataIn, TZDataIn, TTailleZoneIn, psNbZDataOut, TZDataOut, TTailleZoneOut);
    return nkl::usExecuterService(nkl::Service::FormaterLot, a, [&](nkl::AppelService& c) {
      return nkl::usLOTFormaterLot(pcNomRessourcePS, pcNomRessourceLecteur, pcCodePorteur, c);
    });
  } catch (...) {
    return NKL_ERR_MEMOIRE;
  }
}
