#include "logs.h"

#include <korva/safe_open.h>

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <vector>

#include "screens.h"
#include "text.h"
#include "widgets.h"

namespace cp {

uint16_t NbLignesJournal, NbLignesData, NbLignesDonnees2, NbLignesTrace, NbLignesDiag;
uint16_t NoFicAffiche;
bool bFichiersInit;

namespace {

constexpr const char* kVersion = "05.03";

std::list<std::string> gTabFichiers[5];
// Lines where the still-present card-service calls begin in the trace; it
// grows with the calls instead of overflowing a fixed table.
std::vector<uint16_t> StartZRMAPIDansTrace;

// Store of a log number, -1 for none.
int EquiTabFic(int log) {
  switch (log) {
    case kJournal:
      return 0;
    case kDonnees1:
      return 1;
    case kDonnees2:
      return 2;
    case kTrace:
      return 3;
    case kDiag:
      return 4;
    default:
      return -1;
  }
}

uint16_t& Compteur(int log) {
  switch (log) {
    case kJournal:
      return NbLignesJournal;
    case kDonnees1:
      return NbLignesData;
    case kDonnees2:
      return NbLignesDonnees2;
    case kTrace:
      return NbLignesTrace;
    default:
      return NbLignesDiag;
  }
}

void Ajouter(int log, std::string line) {
  // A line not kept (or left behind by the move) is wiped all the same.
  const EffaceEnSortie wipe(line);
  const int store = EquiTabFic(log);
  if (store < 0) return;
  uint16_t& count = Compteur(log);
  while (count + 1 >= 32000) {
    const uint16_t before = count;
    if (log == kTrace) {
      DeleteTraceAPI();
    } else {
      DeleteLines(log, 4, 4);
    }
    if (count >= before) return;  // nothing could be removed: drop the line
  }
  gTabFichiers[store].push_back(std::move(line));
  ++count;
}

// Every line is at most this long once written.
constexpr std::size_t kLongueurLigne = 255;

// A line as the logs keep it: text from a card or a reader may hold control
// bytes (C0, DEL and the C1 range of ISO 8859-1), which would act on the
// terminal that shows a saved log; each is written \xhh. The line is cut at
// 255 characters, never inside an escape. (The console's own texts hold no
// control byte.)
std::string LigneJournal(std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  std::string line;
  line.reserve(kLongueurLigne);  // never grows: no copy of the text is left behind
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    const bool control = c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0);
    const std::size_t width = control ? 4 : 1;
    if (line.size() + width > kLongueurLigne) break;
    if (control) {
      line += "\\x";
      line += kHex[c >> 4];
      line += kHex[c & 0x0F];
    } else {
      line += ch;
    }
  }
  return line;
}

void HexList(int log, int indent, int pairs, std::size_t count, const uint8_t* bytes, bool words) {
  if (!bytes || count == 0 || pairs <= 0 || indent < 0) return;
  const std::size_t step = words ? 2 : 1;
  const std::size_t n = words ? count / 2 : count;
  // Card data: made in one block that never grows, wiped when done.
  std::string line;
  const EffaceEnSortie wipe(line);
  line.reserve(static_cast<std::size_t>(indent) + static_cast<std::size_t>(pairs) * 5);
  line.assign(static_cast<std::size_t>(indent), ' ');
  int groups = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (words) {
      line += Format("%04x ", static_cast<unsigned>(Word(bytes, i * step)));
    } else {
      line += Format("%02x ", static_cast<unsigned>(bytes[i]));
    }
    if (++groups == pairs || i + 1 == n) {
      EcrireFichier(log, "%s", line.c_str());
      line.assign(static_cast<std::size_t>(indent), ' ');
      groups = 0;
    }
  }
}

}  // namespace

void EcrireFichier(int log, const char* format, ...) {
  if (EquiTabFic(log) < 0) return;
  va_list args, again;
  va_start(args, format);
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  if (n < 0) {
    va_end(again);
    return;
  }
  std::string text(static_cast<std::size_t>(n) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, again);
  va_end(again);
  text.resize(static_cast<std::size_t>(n));
  Ajouter(log, LigneJournal(text));
  // The text may hold the holder's identity: wiped before its release.
  EffacerTexte(text);
}

