// The rule-table catalogue. A record is written as its fields in file order:
//   u8 s8 u16 s16 s32 t2 txt   fields read from the file
//   u8*                         a key field where 0x99 matches any value
//   +N                          a running index added at load: row 0 gets 0,
//                               row i the index of row i-1 plus field N of
//                               row i-1 (N counts the record's fields from 0)
#include "catalogue.h"

#include "trace.h"

namespace nkl {
namespace {

// Holds the rule tables in memory and answers queries on them by table number, row and field. The
// constant catalogue describes each record as a short text, and the first use parses all of them
// into field descriptions and smallest row sizes. The catalogue, the parsed records and the loaded
// tables are parallel arrays, so one index found from a table number serves all three. Readers
// check that a table is loaded before touching its cells. A first/next search keeps its position
// in the table itself, and a release resets rows and cursor together.
constexpr uint16_t kSousModule = 1;

// clang-format off
constexpr DefTable kCatalogue[kNombreTables] = {
  // Input dictionary.
  {100, "usGTInitComGrp", "usGTSupprComGrp", "u16 s8 s8 s8 +3", false, 0},
  {101, "usGTInitComChpGrp", "usGTSupprComChpGrp", "u8 u8 u8 u8 u8 +4 u8 +6", false, 0},
  {102, "usGTInitComGrpNonTrt", "usGTSupprComGrpNonTrt", "u16 u16", false, 0},
  {200, "usGTInitComLgValElem", "usGTSupprComLgValElem", "u8 +0", false, 0},
  {201, "usGTInitComValElem", "usGTSupprComValElem", "s8", false, 0},
  // Invoice records.
  {210, "usGTInitMefDefTypeB2", "usGTSupprMefDefTypeB2", "t2 u8 u8 u8 t2 u8 u8 +6", false, 0},
  {211, "usGTInitMefDefChpB2", "usGTSupprMefDefChpB2", "u8* u8* u8 u8 u8 u8 u8 u8 u8 u8 u16", false, 0},
  {212, "usGTInitMefDefValChpB2", "usGTSupprMefDefValChpB2", "u8 t2", false, 0},
  {213, "usGTInitMefDefChpB2Cond", "usGTSupprMefDefChpB2Cond", "u16 u8 u8 u8 txt u8 txt", false, 0},
  {220, "usGTInitSpecialite", "usGTSupprSpecialite", "u8 u8 t2 u8", false, 0},
  // Invoice structure control.
  {230, "usGTInitCtlEgChpRef", "usGTSupprCtlEgChpRef", "u16 u8 u8 +2", false, 0},
  {231, "usGTInitCtlEgChpVerif", "usGTSupprCtlEgChpVerif", "u16 u8", false, 0},
  {240, "usGTInitCtlFamillePS", "usGTSupprCtlFamillePS", "u8 u8 +1 u8 +3", false, 0},
  {241, "usGTInitCtlHyperGrp", "usGTSupprCtlHyperGrp", "u16 u8 u8 u8 +3", false, 0},
  {242, "usGTInitCtlSuperGrp", "usGTSupprCtlSuperGrp", "u16 u8 u8 u8 +3", false, 0},
  {243, "usGTInitCtlGrp", "usGTSupprCtlGrp", "u16 u8 u8 u8", false, 0},
  {244, "usGTInitCtlGrpExcl", "usGTSupprCtlGrpExcl", "u16 u8 u8 u8 u16", false, 0},
  {245, "usGTInitCtlGrpObl", "usGTSupprCtlGrpObl", "u16", false, 0},
  {250, "usGTInitCtlCIZGrp", "usGTSupprCtlCIZGrp", "u8 u8 u16 u8 u16", false, 0},
  {251, "usGTInitCtlCIZChp", "usGTSupprCtlCIZChp", "u8 u8 +1", false, 0},
  {252, "usGTInitCtlCIZValChp", "usGTSupprCtlCIZValChp", "u16 u8 u16", false, 0},
  {253, "usGTInitCtlCIZGrpCtl", "usGTSupprCtlCIZGrpCtl", "u16 u8 u8 u8 u8 u8 u8 u16", false, 0},
  {254, "usGTInitCtlCIZChpObl", "usGTSupprCtlCIZChpObl", "u8 u8 u16", false, 0},
  {256, "usGTInitCtlGrpIncomp", "usGTSupprCtlGrpIncomp", "u16 u8", false, 0},
  {257, "usGTInitCtlGrpDetObl", "usGTSupprCtlGrpDetObl", "u16 u16 u8", false, 0},
  {258, "usGTInitCtlCIZGrpValCond", "usGTSupprCtlCIZGrpValCond", "u16 u8 u8 u8 txt u8 u8 u16", false, 0},
  {259, "usGTInitCtlCIZChpCond", "usGTSupprCtlCIZChpCond", "u8 u8 txt u8 u8 u8 u16", false, 0},
  // Invoice records (continued).
  {260, "usGTInitMefResteB2", "usGTSupprMefResteB2", "t2 u8 u8 u8 +2", false, 0},
  {261, "usGTInitMefResteChpB2", "usGTSupprMefResteChpB2", "u8* u8* u8 u8 u8 u8", false, 0},
  {262, "usGTInitChpB2MajSecur", "usGTSupprChpB2MajSecur", "u8 u8 u8 u8", false, 0},
  {270, "usGTInitMefMCChpGrp", "usGTSupprMefMCChpGrp", "u8 u16 u8 u8 u16", false, 0},
  {271, "usGTInitMefMCVal1Chp", "usGTSupprMefMCVal1Chp", "u8 u16 u8 u8 +3", false, 0},
  {272, "usGTInitMefMCVal2Chp", "usGTSupprMefMCVal2Chp", "u16 u16 u8 u8 u16", false, 0},
  {273, "usGTInitMefMCValChpB2", "usGTSupprMefMCValChpB2", "u16 t2 u8 u8 t2", false, 0},
  {280, "usGTInitMefChpActeDet", "usGTSupprMefChpActeDet", "u8* t2 u8 u8 t2 u8 u8 u8 u8 u8 u8 u8", false, 0},
  {290, "usGTInitMefCRL1", "usGTSupprMefCRL1", "u8 u8 +1", false, 0},
  {291, "usGTInitMefCRL1Val", "usGTSupprMefCRL1Val", "u8", false, 0},
  {292, "usGTInitMefCRL2", "usGTSupprMefCRL2", "u8 u16 u8 u8 u8 u8 u16", false, 0},
  {293, "usGTInitMefCRL2Val", "usGTSupprMefCRL2Val", "u8 t2", false, 0},
  {294, "usGTInitTypesB2ACreer", "usGTSupprTypesB2ACreer", "u16 u8 u8 t2 u8* u8 u8 u8 +7", false, 0},
  {295, "usGTInitFamPSTypeB2", "usGTSupprFamPSTypeB2", "u8", false, 0},
  {296, "usGTInitCtlCIZGrpChpObl", "usGTSupprCtlCIZGrpChpObl", "u16 u8 u8", false, 0},
  // Outputs, lots, files and return receipts.
  {300, "usGTInitConstGrpOut", "usGTSupprConstGrpOut", "u8 u16 u8 u16 u8 +4", false, 0},
  {301, "usGTInitParamApp", "usGTSupprParamApp", "u16 u8 u8 u16 u8 u8 txt u8 u8 u16 u8", true, 0},
  {310, "usGTInitDefChampCalc", "usGTSupprDefChampCalc", "s8 s8 s8 s8 s32", false, 0},
  {311, "usGTInitDefChampCRL", "usGTSupprDefChampCRL", "u8 u8 u8 u8 u8", false, 0},
  {312, "usGTInitDefCertifLot", "usGTSupprDefCertifLot", "u8 u8 u8", false, 0},
  {320, "usGTInitRegDest", "usGTSupprRegDest", "u16 txt", false, 0},
  {321, "usGTInitControleCRF", "usGTSupprControleCRF", "u16 u8 u8 u8 u16 u8 u8", false, 0},
  {322, "usGTInitControleCRFDRE", nullptr, "u16 u8 u8 u8 u16 u8 u8", false, 321},
  // The entity's first field row is its own index array in memory: here it
  // is the added field of the row.
  {400, "usGTInitCompoEntite", "usGTSupprCompoEntite", "u16 u8 +1", false, 0},
  {401, "usGTInitChampEntite", "usGTSupprChampEntite", "u8 u8 u8", false, 0},
  {402, "usGTInitEntites", "usGTSupprEntites", "u8 u16 u8 u16 u8", false, 0},
  // Reader messages.
  {500, "usGTInitLectMsgOut", "usGTSupprLectMsgOut", "u8 u16", false, 0},
  // The first-group index is held in 16 bits (more than 255 groups).
  {501, "usGTInitSuperGrpOutLect", "usGTSupprSuperGrpOutLect", "u8 u8 u8 u8 +1", false, 0},
  {502, "usGTInitGrpOutLect", "usGTSupprGrpOutLect", "u16 u8 u8 u8", false, 0},
  {503, "usGTInitChampCfg", "usGTSupprChampCfg", "u16 u8 u8 u8 u16 u8", false, 0},
  {504, "usGTInitSsChampCfg", "usGTSupprSsChampCfg", "u16 u8", false, 0},
  {505, "usGTInitLectChampLg", "usGTSupprLectChampLg", "u16 u8", false, 0},
  {510, "usGTInitEnteteLect", "usGTSupprEnteteLect", "u8 u8 u8 u8 u8 u8", false, 0},
  {511, "usGTInitChampInMsg", "usGTSupprChampInMsg", "u8 u16 u8 u8 u8 u8", false, 0},
  {520, "usGTInitTable520", "usGTSupprTable520", "u16 txt", false, 0},
  {530, "usGTInitModeSecurisation", "usGTSupprModeSecurisation", "u8 u8", false, 0},
  {550, "usGTInitConstChampDechargement", "usGTSupprConstChampDechargement", "u8 u8 u16 u8 u8 u8 u8 txt", true, 0},
  {551, "usGTInitCERTIFMsgIn", "usGTSupprCERTIFInMsg", "u8 u8* u8 u16 u16", false, 0},
  {552, "usGTInitCERTIFMsgInZones", "usGTSupprCERTIFInMsgZones", "u8 t2 u16 u16 u16 u16", false, 0},
  {553, "usGTInitCERTIFMsgOut", "usGTSupprCERTIFOutMsg", "u8 u8* u8 u16 u16", false, 0},
  {554, "usGTInitCERTIFMsgOutZones", "usGTSupprCERTIFOutMsgZones", "u8 t2 u16 u16 u8 u16", false, 0},
  {560, "usGTInitConstChampSecurisation", "usGTSupprConstChampSecurisation", "u8 u8 u16 u8 u8 u8 u8 txt", true, 0},
  {561, "usGTInitGrpInSecurisation", "usGTSupprGrpInSecurisation", "u16 u8 u8 u8 u8", false, 0},
  // Rights and coverage.
  {570, "usGTInitLectCodCouv", "usGTSupprLectCodeCouverture", "txt txt", false, 0},
  {575, "usGTInitLectChpProv", "usGTSupprLectChpProv", "u8 u8 u8 u16", false, 0},
  {580, "usGTInitTypeTraitPeriode", "usGTSupprTypeTraitPeriode", "s8", false, 0},
  {590, "usGTInitDroitGroupeExclusif", "usGTSupprDroitGroupeExclusif", "s16", false, 0},
  {595, "usGTInitDroitGroupeBenef", "usGTSupprDroitGroupeBenef", "s16", false, 0},
  // FSE translation.
  {600, "usGTInitTrdGrp", "usGTSupprTrdGrp", "u16 u8 u8 u8 u8 +4", false, 0},
  {601, "usGTInitTrdTst", "usGTSupprTrdTst", "t2 u16 u8 u8 u8 u8 u8 +6", false, 0},
  {602, "usGTInitTrdNumCond", "usGTSupprTrdNumCond", "u8", false, 0},
  {603, "usGTInitTrdCond", "usGTSupprTrdCond", "u8 u8 u8 u8 u8", false, 0},
  {604, "usGTInitTrdValElem", "usGTSupprTrdValElem", "u8", false, 0},
  {605, "usGTInitTrdAff", "usGTSupprTrdAff", "u8 u8 t2 u8 u8 u8", false, 0},
  // Reader-side ciphering.
  {610, "usGTInitFACTCHIFCles", "usGTSupprFACTCHIFCles", "u8 u16 u8 u8 u8 +1", false, 0},
  {611, "usGTInitFACTCHIFTypeB2", "usGTSupprFACTCHIFTypeB2", "t2 u8 +1", false, 0},
  {612, "usGTInitFACTCHIFChpB2", "usGTSupprFACTCHIFChpB2", "u8 u8", false, 0},
  {613, "usGTInitCHIFFlag", "usGTSupprCHIFFlag", "u8 u8", false, 0},
  {614, "usGTInitCHIFCertMaj", "usGTSupprCHIFCertMaj", "u16 u16 +1", false, 0},
  {615, "usGTInitCHIFFicatMaj", "usGTSupprCHIFFicatMaj", "u8 u8 u8 t2 u16 u16 t2 u16", false, 0},
  {616, "usGTInitCHIFFlagDefaut", "usGTSupprCHIFFlagDefaut", "u8 u8", false, 0},
  // Installed base.
  {700, "usGTInitidxTypeComposant", "usGTSuppridxTypeComposant", "u16 u16 txt u8", false, 0},
  {701, "usGTInitnomFichier", "usGTSupprnomFichier", "u16 txt", false, 0},
  {702, "usGTInitgroupeTypeComposant", "usGTSupprgroupeTypeComposant", "u16 u16 u16 txt u16 u16 u16 u16 txt u8 u8", false, 0},
  {703, "usGTInitlecteurIniRelire", "usGTSupprlecteurIniRelire", "u16", false, 0},
  // Masking.
  {900, "usGTInittypeMasque", "usGTSupprtypeMasque", "u16 u16 txt u16 u16 u16 u16 s8 s8 u16 u8 u8", false, 0},
  {901, "usGTInitmasqueCondB2", "usGTSupprmasqueCondB2", "u16 s8 s8 u16 u16 txt", false, 0},
  {902, "usGTInitmasqueTypeB2", "usGTSupprmasqueTypeB2", "u16 s8 s8 u16 u16", false, 0},
  {903, "usGTInitmasqueTypeChpB2", "usGTSupprmasqueTypeChpB2", "u16 u16 u8", false, 0},
  // Portable-reader invoice loading.
  {950, "usGTInitoutChgFactTla", "usGTSupproutChgFactTla", "u8 u16 u16 u16", false, 0},
  {951, "usGTInitoutChgFactTlaChp", "usGTSupproutChgFactTlaChp", "u8 u16 u16 u16 u16 u16 u16", false, 0},
  {952, "usGTInitoutChgFactTlaMaj", "usGTSupproutChgFactTlaMaj", "s16 u8 u8", false, 0},
  {953, "usGTInitoutChgFactTlaMsg", "usGTSupproutChgFactTlaMsg", "u16 u16 u16 u16", false, 0},
  {954, "usGTInitoutChgFactTlaMsgConst", "usGTSupproutChgFactTlaMsgConst", "u16 s16 u16", false, 0},
  {955, "usGTInitoutChgFactTlaMsg131", "usGTSupproutChgFactTlaMsg131", "u16 u16 u8", false, 0},
  {956, "usGTInitoutChgFactTlaDuv", "usGTSupproutChgFactTlaDuv", "s8 s8 u16 u8 u8 u8 u8 u8", false, 0},
  {957, "usGTInitoutChgFactTlaOut", "usGTSupproutChgFactTlaOut", "u8 s8 s8 u16 u8", false, 0},
  // Script functions.
  {970, "usGTInitScriptAExecuter", "usGTSupprScriptAExecuter", "u16 txt u8", false, 0},
};
// clang-format on

struct Analyse {
  // Both arrays are indexed by catalogue position, not by table number: the entries for table 102
  // are at index 2.
  std::array<std::vector<DefChamp>, kNombreTables> champs;
  std::array<uint32_t, kNombreTables> tailleMin{};
  Analyse() {
    for (size_t t = 0; t < kNombreTables; ++t) {
      std::string_view d = kCatalogue[t].disposition;
      while (!d.empty()) {
        // The last word has no space after it, so find gives npos and the min brings it back to
        // the length left. Words must be parted by exactly one space, since an empty word would
        // make the back() and [0] reads below undefined.
        const size_t fin = std::min(d.find(' '), d.size());
        std::string_view mot = d.substr(0, fin);
        // Removing more characters than the view holds is undefined, so the step past the space is
        // capped. With only "s8" left, fin is 2 and two characters go, not three.
        d.remove_prefix(std::min(fin + 1, d.size()));
        DefChamp c;
        // The star comes off first so that the rest compares equal to a plain type word: "u8*"
        // sets the flag and goes on as "u8".
        if (mot.back() == '*') {
          c.joker = true;
          mot.remove_suffix(1);
        }
        if (mot[0] == '+') {
          c.genre = Genre::Index;
          // The number after the plus is the position of the count field in the same record. In
          // table 100, "+3" gives a compte of 3, which is the fourth field.
          c.compte = static_cast<int8_t>(std::stoi(std::string(mot.substr(1))));
        } else if (mot == "u8") {
          c.genre = Genre::U8;
        } else if (mot == "s8") {
          c.genre = Genre::S8;
        } else if (mot == "u16") {
          c.genre = Genre::U16;
        } else if (mot == "s16") {
          c.genre = Genre::S16;
        } else if (mot == "s32") {
          c.genre = Genre::S32;
        } else if (mot == "t2") {
          c.genre = Genre::T2;
        } else {
          // A word that matched none of the tests above becomes a text, so a new type word needs
          // its own branch before this one.
          c.genre = Genre::Txt;
        }
        // The sizes stand in the order of the Genre values, so a change to that enum must be
        // mirrored here. A text counts for its least, one byte, and a running index for nothing
        // because it is not in the file. Table 700, "u16 u16 txt u8", gives 2 + 2 + 1 + 1 = 6.
        static constexpr uint32_t kTaille[] = {1, 1, 2, 2, 4, 2, 1, 0};
        tailleMin[t] += kTaille[static_cast<int>(c.genre)];
        champs[t].push_back(c);
      }
    }
  }
};

// The records are parsed once, at the first call, and are only read afterwards. The language runs
// the construction of a local static once even when several threads arrive together.
const Analyse& analyse() {
  static const Analyse a;
  return a;
}

// The one mutable store of rows, created empty at the first call and shared by the readers, the
// cursor search and the releases below. Slots follow catalogue positions. No lock is taken here,
// so threads that load or release while others read must be ordered by their callers.
std::array<Table, kNombreTables>& tables() {
  static std::array<Table, kNombreTables> t;
  return t;
}

// Common gate of the field readers and of bGTFixerValeur: an unknown number, a table not loaded,
// or a row or field out of range all end in null. The pointer leads into the table's vector, so it
// must not be kept across a release.
const Cellule* cellule(uint16_t numero, uint16_t ligne, uint16_t champ) {
  const Table* t = table(numero);
  if (!t || !t->chargee || ligne >= t->nb || champ >= t->nbChamps) return nullptr;
  // Rows are laid end to end: with five fields per row, row 2 field 3 is cell 2 x 5 + 3 = 13. The
  // cast widens the product first, because two 16-bit values near 65535 would overflow an int.
  return &t->cellules[static_cast<size_t>(ligne) * t->nbChamps + champ];
}

// Keys are combined with AND, so an empty key list matches any row. The caller must pass a row
// below nb, as only the field number is checked here. The definitions must be those of the same
// table, since they are indexed by the same field number.
bool correspond(const Table& t, const std::vector<DefChamp>& defs, uint16_t ligne, std::span<const Cle> cles) {
  for (const Cle& c : cles) {
    if (c.champ >= t.nbChamps) return false;
    const int32_t v = t.cellules[static_cast<size_t>(ligne) * t.nbChamps + c.champ].valeur;
    if (v == c.valeur) continue;
    // The wildcard counts only on fields marked with a star. In table 211, a 0x99 in field 0
    // matches a key of 7, while a 0x99 in field 2 does not. A 0x99 passed as the argument is a
    // wildcard only when the key also sets jokerArgument.
    if (defs[c.champ].joker && (v == 0x99 || (c.jokerArgument && c.valeur == 0x99))) continue;
    return false;
  }
  return true;
}

}  // namespace

// The order of this span defines the index taken by the functions below that work by position.
std::span<const DefTable> catalogue() { return kCatalogue; }

// Turns a table number into the position shared by the three arrays. Callers must test for -1
// before passing the result on, because the accessors below cast it to size_t without a check and
// -1 would become a huge index.
int indice_table(uint16_t numero) {
  // The catalogue is sorted by number except for the invoice-structure block;
  // a linear walk over 105 rows is cheap and needs no ordering.
  for (size_t i = 0; i < kNombreTables; ++i)
    if (kCatalogue[i].numero == numero) return static_cast<int>(i);
  return -1;
}

std::span<const DefChamp> champs(int indice) { return analyse().champs[static_cast<size_t>(indice)]; }

uint32_t taille_min_ligne(int indice) { return analyse().tailleMin[static_cast<size_t>(indice)]; }

Table& table_par_indice(int indice) { return tables()[static_cast<size_t>(indice)]; }

// A non-null result means that the number is known, not that rows are present: chargee still has
// to be tested before the cells are read.
const Table* table(uint16_t numero) {
  const int i = indice_table(numero);
  return i < 0 ? nullptr : &tables()[static_cast<size_t>(i)];
}

// An unknown number, a table not loaded and a loaded table without rows all give 0, so a loop over
// the count simply does nothing in the three cases.
[[nodiscard]] uint16_t usGTNombreLignes(uint16_t numero) {
  const Table* t = table(numero);
  return t && t->chargee ? t->nb : 0;
}

// A 0 can be a stored value as well as the answer for a missing cell. Code that must tell them
// apart has to compare the row with usGTNombreLignes first.
int32_t lGTValeur(uint16_t numero, uint16_t ligne, uint16_t champ) {
  const Cellule* c = cellule(numero, ligne, champ);
  return c ? c->valeur : 0;
}

// Null means no text, while a text that is present but empty gives a pointer to an empty string.
// The pointer belongs to the stored cell and dies when the table is released.
const char* pcGTTexte(uint16_t numero, uint16_t ligne, uint16_t champ) {
  const Cellule* c = cellule(numero, ligne, champ);
  return c && c->texte ? c->texte->c_str() : nullptr;
}

// The view carries its length, so a zero byte inside the two characters does not cut it short as
// it would through pcGTTexte. Missing and empty look alike here, and callers test the size. The
// view must not outlive the loaded table.
std::string_view svGTT2(uint16_t numero, uint16_t ligne, uint16_t champ) {
  const Cellule* c = cellule(numero, ligne, champ);
  return c && c->texte ? std::string_view(*c->texte) : std::string_view();
}

// Removing the const is valid because the cells live in the non-const store of tables(). Only this
// one integer changes: running indexes derived from a count are not worked out again, and a field
// used as a key will answer differently in later searches. The change is lost on release.
bool bGTFixerValeur(uint16_t numero, uint16_t ligne, uint16_t champ, int32_t valeur) {
  auto* c = const_cast<Cellule*>(cellule(numero, ligne, champ));
  if (!c) return false;
  c->valeur = valeur;
  return true;
}

// There is one cursor per table, so two interleaved walks over the same table disturb each other.
// The output row is written only on a return of 0. A known table that is not loaded gives 1, as
// for no match, and not 0xFFFF.
[[nodiscard]] uint16_t usGTLireLigne(uint16_t numero, uint16_t mode, std::span<const Cle> cles, uint16_t& ligne) {
  const int i = indice_table(numero);
  if (i < 0 || (mode != kPremier && mode != kSuivant)) return 0xFFFF;
  Table& t = tables()[static_cast<size_t>(i)];
  const auto& defs = analyse().champs[static_cast<size_t>(i)];
  if (!t.chargee) return 1;
  if (mode == kPremier) {
    // The cursor moves only on a match. After a failed first search it still marks the previous
    // hit, so a next search is meaningful only after a first search that returned 0.
    for (uint16_t l = 0; l < t.nb; ++l)
      if (correspond(t, defs, l, cles)) {
        t.curseur = l;
        ligne = l;
        return 0;
      }
    return 1;
  }
  // Rows of one key stand together: only the row right after the cursor.
  const int32_t l = t.curseur + 1;
  // A cursor of -1 means no first search has succeeded since the table was reset. For rows with
  // keys 5, 5, 7, 5, a first search on 5 gives row 0 and the next gives row 1. The one after fails
  // at row 2, and row 3 is not reached.
  if (t.curseur < 0 || l >= t.nb || !correspond(t, defs, static_cast<uint16_t>(l), cles)) return 1;
  t.curseur = l;
  ligne = static_cast<uint16_t>(l);
  return 0;
}

// Returns 0 when at least one of the tables emptied was loaded, and 1 when none was. The index is
// used unchecked and must come from the catalogue.
[[nodiscard]] uint16_t usGTLibererTable(int indice) {
  const DefTable& d = kCatalogue[static_cast<size_t>(indice)];
  // A table without its own release routine is traced under its load name, so the format does not
  // receive a null string.
  tracer_ligne(kSousModule, 2, "%s", d.liberation ? d.liberation : d.chargement);
  uint16_t r = 1;
  auto vider = [&r](Table& t) {
    if (t.chargee) r = 0;
    // Assigning a fresh Table drops the cells and also puts the cursor back to -1, so no old
    // position survives into the next load.
    t = Table{};
  };
  vider(tables()[static_cast<size_t>(indice)]);
  // Tables released together with this one.
  for (size_t j = 0; j < kNombreTables; ++j)
    if (kCatalogue[j].libereeAvec == d.numero) vider(tables()[j]);
  tracer_ligne(kSousModule, 3, "usResultat = 0x%04x", r);
  return r;
}

// Table 322 has no release routine and is skipped, because the release of 321 already covers it.
// Releasing it again would find it empty and add a 1 to the result.
[[nodiscard]] uint16_t usGTSupprTables() {
  uint16_t r = 0;
  for (size_t i = 0; i < kNombreTables; ++i)
    if (kCatalogue[i].liberation) r |= usGTLibererTable(static_cast<int>(i));
  return r;
}

}  // namespace nkl
