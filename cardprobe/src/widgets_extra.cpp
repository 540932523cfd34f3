// The kit's widgets that no screen of the console uses: forms, the output
// window and the button bar.
#include <cstring>

#include "text.h"
#include "widgets.h"

namespace cp {

// Measures text lists and drives three curses widgets: a form held by its caller, and a scrolling
// output window and a button bar held in file-level state. A form is set up first, then filled,
// shown and cleared, and its stored labels tell where each value begins. The output window is made
// on first use and lives in a panel, so it reaches the screen through the panel refresh. The
// button bar keeps its labels as one line of text plus bracket positions, which its drawing and
// key handling share.
int MaxLength(int count, const char* const* texts) {
  int longest = 0;
  for (int i = 0; texts && i < count; ++i) {
    if (texts[i]) longest = std::max(longest, static_cast<int>(std::strlen(texts[i])));
  }
  return longest;
}

// ---- forms ----

int InitForm(Form& form, int width, int count, const char* const* labels, const char* title) {
  form = Form{};
  // The frame adds two rows and two columns, so a form that would not fit with it is refused with
  // 0 and left empty.
  if (!CursesActives() || count + 2 > LINES || width + 2 > COLS) return 0;
  form.win = newwin(count + 2, width + 2, (LINES - count - 2) / 2, (COLS - width - 2) / 2);
  if (!form.win) return 0;
  form.width = width;
  form.count = count;
  for (int i = 0; i < count; ++i) {
    // A missing label still stores an empty string, which keeps labels indexed by row for
    // SetField.
    form.labels.push_back(labels && labels[i] ? Format(" %s : ", labels[i]) : std::string());
    PutText(form.win, 1 + i, 1, form.labels.back());
  }
  // The frame is drawn after the labels and the title after the frame, because box would overwrite
  // a title already on row 0.
  box(form.win, 0, 0);
  if (title) {
    const std::string t = Format(" %s ", title);
    PutText(form.win, 0, std::max(0, (width + 2 - static_cast<int>(t.size())) / 2), t);
  }
  return 1;
}

void SetField(Form& form, int index, const char* value) {
  if (!form.win || index < 0 || index >= form.count) return;
  // The value starts right after the label: "Nom" is stored as " Nom : ", 7 characters, so it
  // begins at column 8. With a width of 40, columns 8 to 40 are blanked and the text gets 40 + 1 -
  // 8 = 33 columns, leaving the frame intact.
  const int column = 1 + static_cast<int>(form.labels[static_cast<std::size_t>(index)].size());
  wmove(form.win, 1 + index, column);
  for (int x = column; x <= form.width; ++x) waddch(form.win, ' ');
  PutText(form.win, 1 + index, column, value ? value : "", form.width + 1 - column);
}

void ShowFields(Form& form) {
  if (!form.win) return;
  wnoutrefresh(form.win);
  doupdate();
}

void ClearForm(Form& form) {
  if (!form.win) return;
  // Deleting a window does not wipe it from the terminal, so the blank content is queued before
  // delwin and sent by the final Rafraichir.
  werase(form.win);
  wnoutrefresh(form.win);
  delwin(form.win);
  form = Form{};
  Rafraichir();
}

// ---- output window ----

namespace {
WINDOW* gSortie = nullptr;
PANEL* gSortiePanel = nullptr;
}  // namespace

void InitMainWindow() {
  if (!CursesActives() || gSortie) return;
  gSortie = newwin(14, 76, 5, 2);
  if (!gSortie) return;
  // Lets a newline on the bottom row scroll the text up.
  scrollok(gSortie, TRUE);
  gSortiePanel = new_panel(gSortie);
}

WINDOW* MainWindow() { return gSortie; }

void OutMainWindow(const char* text) {
  InitMainWindow();
  if (!gSortie) return;
  std::string t(text ? text : "");
  for (char& c : t) {
    const auto u = static_cast<unsigned char>(c);
    // Control characters other than newline become spaces, since curses would expand them or move
    // the cursor.
    if (u < 0x20 && c != '\n') c = ' ';
  }
  int y = 0, x = 0;
  getyx(gSortie, y, x);
  std::size_t start = 0;
  for (;;) {
    const std::size_t lf = t.find('\n', start);
    PutText(gSortie, y, x, std::string_view(t).substr(start, lf == std::string::npos ? std::string::npos : lf - start));
    if (lf == std::string::npos) break;
    waddch(gSortie, '\n');
    // The position is read again because the newline may have scrolled: from row 13, the last, the
    // cursor stays on row 13 at column 0.
    getyx(gSortie, y, x);
    start = lf + 1;
  }
  RefreshMainWindow();
}

void RefreshMainWindow() {
  if (!gSortie) return;
  show_panel(gSortiePanel);
  Rafraichir();
}

// Appends one line without refreshing, so several can be added before one RefreshMainWindow call.
void AddMainWindow(const char* text) {
  InitMainWindow();
  if (!gSortie) return;
  int y = 0, x = 0;
  getyx(gSortie, y, x);
  PutText(gSortie, y, x, text ? text : "");
  waddch(gSortie, '\n');
}

void ClearMainWindow() {
  if (!gSortie) return;
  werase(gSortie);
  RefreshMainWindow();
}

// ---- button bar ----

namespace {

struct BoutonBarre {
  WINDOW* win = nullptr;
  std::string line;
  // Offsets in line of each button's '[' and ']', both inclusive; the two vectors grow together.
  std::vector<int> open, close;
};
BoutonBarre gBB;

void DrawButton(int index, bool selected) {
  if (!gBB.win || index < 0 || index >= static_cast<int>(gBB.open.size())) return;
  const std::size_t i = static_cast<std::size_t>(index);
  std::string segment =
      gBB.line.substr(static_cast<std::size_t>(gBB.open[i]), static_cast<std::size_t>(gBB.close[i] - gBB.open[i] + 1));
  // Without reverse video, the selected button shows as <OK> instead of [OK]. The length is
  // unchanged, so drawing it unselected restores it exactly.
  if (selected && !TermCap.reverse && segment.size() >= 2) {
    segment.front() = '<';
    segment.back() = '>';
  }
  if (selected) wattron(gBB.win, ReverseAttr());
  PutText(gBB.win, 1, 1 + gBB.open[i], segment);
  if (selected) wattroff(gBB.win, ReverseAttr());
}

}  // namespace

void ResetBB() {
  gBB.line.clear();
  gBB.open.clear();
  gBB.close.clear();
  if (gBB.win) werase(gBB.win);
}

void InitButtonBar(const char* const* buttons) {
  if (!CursesActives()) return;
  if (!gBB.win) gBB.win = newwin(3, 78, 18, 1);
  ResetBB();
  for (int i = 0; buttons && buttons[i]; ++i) {
    // For "OK" then "Non", the line is " [OK]  [Non] ": the brackets lie at 1 and 4, then at 7 and
    // 11.
    gBB.open.push_back(static_cast<int>(gBB.line.size()) + 1);
    gBB.line += Format(" [%s] ", buttons[i]);
    gBB.close.push_back(static_cast<int>(gBB.line.size()) - 2);
  }
}

void ShowButtonBar() {
  if (!gBB.win) return;
  werase(gBB.win);
  box(gBB.win, 0, 0);
  PutText(gBB.win, 1, 1, gBB.line);
  wnoutrefresh(gBB.win);
  doupdate();
}

void SelectButton(int index) { DrawButton(index, true); }
void UnselectButton(int index) { DrawButton(index, false); }

void MoveBBLeft(int& index) {
  if (index <= 0) return;
  UnselectButton(index);
  --index;
  SelectButton(index);
}

// Wraps from the last button to the first, whereas MoveBBLeft stops at the first.
void MoveBBRight(int& index) {
  const int n = static_cast<int>(gBB.open.size());
  if (n == 0) return;
  UnselectButton(index);
  index = (index + 1) % n;
  SelectButton(index);
}

void ClearBB() {
  if (!gBB.win) return;
  werase(gBB.win);
  wnoutrefresh(gBB.win);
  delwin(gBB.win);
  gBB = BoutonBarre{};
  Rafraichir();
}

// Returns -1 when there is no window or no button; otherwise only Enter leaves the loop. The move
// functions change only the window's content, which the refresh at the top of the next pass
// displays.
int ProcessButtonBar(const char* const* buttons) {
  InitButtonBar(buttons);
  if (!gBB.win || gBB.open.empty()) return -1;
  ShowButtonBar();
  int index = 0;
  SelectButton(index);
  for (;;) {
    wnoutrefresh(gBB.win);
    doupdate();
    const int key = GetKey(gBB.win);
    if (key == kGauche) MoveBBLeft(index);
    if (key == kDroite) MoveBBRight(index);
    if (key == kEntree) {
      ClearBB();
      return index;
    }
  }
}

}  // namespace cp
