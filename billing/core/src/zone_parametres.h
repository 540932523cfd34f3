#pragma once
// Zone arguments of the services: checks of the input and output pointers and
// sizes, clearing of the outputs, the size of an output per function number
// and its allocation as a matrix of blocks.
#include <cstdint>

#include "zdata.h"

namespace nkl {

constexpr uint32_t kMaxBloc = 0x7FFFFFFF;  // largest block of a zone
constexpr uint16_t kErrSortie = 0xF800;    // an output pointer or count missing
constexpr uint16_t kErrEntreeMulti = 0xF802;
constexpr uint16_t kErrEntree = 0xF803;  // input zone missing or of a bad size

// ---- checks -------------------------------------------------------------------------

// 0xF803 for a null zone or a size below 1 (the size is signed).
[[nodiscard]] uint16_t usIAControleParametresEntreeMono(const void* pZDataIn, int32_t szTailleDataIn);
// 0xF800 when either pointer is null; every non-null one is cleared first.
[[nodiscard]] uint16_t usIAControleParametresSortieMono(void** pZDataOut, uint32_t* pszTailleDataOut);
// 0xF802 when the count is not exactly 1 or an array is null; 0xF803 for a
// null zone or a size of 0 or above 0x7FFFFFFF.
[[nodiscard]] uint16_t usIAControleParametresEntreeMulti(int16_t sNbZDataIn, void* const* TZDataIn,
                                                         const uint32_t* TTailleZoneIn);
// 0xF800 for a null count pointer, a count below 1 or a null array; the slots
// of every non-null array are cleared up to the count.
[[nodiscard]] uint16_t usIAControleParametresSortieMulti(int16_t* psNbZDataOut, unsigned char** TZDataOut,
                                                         uint32_t* TTailleZoneOut);

// ---- clearing ---------------------------------------------------------------------

// Frees the output block(s) the library allocated, stores null and 0, sets
// the count to 0; always 0.
[[nodiscard]] uint16_t usIARAZParametresSortieMono(void** pZDataOut, uint32_t* pszTailleDataOut);
[[nodiscard]] uint16_t usIARAZParametresSortieMulti(int16_t* psNbZDataOut, unsigned char** TZDataOut,
                                                    uint32_t* TTailleZoneOut);
// Stores null and 0 through the non-null output pointers and frees nothing:
// what the caller's variables hold before a service ran is not the library's.
void vIAEffacerParametresSortieMono(void** pZDataOut, uint32_t* pszTailleDataOut);
void vIAEffacerParametresSortieMulti(int16_t* psNbZDataOut, unsigned char** TZDataOut, uint32_t* TTailleZoneOut);

// ---- output sizing and allocation -------------------------------------------------

// Bytes of the coded length of a length (1 up to 127, 2 up to 254, 3 up to
// 65534, 4 up to 16777214, 5 beyond).
uint32_t ulTailleLongueurCodee(uint64_t lg);

// The output size of a function: lots and files (2, 50 to 53; argument: the
// invoices' volume), invoices (3; the input size), return receipts (4; their
// count), reader functions (13, 20, 22, 25, 30, 37, 38, 42; the occurrences
// expected), 23 and 32 (the argument itself), 24 (the sizing script). Another
// function gives 0xFFFF; a function without layout rows 1.
[[nodiscard]] uint16_t usMEMCalculerTailleDataOut(uint8_t fonction, uint32_t argument, uint32_t& taille);
// Sizes and allocates; a size of 0 gives 0xFFFF.
[[nodiscard]] uint16_t usMEMCalculeEtAlloueZoneSortie(uint8_t fonction, uint32_t argument, T_MatriceZData& sortie);
// Blocks of at most 0x7FFFFFFF bytes, zero-filled; 0xF801 when the matrix
// offers too few slots or memory runs out (nothing stays allocated then).
[[nodiscard]] uint16_t usMEMAllouerZoneSortie(uint32_t taille, T_MatriceZData& sortie);

// Test seam: how an output block is obtained (zero-filled) and given back.
struct AllocateurSortie {
  void* (*allouer)(uint32_t taille) = nullptr;  // null: the common module's, then zero-filled
  void (*liberer)(void* bloc) = nullptr;        // null: the common module's release
};
AllocateurSortie& allocateur_sortie();
// One zero-filled output block (null when memory runs out), and its release.
unsigned char* pucMEMAllouerBloc(uint32_t taille);
void vMEMLibererBloc(void* bloc);

}  // namespace nkl
