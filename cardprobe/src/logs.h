#pragma once
// The console's logs: five in-memory stores of text lines behind the log
// numbers 1 (journal), 2 (both halves of the card data), 3 and 4 (the two
// halves), 5 (trace of the card-service calls) and 6 (diagnostics); their
// bound, eviction, hexadecimal dumps, on-screen view and saving.
#include <cstddef>
#include <cstdint>
#include <list>
#include <string>

namespace cp {

enum LogNumber : int {
  kJournal = 1,
  kDonnees = 2,
  kDonnees1 = 3,
  kDonnees2 = 4,
  kTrace = 5,
  kDiag = 6,
};

// A log holds at most this many lines.
inline constexpr uint16_t kMaxLignes = 31999;

extern uint16_t NbLignesJournal, NbLignesData, NbLignesDonnees2, NbLignesTrace, NbLignesDiag;
extern uint16_t NoFicAffiche;
extern bool bFichiersInit;

// Formats one line (at most 255 characters) and appends it to log 1, 3, 4,
// 5 or 6; other numbers write nothing. Card texts go as "%s" arguments only.
void EcrireFichier(int log, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The same line to logs 1, 3, 5 and 6.
void EcrireTousFichiers(const char* text);
// The header lines, once.
void InitialisationFichiers();
// count bytes as lines of `pairs` groups "%02x " after `indent` blanks.
void EcrireFicHexList(int log, int indent, int pairs, std::size_t count, const uint8_t* bytes);
// The same with 16-bit words "%04x " (count in bytes).
void EcrireFicHexList16(int log, int indent, int pairs, std::size_t count, const uint8_t* bytes);
// Removes lines first..last (from 0, both included) of a log.
void DeleteLines(int log, int first, int last);
// Records the current trace line count as the start of a call block.
void DebutBlocTrace();
// Removes the oldest call block from the trace.
void DeleteTraceAPI();
// Empties every store (start-up).
void InitLogs();
// Frees every store.
void LibererLogs();

// The lines of a log (3, 4 or 1, 5, 6) and its count.
const std::list<std::string>& Lignes(int log);
uint16_t NbLignes(int log);
std::size_t NbBlocsTrace();

// On-screen view of log 1, 2, 5 or 6; hiding it; hiding it and showing the
// card picture.
void AfficherFichier(int log);
void CacherFichier();
void FermerFichier();
// Keyboard in the shown log's list boxes: 1 back to the menu bar, 0 the log
// was closed (Escape).
int ParcourirFichier();

// Appends log 1, 2, 5 or 6 to its file in the current directory.
void SaveFile(int log);

}  // namespace cp