void EcrireTousFichiers(const char* text) {
  for (int log : {kJournal, kDonnees1, kTrace, kDiag}) EcrireFichier(log, "%s", text);
}

void InitialisationFichiers() {
  const std::string date = time_tToDateStr(std::time(nullptr));
  if (bFichiersInit) return;
  for (int log : {kJournal, kDonnees1, kTrace, kDiag}) EcrireFichier(log, "*** Session NIVEX    Version v%s", kVersion);
  for (int log : {kJournal, kDonnees1, kTrace, kDiag}) EcrireFichier(log, "*** Fichier créé le %s ", date.c_str());
  EcrireFichier(kDonnees1, "*** %s", "Fichier ZRM-INFO.TXT : Données lues dans la ZRM");
  EcrireFichier(kJournal, "*** %s", "Fichier ZRM-JOUR.TXT : Journal des manipulations");
  EcrireFichier(kTrace, "*** %s", "Fichier ZRM-TRAC.TXT : Trace des Services ZRM");
  EcrireFichier(kDiag, "*** %s", "Fichier ZRM-DIAG.TXT : Diagnostic des incidents rencontrés");
  for (int log : {kJournal, kDonnees1, kTrace, kDiag}) EcrireFichier(log, "%s", "");
  bFichiersInit = true;
}

void EcrireFicHexList(int log, int indent, int pairs, std::size_t count, const uint8_t* bytes) {
  HexList(log, indent, pairs, count, bytes, false);
}

void EcrireFicHexList16(int log, int indent, int pairs, std::size_t count, const uint8_t* bytes) {
  HexList(log, indent, pairs, count, bytes, true);
}

void DeleteLines(int log, int first, int last) {
  const int store = EquiTabFic(log);
  if (store < 0 || first < 0 || first > last) return;
  auto& lines = gTabFichiers[store];
  if (static_cast<std::size_t>(first) >= lines.size()) return;
  auto from = std::next(lines.begin(), first);
  auto to = from;
  uint16_t removed = 0;
  for (int i = first; i <= last && to != lines.end(); ++i, ++to) ++removed;
  // The lines may hold the holder's identity: wiped before their release.
  for (auto it = from; it != to; ++it) EffacerTexte(*it);
  lines.erase(from, to);
  Compteur(log) = static_cast<uint16_t>(Compteur(log) - removed);
}

void DebutBlocTrace() { StartZRMAPIDansTrace.push_back(NbLignesTrace); }

void DeleteTraceAPI() {
  if (StartZRMAPIDansTrace.size() < 2) {
    // No whole block to drop: the trace loses its fifth line as the others do.
    DeleteLines(kTrace, 4, 4);
    for (uint16_t& start : StartZRMAPIDansTrace) {
      if (start > 4) --start;
    }
    return;
  }
  const uint16_t s0 = StartZRMAPIDansTrace[0], s1 = StartZRMAPIDansTrace[1];
  DeleteLines(kTrace, s0, s1 - 1);
  StartZRMAPIDansTrace.erase(StartZRMAPIDansTrace.begin());
  for (uint16_t& start : StartZRMAPIDansTrace) start = static_cast<uint16_t>(start - (s1 - s0));
}

void InitLogs() {
  LibererLogs();
  NoFicAffiche = 0;
}

void LibererLogs() {
  for (auto& store : gTabFichiers) EffacerTextes(store);
  StartZRMAPIDansTrace.clear();
  NbLignesJournal = NbLignesData = NbLignesDonnees2 = NbLignesTrace = NbLignesDiag = 0;
}

const std::list<std::string>& Lignes(int log) {
  static const std::list<std::string> kNone;
  const int store = EquiTabFic(log);
  return store < 0 ? kNone : gTabFichiers[store];
}

uint16_t NbLignes(int log) { return EquiTabFic(log) < 0 ? 0 : Compteur(log); }

std::size_t NbBlocsTrace() { return StartZRMAPIDansTrace.size(); }

// ---- on-screen view ----

