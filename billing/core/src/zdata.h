/*
 * Declares the functions that append groups and fields to a zone, find them again, and read or
 * shift their bytes. They share two plain structures: a table of blocks, and a cursor that has
 * meaning only with the table it was computed for. The building functions take the table by const
 * reference and report their progress through the cursors passed by reference, so a caller hands
 * the same group, field and end cursors from one call to the next. Failures come back as a 16-bit
 * code that must be checked. Only the trimming template has its body here.
 */
#pragma once
// Output-zone engine: zones in the common group/field format built and walked
// directly in a matrix of blocks (a zone larger than one allocation spans
// several blocks). Positions are (offset in block, block index); every move,
// copy and shift continues across block boundaries.
#include <cstddef>
#include <cstdint>

namespace nkl {

// Two parallel arrays and their count: entry i of one goes with entry i of the other. There is no
// destructor, and copying the structure copies the pointers only, so releasing the blocks is an
// explicit step left to the code that holds them.
struct T_MatriceZData {
  // Has two roles in usMEMAllouerZoneSortie: on entry it is the capacity of the caller's arrays,
  // on success it is the number of blocks allocated, and on failure it is 0.
  int16_t sNbZData = 0;              // number of blocks
  // Blocks placed here by usMEMAllouerZoneSortie come from pucMEMAllouerBloc and go back through
  // vMEMLibererBloc. The array itself is supplied by the caller.
  unsigned char** TZData = nullptr;  // block addresses
  // Sizes can differ from block to block: usMEMAllouerZoneSortie fills all blocks but the last to
  // kMaxBloc and gives the last one the remainder.
  uint32_t* TTailleZone = nullptr;   // block sizes
};

// The default value designates the first byte of the first block. The offset restarts at 0 in each
// block, so two positions compare by block index first and by offset second.
struct T_PositionMatrice {
  uint32_t szPosDansMatrice = 0;  // offset in the block
  uint16_t usIndiceMatrice = 0;   // block index
};

// Field kinds used for padding.
constexpr uint8_t kTypeNumerique = 1;
// Trailing blanks are trimmed for this kind, leading ones are kept.
constexpr uint8_t kTypeAlphanumerique = 3;
// Trimmed like text, so a date made only of blanks shrinks to length 0.
constexpr uint8_t kTypeDate12 = 5;

constexpr uint16_t kErreurFormat = 0xF810;
constexpr uint16_t kErreur = 0xFFFF;

// Building.
[[nodiscard]] uint16_t usMANAddGroupeDataOut(uint16_t usIdGroupe, const T_MatriceZData& m, T_PositionMatrice& fin,
                                             T_PositionMatrice& posGroupe, T_PositionMatrice& posChamp);
[[nodiscard]] uint16_t usMANAddChampDansDataOut(const T_MatriceZData* mIn, const T_PositionMatrice* posIn,
                                                const unsigned char* buffer, uint32_t lgDonnees,
                                                uint32_t tailleAttendue, uint8_t type, bool prolonger,
                                                const T_MatriceZData& m, T_PositionMatrice& posGroupe,
                                                T_PositionMatrice& posChamp, T_PositionMatrice& fin);
[[nodiscard]] uint16_t usMANAddSegmentDansDataOut(const unsigned char* buffer, uint32_t lg, uint32_t tailleAttendue,
                                                  uint8_t type, bool prolonger, const T_MatriceZData& m,
                                                  T_PositionMatrice& posGroupe, T_PositionMatrice& posChamp,
                                                  T_PositionMatrice& fin);
[[nodiscard]] uint16_t usMANAddChampDataInDansDataOut(const T_MatriceZData& mIn, const T_PositionMatrice& posIn,
                                                      uint32_t lg, uint32_t tailleAttendue, uint8_t type,
                                                      bool prolonger, const T_MatriceZData& m,
                                                      T_PositionMatrice& posGroupe, T_PositionMatrice& posChamp,
                                                      T_PositionMatrice& fin);
// posGroupe is the position of the group's identifier.
[[nodiscard]] uint16_t usMANInsertSegmentDansDataOut(const unsigned char* octets, uint8_t lg, bool recoderChamp,
                                                     uint16_t rangChamp, const T_MatriceZData& m,
                                                     const T_PositionMatrice& posGroupe,
                                                     const T_PositionMatrice& posInsertion, T_PositionMatrice& fin);
// The shift is an 8-bit count, so one call moves data by 255 bytes at most.
[[nodiscard]] uint16_t usMANDecalerADroite(const T_MatriceZData& m, const T_PositionMatrice& pos, uint8_t n,
                                           T_PositionMatrice& fin);
// Moves the last `nb` bytes before the end position right by n bytes.
[[nodiscard]] uint16_t usMANDeplaceDonneesDataOut(const T_MatriceZData& m, uint32_t nb, uint8_t n,
                                                  T_PositionMatrice& fin);
[[nodiscard]] uint16_t usMANCopieSegmentDansDataOut(const T_MatriceZData& m, const T_PositionMatrice& pos,
                                                    const unsigned char* octets, uint32_t nb);
[[nodiscard]] uint16_t usMANCopieDonneesDataInFinDataOut(const T_MatriceZData& mIn, const T_PositionMatrice& posIn,
                                                         uint32_t nb, const T_MatriceZData& m, T_PositionMatrice& fin);
// The count is 64 bits wide so that a sum of several 32-bit lengths can be passed without
// wrapping.
[[nodiscard]] uint16_t usMANVerifieTailleResteOK(const T_MatriceZData& m, const T_PositionMatrice& pos, uint64_t n);
// Five bytes are the longest coded length, which agrees with the largest result of
// ulTailleLongueurCodee.
[[nodiscard]] uint16_t usMANCodeLongueur(uint32_t lg, unsigned char octets[5], uint8_t& nb);
[[nodiscard]] uint16_t usMANRechercheLgEtNbOctetsDejaCodes(const T_MatriceZData& m, const T_PositionMatrice& pos,
                                                           uint32_t& lg, uint8_t& nb);

// Walking and reading.
[[nodiscard]] uint16_t usMANGetAdresseChamp(uint16_t usIdGroupe, uint16_t occurrence, uint16_t rangChamp,
                                            const T_MatriceZData& m, T_PositionMatrice& pos, uint32_t& lg);
[[nodiscard]] uint16_t usMANGetAdresseChampGroupeCourant(uint16_t rangChamp, const T_MatriceZData& m,
                                                         const T_PositionMatrice& posGroupe, T_PositionMatrice& pos,
                                                         uint32_t& lg);
[[nodiscard]] uint16_t usMANGetPosGroupe(uint16_t usIdGroupe, uint16_t k, const T_MatriceZData& m,
                                         T_PositionMatrice& pos);
[[nodiscard]] uint16_t usMANGetCompteurGroupe(uint16_t usIdGroupe, uint16_t k, const T_MatriceZData& m,
                                              T_PositionMatrice& pos, uint16_t& rang);
[[nodiscard]] uint16_t usMANGetNbChampsAvantGroupe(uint16_t usIdGroupe, uint16_t k, const T_MatriceZData& m,
                                                   uint32_t& nb);
[[nodiscard]] uint16_t usMANAvanceDebutGroupeSuivant(const T_MatriceZData& m, bool premier, T_PositionMatrice& pos,
                                                     uint16_t& usIdGroupe);
[[nodiscard]] uint16_t usMANAvanceDansZone(const T_MatriceZData& m, T_PositionMatrice& pos, uint32_t n);
[[nodiscard]] uint16_t usMANReculeDansZone(const T_MatriceZData& m, T_PositionMatrice& pos, uint32_t n);
// Returns no code, unlike usMANAvanceDansZone, so a caller cannot learn of the end of the matrix
// from a result.
void vMANGetCoordonneesOctetSuivant(const T_MatriceZData& m, T_PositionMatrice& pos);
[[nodiscard]] uint16_t usMANExtraitDonneesZDataDansSegment(const T_MatriceZData& m, const T_PositionMatrice& pos,
                                                           uint32_t n, unsigned char* buffer);
[[nodiscard]] uint16_t usMANCopieDonneesZDataDansSegment(const T_MatriceZData& m, const T_PositionMatrice& pos,
                                                         uint32_t n, unsigned char* buffer, uint32_t& remplissage);
[[nodiscard]] uint16_t usMANGetValeurChampEnUShort(const T_MatriceZData& m, uint16_t usIdGroupe, uint16_t occurrence,
                                                   uint16_t rangChamp, uint16_t& valeur);
[[nodiscard]] uint16_t usMANGetValeurChampCourantEnULong(const T_MatriceZData& m, const T_PositionMatrice& pos,
                                                         uint32_t lg, uint32_t& valeur);

// Conversions.
void vMANChaineEnUShort(const char* chiffres, uint32_t nb, uint16_t& valeur);
void vMANChaineEnULong(const char* chiffres, uint32_t nb, uint32_t& valeur);
// The largest 32-bit value, 4294967295, has ten figures.
[[nodiscard]] uint16_t usMANLongEnChaine(char* buffer, uint32_t valeur, uint8_t& largeur);
[[nodiscard]] uint16_t usMANFormaterChaine(uint8_t type, char* buffer, uint32_t lg, uint32_t tailleAttendue);
// Trims a segment in place: the leading zeros of a number (one kept), the
// trailing blanks of a text or a 12-figure date. Lengths of one or four bytes.
template <class Longueur>
void vMANReduireTailleSegment(const unsigned char*& adresse, Longueur& lg, uint8_t type) {
  // The numeric kind moves the start address, the other two only shorten the length, and a kind
  // not listed leaves both untouched. Text "AB  " goes from length 4 to 2, and a text of blanks
  // only goes to 0.
  if (type == kTypeNumerique) {
    // Length is tested before the byte is read, so an empty segment is never dereferenced.
    // "000120" becomes "120" with length 3, and "000" stops at "0" with length 1.
    while (lg > 1 && *adresse == '0') {
      // Advances the caller's own pointer, so code that must later release the buffer has to keep
      // the original address elsewhere.
      ++adresse;
      --lg;
    }
  } else if (type == kTypeAlphanumerique || type == kTypeDate12) {
    while (lg > 0 && adresse[lg - 1] == ' ') --lg;
  }
}
// The buffer pointer is passed by value, so the caller's start address cannot move as it does in
// vMANReduireTailleSegment; only the length and the bytes can change.
void vMANReduireTailleSegmentLocal(unsigned char* buffer, uint32_t& lg, uint8_t type);
// The position is passed by reference along with the length, because dropping leading characters
// means starting further on.
void vMANReduireTailleChampDataIn(const T_MatriceZData& m, T_PositionMatrice& pos, uint32_t& lg, uint8_t type);
bool bMANGetSegment(const unsigned char* source, uint32_t lgSource, uint32_t offset, uint32_t n, unsigned char* buffer);
[[nodiscard]] uint16_t usMANIsDate8(const char* texte);
[[nodiscard]] uint16_t usMANIsDate12(const char* texte);
bool bMANIsDateValide(uint32_t annee, uint32_t mois, uint32_t jour, uint32_t heure, uint32_t minute);
[[nodiscard]] uint16_t usMANMontantLec(char* buffer, uint32_t& lg);

}  // namespace nkl
