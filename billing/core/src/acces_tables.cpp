// Named access to the rule tables of reader messages, outputs, file reports,
// return-receipt entities and invoice structure. Field numbers below count
// each table's record from 0, in the order of the table's catalogue row.
#include "acces_tables.h"

#include <korva/position.h>

#include "catalogue.h"

namespace nkl {
namespace {

// Refusal status of the rank getters for reader answers and output portions, and of a NEXT without
// a FIRST in the file-report walks. It is kept apart from 1, which those walks return past the
// last row; the entity and invoice getters answer 1 for a refused rank as well.
constexpr uint16_t kHorsRang = 0xFFFF;

// Rows are computed in 32 bits, but the catalogue takes 16. Without the test, row 65536 would be
// cut to 0 and the first row's value returned; here it reads as 0.
int32_t v(uint16_t table, uint32_t ligne, uint16_t champ) {
  return ligne > 0xFFFF ? 0 : lGTValeur(table, static_cast<uint16_t>(ligne), champ);
}
// Keeps the low 8 bits only: a stored 300 would come back as 44, so this suits columns whose
// values fit a byte.
uint8_t u8(uint16_t table, uint32_t ligne, uint16_t champ) { return static_cast<uint8_t>(v(table, ligne, champ)); }
[[nodiscard]] uint16_t u16(uint16_t table, uint32_t ligne, uint16_t champ) {
  return static_cast<uint16_t>(v(table, ligne, champ));
}

// Row `premier + rang - 1` of a table, when the rank lies in 1..nombre and the
// row exists.
bool ligne_possedee(uint16_t table, uint32_t premier, uint32_t nombre, uint32_t rang, uint32_t& ligne) {
  // Rank 0 has to be refused before the subtraction below. With premier 10 and nombre 3, ranks 1
  // to 3 give rows 10 to 12 and rank 4 is refused.
  if (rang == 0 || rang > nombre) return false;
  ligne = premier + rang - 1;
  // The sum is held in 32 bits, so a first row near 65535 does not wrap back to the top of the
  // table. On this refusal `ligne` has already been overwritten; callers use it only after true.
  return ligne < usGTNombreLignes(table);
}

// Current rows of the FIRST/NEXT walks that other getters read from.
int32_t g_superGroupe = -1;  // table 501
int32_t g_champSortie = -1;  // table 300
// Separate positions for tables 321 (index 0) and 322 (index 1), so that the two walks can be
// interleaved. -1 means that no FIRST has been done yet.
int32_t g_curseurCRF[2] = {-1, -1};

// The search key is column 0. `ligne` is only an output: the place of a NEXT walk is held by the
// catalogue, so a second walk of the same table disturbs the first.
[[nodiscard]] uint16_t premier_suivant(uint16_t table, uint16_t mode, uint8_t fonction, uint16_t& ligne) {
  const Cle cle[] = {{0, fonction}};
  return usGTLireLigne(table, mode, cle, ligne);
}

// Columns 4 and 1 of the current table-501 row give the first table-502 row and the number of
// groups. It fails until usGTGetLectSuperGroupe has found a row.
bool groupe_courant(uint32_t rangGroupe, uint32_t& ligne) {
  if (g_superGroupe < 0) return false;
  const auto sg = static_cast<uint32_t>(g_superGroupe);
  return ligne_possedee(502, u16(501, sg, 4), u8(501, sg, 1), rangGroupe, ligne);
}

// Columns 3 and 2 of the group row give the first field row and the field count. They hold no sign
// of which field table they point into, so the caller must name the right one, 503 or 505.
bool champ_courant(uint16_t table, uint32_t rangGroupe, uint32_t rangChamp, uint32_t& ligne) {
  uint32_t g = 0;
  return groupe_courant(rangGroupe, g) && ligne_possedee(table, u8(502, g, 3), u8(502, g, 2), rangChamp, ligne);
}

// Plain walk over all the rows, without a key. FIRST must come before NEXT; any other mode is
// refused and leaves the cursor where it was.
[[nodiscard]] uint16_t controle_crf(uint16_t table, int32_t& curseur, uint16_t mode, ControleCRF& c) {
  if (mode == kPremier)
    curseur = 0;
  else if (mode == kSuivant && curseur >= 0)
    ++curseur;
  else
    return kHorsRang;
  // The cursor stays past the end, so further NEXT calls keep answering 1 until a FIRST. An empty
  // table answers 1 at once.
  if (curseur >= usGTNombreLignes(table)) return 1;
  const auto l = static_cast<uint32_t>(curseur);
  c = {u16(table, l, 0), u8(table, l, 1), u8(table, l, 2), u8(table, l, 3),
       u16(table, l, 4), u8(table, l, 5), u8(table, l, 6)};
  return 0;
}

// Linear search on column 0; if an identifier appears twice, the first row wins.
bool entite(uint16_t idEntite, uint32_t& ligne) {
  for (uint32_t l = 0; l < usGTNombreLignes(400); ++l)
    if (u16(400, l, 0) == idEntite) {
      ligne = l;
      return true;
    }
  return false;
}

// Tables 241 to 243 share these first four columns. The row number is kept because the next level
// down finds its children through it.
void remplir(uint16_t table, uint32_t l, GroupeAttendu& g) {
  g = {u16(table, l, 0), u8(table, l, 1), u8(table, l, 2), u8(table, l, 3), static_cast<uint16_t>(l)};
}

}  // namespace

// ---- reader answers ------------------------------------------------------------

[[nodiscard]] uint16_t usGTGetTailleMsg(uint8_t fonction, uint16_t& taille) {
  uint16_t l = 0;
  // Whatever status the catalogue gives, the caller sees 1, and `taille` is left unchanged.
  if (premier_suivant(500, kPremier, fonction, l) != 0) return 1;
  taille = u16(500, l, 1);
  return 0;
}

[[nodiscard]] uint16_t usGTGetLectSuperGroupe(uint16_t mode, uint8_t fonction, uint8_t& nbGroupes, uint8_t& occLecteur,
                                              uint8_t& occSortie) {
  uint16_t l = 0;
  const uint16_t r = premier_suivant(501, mode, fonction, l);
  if (r != 0) return r;
  // Set only on success: after the walk has ended, the rank getters still read the last
  // super-group found.
  g_superGroupe = l;
  nbGroupes = u8(501, l, 1);
  occLecteur = u8(501, l, 2);
  occSortie = u8(501, l, 3);
  return 0;
}

[[nodiscard]] uint16_t usGTGetLectGroupe(uint16_t rangGroupe, uint16_t& idGroupe, uint8_t& genre, uint8_t& nbChamps) {
  uint32_t g = 0;
  if (!groupe_courant(rangGroupe, g)) return kHorsRang;
  idGroupe = u16(502, g, 0);
  genre = u8(502, g, 1);
  nbChamps = u8(502, g, 2);
  return 0;
}

[[nodiscard]] uint16_t usGTGetChampCfg(uint16_t rangGroupe, uint16_t rangChamp, uint16_t& lg, uint8_t& genre,
                                       uint8_t& nbSsChamps, uint8_t& occMax, uint16_t& idGroupe) {
  uint32_t c = 0;
  if (!champ_courant(503, rangGroupe, rangChamp, c)) return kHorsRang;
  lg = u16(503, c, 0);
  genre = u8(503, c, 1);
  nbSsChamps = u8(503, c, 2);
  occMax = u8(503, c, 3);
  idGroupe = u16(503, c, 4);
  return 0;
}

[[nodiscard]] uint16_t usGTGetSousChampCfg(uint16_t rangGroupe, uint16_t rangChamp, uint16_t rangSsChamp, uint16_t& lg,
                                           uint8_t& genre) {
  // Two steps: the field's row `c` first, then its sub-fields, which start at the table-504 row in
  // column 5 and number as many as column 2 says.
  uint32_t c = 0, s = 0;
  if (!champ_courant(503, rangGroupe, rangChamp, c) ||
      !ligne_possedee(504, u8(503, c, 5), u8(503, c, 2), rangSsChamp, s))
    return kHorsRang;
  lg = u16(504, s, 0);
  genre = u8(504, s, 1);
  return 0;
}

// Valid only for functions where bChampsCfg is false. For the others, the same ranks could land on
// unrelated table-505 rows without any error.
[[nodiscard]] uint16_t usGTGetLectTypeLg(uint16_t rangGroupe, uint16_t rangChamp, uint16_t& lg, uint8_t& genre) {
  uint32_t c = 0;
  if (!champ_courant(505, rangGroupe, rangChamp, c)) return kHorsRang;
  lg = u16(505, c, 0);
  genre = u8(505, c, 1);
  return 0;
}

// Functions whose fields are configuration fields (tables 503 and 504). The
// older identification (42) is among them everywhere, output sizing included:
// its answer is converted with the same layout as function 30, so its output
// is sized from the fields that conversion writes.
bool bChampsCfg(uint8_t fonction) {
  switch (fonction) {
    case 13:
    case 22:
    case 25:
    case 30:
    case 37:
    case 38:
    case 42:
      return true;
    default:
      return false;
  }
}

[[nodiscard]] uint16_t usGTLireDisposition(uint8_t fonction, std::vector<SuperGroupeLect>& disposition) {
  // A function without rows gives status 0 and an empty layout. After 0xFFFF the vector may still
  // hold the super-groups completed before the missing row, so the status has to be tested first.
  disposition.clear();
  const bool cfg = bChampsCfg(fonction);
  const uint16_t tableChamps = cfg ? 503 : 505;
  // Rows of one function stand together: the first row of the key, then the
  // rows right after it (read without moving table 501's cursor).
  const uint32_t n501 = usGTNombreLignes(501);
  uint32_t sg = 0;
  while (sg < n501 && u8(501, sg, 0) != fonction) ++sg;
  // Stops at the first row of another function, so rows of the same function placed further down
  // would not be read.
  for (; sg < n501 && u8(501, sg, 0) == fonction; ++sg) {
    SuperGroupeLect s{u8(501, sg, 2), u8(501, sg, 3), {}};
    for (uint32_t rg = 1; rg <= u8(501, sg, 1); ++rg) {
      uint32_t g = 0;
      // The rank is within the count by construction, so a refusal here means that the row lies
      // past the end of table 502.
      if (!ligne_possedee(502, u16(501, sg, 4), u8(501, sg, 1), rg, g)) return kHorsRang;
      GroupeLect groupe{u16(502, g, 0), u8(502, g, 1), {}};
      for (uint32_t rc = 1; rc <= u8(502, g, 2); ++rc) {
        uint32_t c = 0;
        if (!ligne_possedee(tableChamps, u8(502, g, 3), u8(502, g, 2), rc, c)) return kHorsRang;
        // The occurrence maximum and group identifier start at 0 and stay so for table-505 fields,
        // which have no sub-fields either.
        ChampLect champ{u16(tableChamps, c, 0), u8(tableChamps, c, 1), 0, 0, {}};
        if (cfg) {
          champ.occMax = u8(503, c, 3);
          champ.idGroupe = u16(503, c, 4);
          for (uint32_t rs = 1; rs <= u8(503, c, 2); ++rs) {
            uint32_t sc = 0;
            if (!ligne_possedee(504, u8(503, c, 5), u8(503, c, 2), rs, sc)) return kHorsRang;
            champ.sousChamps.push_back({u16(504, sc, 0), u8(504, sc, 1)});
          }
        }
        groupe.champs.push_back(std::move(champ));
      }
      s.groupes.push_back(std::move(groupe));
    }
    disposition.push_back(std::move(s));
  }
  return 0;
}

// ---- reader requests -------------------------------------------------------------

[[nodiscard]] uint16_t usGTGetEnteteMessage(uint8_t fonction, std::array<uint8_t, 5>& octets) {
  uint16_t l = 0;
  if (premier_suivant(510, kPremier, fonction, l) != 0) return 1;
  // Column 0 is the function key, so header byte i comes from column i + 1.
  for (uint16_t i = 0; i < 5; ++i) octets[i] = u8(510, l, static_cast<uint16_t>(i + 1));
  return 0;
}

[[nodiscard]] uint16_t usGTGetChampInsereMessage(uint16_t mode, uint8_t fonction, ChampInsere& c) {
  uint16_t l = 0;
  const uint16_t r = premier_suivant(511, mode, fonction, l);
  if (r != 0) return r;
  c = {u16(511, l, 1), u8(511, l, 2), u8(511, l, 3), u8(511, l, 4), u8(511, l, 5)};
  return 0;
}

[[nodiscard]] uint16_t usGTGetIdGroupeEntree(uint16_t mode, uint8_t fonction, uint16_t& idGroupe, uint8_t& octet) {
  uint16_t l = 0;
  // In table 100 the function is in column 1, not 0, and is searched as a signed byte: function
  // 200 is looked up as -56.
  const Cle cle[] = {{1, static_cast<int8_t>(fonction)}};
  const uint16_t r = usGTLireLigne(100, mode, cle, l);
  if (r != 0) return r;
  idGroupe = u16(100, l, 0);
  octet = u8(100, l, 2);
  return 0;
}

// One group present is enough, and the walk stops there. It uses table 100's own cursor, so it
// must not be called in the middle of another walk of that table. A function with no group gets
// the error position with identifier 0.
[[nodiscard]] uint16_t usCTUnGrpInPresents(uint8_t fonction, const T_MatriceZData& entree) {
  uint16_t id = 0, dernier = 0;
  uint8_t octet = 0;
  for (uint16_t r = usGTGetIdGroupeEntree(kPremier, fonction, id, octet); r == 0;
       r = usGTGetIdGroupeEntree(kSuivant, fonction, id, octet)) {
    T_PositionMatrice pos;
    uint32_t lg = 0;
    if (usMANGetAdresseChamp(id, 1, 1, entree, pos, lg) == 0) return 0;
    dernier = id;
  }
  return korva::position(korva::kPosGroupeObligatoire, dernier);
}

// ---- outputs of lots and files ------------------------------------------------------

[[nodiscard]] uint16_t usGTGetFctGroupOut(uint16_t mode, uint8_t fonction, uint16_t& idGroupe, uint8_t& typeChamp,
                                          uint16_t& lgChamp, uint8_t& nbPortions) {
  uint16_t l = 0;
  const uint16_t r = premier_suivant(300, mode, fonction, l);
  if (r != 0) return r;
  // Selects the field whose portions are read next. A failed call leaves the previous field
  // selected.
  g_champSortie = l;
  idGroupe = u16(300, l, 1);
  typeChamp = u8(300, l, 2);
  lgChamp = u16(300, l, 3);
  nbPortions = u8(300, l, 4);
  return 0;
}

[[nodiscard]] uint16_t usGTGetChpGrpIn(uint16_t rangPortion, PortionSortie& p) {
  uint32_t l = 0;
  if (g_champSortie < 0) return kHorsRang;
  const auto f = static_cast<uint32_t>(g_champSortie);
  // Column 5 of the table-300 row is the first table-301 row, column 4 the number of portions.
  if (!ligne_possedee(301, u16(300, f, 5), u8(300, f, 4), rangPortion, l)) return kHorsRang;
  // A null text becomes nullopt, which keeps "no default value" distinct from an empty default.
  const char* defaut = pcGTTexte(301, static_cast<uint16_t>(l), 6);
  p.idGroupeEntree = u16(301, l, 0);
  p.numChamp = u8(301, l, 1);
  p.portion = u8(301, l, 2);
  p.debutPortion = u16(301, l, 3);
  p.lgPortion = u8(301, l, 4);
  p.typePortion = u8(301, l, 5);
  p.valeurParDefaut = defaut ? std::optional<std::string>(defaut) : std::nullopt;
  p.champCalcule = u8(301, l, 7);
  p.indiceChampCalc = u8(301, l, 8);
  p.valeurAjouter = u16(301, l, 9);
  p.lgChamp = u8(301, l, 10);
  return 0;
}

[[nodiscard]] uint16_t usGTGetLgChpSortie(uint16_t rangPortion, uint8_t& lg) {
  PortionSortie p;
  // Reads the whole portion for one column, so it needs a current field just as usGTGetChpGrpIn
  // does; on failure `lg` is unchanged.
  if (uint16_t r = usGTGetChpGrpIn(rangPortion, p)) return r;
  lg = p.lgChamp;
  return 0;
}

// ---- file-report checks -------------------------------------------------------------

[[nodiscard]] uint16_t usGTGetControleCRF(uint16_t mode, ControleCRF& c) {
  return controle_crf(321, g_curseurCRF[0], mode, c);
}
[[nodiscard]] uint16_t usGTGetControleCRFDRE(uint16_t mode, ControleCRF& c) {
  return controle_crf(322, g_curseurCRF[1], mode, c);
}

// ---- return-receipt entities ------------------------------------------------------

[[nodiscard]] uint16_t usGTGetNbChampEntite(uint16_t idEntite, uint8_t& nbChamps) {
  uint32_t l = 0;
  if (!entite(idEntite, l)) return 1;
  nbChamps = u8(400, l, 1);
  return 0;
}

[[nodiscard]] uint16_t usGTGetFormatEntite(uint16_t idEntite, uint16_t k, uint8_t& position, uint8_t& lg,
                                           uint8_t& emplacement) {
  uint32_t e = 0, l = 0;
  // The entity is looked up first because its row supplies both the first field row (column 2) and
  // the field count (column 1).
  if (!entite(idEntite, e) || !ligne_possedee(401, u16(400, e, 2), u8(400, e, 1), k, l)) return 1;
  position = u8(401, l, 0);
  lg = u8(401, l, 1);
  emplacement = u8(401, l, 2);
  return 0;
}

[[nodiscard]] uint16_t usGTGetParamTblNivEntite(uint8_t niveau, NiveauEntite& n) {
  // Refused before the search, so that a table row carrying level 127 is never returned.
  if (niveau == 127) return 1;
  for (uint32_t l = 0; l < usGTNombreLignes(402); ++l)
    if (u8(402, l, 0) == niveau) {
      n = {niveau, u16(402, l, 1), u8(402, l, 2), u16(402, l, 3), u8(402, l, 4)};
      return 0;
    }
  return 1;
}

[[nodiscard]] uint16_t usGTGetParamTblEntite(uint16_t idEntite, uint8_t& niveau, uint8_t& lg) {
  // The first matching row wins, and within a row the opening identifier is tested before the
  // closing one. The length returned is that of the side that matched.
  for (uint32_t l = 0; l < usGTNombreLignes(402); ++l) {
    if (u16(402, l, 1) == idEntite) {
      niveau = u8(402, l, 0);
      lg = u8(402, l, 2);
      return 0;
    }
    if (u16(402, l, 3) == idEntite) {
      niveau = u8(402, l, 0);
      lg = u8(402, l, 4);
      return 0;
    }
  }
  return 1;
}

bool bGTGetIfEntiteValide(uint16_t idEntite) {
  for (uint32_t l = 0; l < usGTNombreLignes(402); ++l)
    if (u16(402, l, 1) == idEntite || u16(402, l, 3) == idEntite) return true;
  return false;
}

// ---- invoice structure ------------------------------------------------------------

[[nodiscard]] uint16_t usGTGetNbHyperGrp(uint16_t famille, uint8_t& nb) {
  if (famille >= usGTNombreLignes(240)) return 1;
  nb = u8(240, famille, 1);
  return 0;
}

namespace {
// The rang-th child of a row of the invoice structure (tables 240 to 243):
// the children are rows of the next table, from the one named in column
// `colonne` of the parent row.
[[nodiscard]] uint16_t enfant_attendu(uint16_t table, uint32_t ligne, uint16_t colonne, uint8_t nbEnfants,
                                      uint16_t rang, GroupeAttendu& g) {
  uint32_t l = 0;
  // Each level's children are in the table numbered one higher: 240 leads to 241, 241 to 242, 242
  // to 243.
  const uint16_t tableEnfants = static_cast<uint16_t>(table + 1);
  if (ligne >= usGTNombreLignes(table) || !ligne_possedee(tableEnfants, u16(table, ligne, colonne), nbEnfants, rang, l))
    return 1;
  remplir(tableEnfants, l, g);
  return 0;
}
}  // namespace

[[nodiscard]] uint16_t usGTGetHyperGrpAttendu(uint16_t famille, uint16_t k, GroupeAttendu& g) {
  // Tested here although enfant_attendu tests the row too, because the child count is read from
  // that row while the arguments are being built.
  if (famille >= usGTNombreLignes(240)) return 1;
  // A family row names its first child in column 2; rows of tables 241 and 242 do so in column 4.
  return enfant_attendu(240, famille, 2, u8(240, famille, 1), k, g);
}

// `hyper` must come from usGTGetHyperGrpAttendu, since its row and child count drive the search. A
// default-constructed one has nbFils 0, so every rank is refused.
[[nodiscard]] uint16_t usGTGetSuperGrpAttendu(const GroupeAttendu& hyper, uint16_t i, GroupeAttendu& g) {
  return enfant_attendu(241, hyper.ligne, 4, hyper.nbFils, i, g);
}

[[nodiscard]] uint16_t usGTGetGrpAttendu(const GroupeAttendu& super, uint16_t j, GroupeAttendu& g) {
  return enfant_attendu(242, super.ligne, 4, super.nbFils, j, g);
}

[[nodiscard]] uint16_t usGTGetNbGrpExcl(uint16_t famille, uint8_t& nb) {
  if (famille >= usGTNombreLignes(240)) return 1;
  nb = u8(240, famille, 3);
  return 0;
}

[[nodiscard]] uint16_t usGTGetGrpExcl(uint16_t famille, uint16_t rang, GroupesExclusifs& g) {
  uint32_t l = 0;
  // The row test comes first, so the family's columns 3 (number of sets) and 4 (first set row) are
  // read only from an existing row.
  if (famille >= usGTNombreLignes(240) || !ligne_possedee(244, u16(240, famille, 4), u8(240, famille, 3), rang, l))
    return 1;
  g = {u16(244, l, 0), u8(244, l, 1), u8(244, l, 2), u8(244, l, 3), u16(244, l, 4)};
  return 0;
}

[[nodiscard]] uint16_t usGTRechGrpRenduObl(const GroupesExclusifs& g, uint16_t k, uint16_t& idGroupe) {
  uint32_t l = 0;
  // Table 245 holds one row per group of the set, in the same order: with premierObl 20, the third
  // group's row is 22.
  if (!ligne_possedee(245, g.premierObl, g.nb, k, l)) return 1;
  idGroupe = u16(245, l, 0);
  return 0;
}

[[nodiscard]] uint16_t usGTMAZPresenceGrpIncomp() {
  // The flag is in column 1 here but in column 2 of table 257. The results of the writes are not
  // looked at, so the status is always 0.
  for (uint32_t l = 0; l < usGTNombreLignes(256); ++l) bGTFixerValeur(256, static_cast<uint16_t>(l), 1, 0);
  return 0;
}

[[nodiscard]] uint16_t usGTMAZPresenceGrpDetObl() {
  for (uint32_t l = 0; l < usGTNombreLignes(257); ++l) bGTFixerValeur(257, static_cast<uint16_t>(l), 2, 0);
  return 0;
}

}  // namespace nkl