namespace {

ListBox* gVue[2];

// The lines of a log as list items, each cut to the screen's width.
void RemplirLignes(ListBox* box, int log) {
  const int max = COLS - 9;
  for (const std::string& line : Lignes(log)) {
    int position = 0;
    // A piece of a line: never longer than the line, so it never grows.
    std::string piece;
    const EffaceEnSortie wipe(piece);
    piece.reserve(line.size());
    for (;;) {
      const int end = SegmenterMsg(line.c_str(), piece, position, max);
      if (!AddListBoxItem(box, piece.c_str())) return;
      if (end) break;
      ++position;
    }
  }
}

// The views' places on a screen of the current size: one box, or the upper
// and lower boxes of the data view.
ListGeometry VueEntiere() { return {LINES - 7, COLS - 2, 4, 1}; }
ListGeometry VueHaute() { return {LINES / 2 - 4, COLS - 2, 4, 1}; }
ListGeometry VueBasse() { return {LINES - (LINES / 2 + 3), COLS - 2, LINES / 2, 1}; }

// A view of a log, laid out again with the screen at every resize.
ListBox* RemplirVue(int log, ListGeometry (*place)()) {
  const ListGeometry g = place();
  ListBox* box = InitListBox(g.rows, g.columns, g.row, g.column);
  if (!box) return nullptr;
  SetListBoxLayout(box, place, [log](ListBox* b) { RemplirLignes(b, log); });
  RemplirLignes(box, log);
  ShowListBox(box);
  return box;
}

}  // namespace

void AfficherFichier(int log) {
  if (log != kJournal && log != kDonnees && log != kTrace && log != kDiag) return;
  if (!CursesActives()) return;
  if (NoFicAffiche) CacherFichier();
  NoFicAffiche = static_cast<uint16_t>(log);
  if (log == kDonnees) {
    gVue[0] = RemplirVue(kDonnees1, VueHaute);
    gVue[1] = RemplirVue(kDonnees2, VueBasse);
  } else {
    gVue[0] = RemplirVue(log, VueEntiere);
  }
  Rafraichir();
}

void CacherFichier() {
  for (ListBox*& box : gVue) {
    FreeListBox(box);
    box = nullptr;
  }
  NoFicAffiche = 0;
  Rafraichir();
}

void FermerFichier() {
  CacherFichier();
  ShowVisuel(1);
}

int ParcourirFichier() {
  for (int i = 0; i < 2; ++i) {
    ListBox* box = gVue[i];
    if (!box) continue;
    RaiseListBox(box);
    std::string chosen;
    const EffaceEnSortie wipe(chosen);
    const int r = ProcessListBox(box, false, &chosen);
    if (r == 0) {  // Escape
      FermerFichier();
      return 0;
    }
    if (r != -5) return 1;  // Enter
  }
  return 1;  // Tab from the last box
}

// ---- saving ----

void SaveFile(int log) {
  const char* name = nullptr;
  switch (log) {
    case kJournal:
      name = "zrm-jour.txt";
      break;
    case kDonnees:
      name = "zrm-info.txt";
      break;
    case kTrace:
      name = "zrm-trac.txt";
      break;
    case kDiag:
      name = "zrm-diag.txt";
      break;
    default:
      return;
  }
  // Appended, never truncated. The logs hold the cardholder's identity: a
  // new file is readable by its owner only, no link is followed, and an
  // existing file is used only when it is a regular file of the running
  // user, tightened to 0600 first.
  korva::FilePtr stream;
  if (korva::open_write_stream(name, korva::WriteMode::append, stream) != korva::FileStatus::ok) return;
  std::FILE* file = stream.get();
  // The stream's buffer holds the lines too: ours, wiped once it is closed,
  // instead of one the C library would free unwiped.
  std::array<char, BUFSIZ> buffer;
  std::setvbuf(file, buffer.data(), _IOFBF, buffer.size());
  auto write = [file](int part) {
    for (const std::string& line : Lignes(part)) {
      std::fputs(line.c_str(), file);
      std::fputc('\n', file);
    }
  };
  if (log == kDonnees) {
    write(kDonnees1);
    write(kDonnees2);
  } else {
    write(log);
  }
  stream.reset();
  explicit_bzero(buffer.data(), buffer.size());
}

}  // namespace cp
