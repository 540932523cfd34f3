/*
 * Draws the console's widgets on curses panels and reads their keys: a status line, message boxes,
 * list boxes, and a menu bar with pull-downs. StartCurses must succeed first; without it the
 * drawing and asking functions return at once. Widgets draw into their windows, and Rafraichir
 * then stacks the panels and sends the result to the terminal. Waiting goes through GetKey, which
 * also handles a changed terminal size by running the relayout functions set on the panels, so
 * windows can move while a caller waits. Boxes that can be laid out again are kept in lists,
 * because a relayout function is given just a window.
 */
#include "widgets.h"

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <new>

#include "frame.h"
#include "text.h"

namespace cp {

// What the terminal can show, filled in by StartCurses. Without reverse video a selection in a
// box, list or pull-down is marked with '<' and '>' instead.
TermCaps TermCap;
bool DWE_CURSES = false;

bool CursesActives() { return DWE_CURSES; }

bool StartCurses() {
  // The terminal's character set only; numbers keep the C locale.
  std::setlocale(LC_CTYPE, "");
  if (!initscr()) return false;
  // Set before the size check, because EndCurses does nothing while it is false and the terminal
  // would stay in curses mode.
  DWE_CURSES = true;
  if (LINES < kLignesMin || COLS < kColonnesMin) {
    // Copied before curses is closed; the message is printed afterwards, when the ordinary screen
    // is back and can show it.
    const int lines = LINES, cols = COLS;
    EndCurses();
    std::fprintf(stderr,
                 "cardprobe: terminal trop petit (%d colonnes x %d lignes) : il faut au moins %d colonnes et %d "
                 "lignes.\n",
                 cols, lines, kColonnesMin, kLignesMin);
    return false;
  }
  const chtype attrs = termattrs();
  TermCap.reverse = (attrs & A_REVERSE) != 0;
  TermCap.dim = (attrs & A_DIM) != 0;
  // Enter then arrives as a carriage return, without being turned into a line feed;
  // NormaliserTouche accepts the line feed as well.
  nonl();
  // Control-C and Control-Z reach the program as keys and no longer raise signals.
  raw();
  noecho();
  keypad(stdscr, TRUE);
  clear();
  return true;
}

void EndCurses() {
  if (!DWE_CURSES) return;
  // Cleared first, so that a second call returns at once and endwin runs once per start.
  DWE_CURSES = false;
  endwin();
  ResetPanels();
}

attr_t ReverseAttr() { return TermCap.reverse ? A_REVERSE : A_NORMAL; }
attr_t DimAttr() { return TermCap.dim ? A_DIM : A_NORMAL; }

// Writes on one row and cuts the text at the window's edge, so it does not wrap to the next row. A
// negative width sets no limit of its own; a row or column outside the window draws nothing.
void PutText(WINDOW* window, int row, int column, std::string_view text, int width) {
  if (!window) return;
  const int room = getmaxx(window) - column;
  if (room <= 0 || row < 0 || row >= getmaxy(window)) return;
  int n = static_cast<int>(text.size());
  if (width >= 0 && n > width) n = width;
  if (n > room) n = room;
  // The text may be a log line: its wide copy is wiped when drawn.
  std::wstring wide;
  const EffaceEnSortie wipe(wide);
  // Reserved in one go: a growing string would free smaller buffers that the final wipe does not
  // reach.
  wide.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    const auto c = static_cast<unsigned char>(text[static_cast<std::size_t>(i)]);
    // Control codes become blanks, so a text taken from a card or a log cannot move the cursor,
    // and one byte still fills one column. The other bytes are ISO 8859-1, whose values are also
    // their Unicode code points, so a cast converts them.
    const bool control = c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0);
    wide.push_back(control ? L' ' : static_cast<wchar_t>(c));
  }
  mvwaddnwstr(window, row, column, wide.c_str(), n);
}

void AddLine(WINDOW* window, int row, std::string_view text) {
  if (!window) return;
  // In a window of 20 columns a text of 5 starts at (20 - 1 - 5) / 2 = 7. A text too long for the
  // window starts at column 0 and is cut by PutText.
  const int column = (getmaxx(window) - 1 - static_cast<int>(text.size())) / 2;
  PutText(window, row, column < 0 ? 0 : column, text);
}

namespace {
// The title last drawn, kept because a resize has to draw the border again without its caller.
std::string gTitre;
}  // namespace

void ScreenBorder(const char* title) {
  if (!CursesActives()) return;
  gTitre = title ? title : "";
  box(stdscr, 0, 0);
  const std::string t = Format(" %s ", title);
  int column = (COLS - static_cast<int>(t.size())) / 2 - 1;
  PutText(stdscr, 0, column < 0 ? 0 : column, t);
  // Prepared but not yet sent to the terminal; the next doupdate writes it together with the
  // panels.
  wnoutrefresh(stdscr);
}

void Rafraichir() {
  if (!CursesActives()) return;
  // Rebuilds the virtual screen from the stacked panels, so that doupdate sends the terminal one
  // combined change.
  update_panels();
  doupdate();
}

int NormaliserTouche(int key) {
  switch (key) {
    case 10:
    case KEY_ENTER:
      return kEntree;
    case 127:
    case KEY_BACKSPACE:
      return kRetour;
    default:
      return key;
  }
}

namespace {

bool TropPetit() { return LINES < kLignesMin || COLS < kColonnesMin; }

// A terminal made smaller than the screens need shows only a message, and
// keys wait until it is large enough again; then everything is redrawn.
void Redimensionne(WINDOW* window) {
  // Tested again after each resize, since the new size may still be too small.
  while (TropPetit()) {
    werase(stdscr);
    PutText(stdscr, 0, 0,
            Format("Terminal trop petit : %d colonnes x %d lignes au minimum.", kColonnesMin, kLignesMin));
    wnoutrefresh(stdscr);
    doupdate();
    int key;
    do {
      // The reads come back on the timeout that GetKey set on this window, so a termination
      // request is still noticed while the message is up.
      if (TerminaisonDemandee()) TerminaisonSignal();
      key = wgetch(window);
    } while (key != KEY_RESIZE);
  }
  werase(stdscr);
  ScreenBorder(gTitre.c_str());
  // Comes last, once the size is sufficient and the background is drawn, so that the widgets
  // compute their places from the new LINES and COLS.
  RelayoutAll();
}

}  // namespace

// Returns a normalised key; timeouts and resizes are dealt with inside. A resize may have replaced
// a caller's sizes and items by the time it returns, so those must be read again afterwards.
int GetKey(WINDOW* window) {
  if (!window) window = stdscr;
  keypad(window, TRUE);
  // Reads come back every half second so that a pending SIGTERM is seen
  // even when the read is restarted.
  wtimeout(window, 500);
  for (;;) {
    if (TerminaisonDemandee()) TerminaisonSignal();
    const int key = wgetch(window);
    if (key == ERR) continue;
    if (key == KEY_RESIZE) {
      Redimensionne(window);
      continue;
    }
    return NormaliserTouche(key);
  }
}

// ---- status line ----

namespace {
WINDOW* gStatusWin = nullptr;
PANEL* gStatusPanel = nullptr;
std::string gStatusTexte;

void DrawStatusBar() {
  werase(gStatusWin);
  mvwhline(gStatusWin, 0, 0, ACS_HLINE, getmaxx(gStatusWin));
  PutText(gStatusWin, 1, 1, gStatusTexte);
}

// Two rows over the screen's last border row, as wide as the screen.
void RelayoutStatusBar(WINDOW* w) {
  // Moved to the top before the resize and to its row after it, because mvwin refuses a place
  // where the window would not fit. On 24 lines it ends on rows 21 and 22, above the border on row
  // 23.
  mvwin(w, 0, 1);
  wresize(w, 2, COLS - 2);
  mvwin(w, LINES - 3, 1);
  DrawStatusBar();
}
}  // namespace

// Makes the line at its first use and afterwards brings the same window back, on top of the other
// panels.
void InitStatusBar() {
  if (!CursesActives()) return;
  if (!gStatusWin) {
    gStatusWin = newwin(2, COLS - 2, LINES - 3, 1);
    if (!gStatusWin) return;
    gStatusPanel = new_panel(gStatusWin);
    if (!gStatusPanel) {
      // Both are given up together: a window left without its panel would make the next call
      // believe the line was ready.
      delwin(gStatusWin);
      gStatusWin = nullptr;
      return;
    }
    set_panel_relayout(gStatusPanel, RelayoutStatusBar);
  } else {
    show_panel(gStatusPanel);
  }
  top_panel(gStatusPanel);
}

void StatusBarMessage(const char* text) {
  InitStatusBar();
  if (!gStatusWin) return;
  gStatusTexte = text ? text : "";
  DrawStatusBar();
  Rafraichir();
}

void ClearStatusBar() {
  if (!gStatusWin) return;
  gStatusTexte.clear();
  werase(gStatusWin);
  // The window is hidden and kept, ready for the next message.
  hide_panel(gStatusPanel);
  Rafraichir();
}

// ---- message box ----

const char* const OkBB[] = {"Ok", nullptr};
// MessageBox returns a place in these lists and callers test for it, 0 being the first label, so
// the order matters. The null pointer ends a list.
const char* const OkCancelBB[] = {"Ok", "Annuler", nullptr};
const char* const YesNoBB[] = {"Oui", "Non", nullptr};

namespace {

struct Segment {
  int open, close;  // columns of '[' and ']'
};

// The segments "[ ... ]" of a button line, in order.
std::vector<Segment> Segments(const std::string& line) {
  std::vector<Segment> out;
  std::size_t from = 0;
  for (;;) {
    // In "  [ Ok ]    [ Annuler ]  " this finds columns 2 to 7 and 12 to 22. The labels themselves
    // must not contain brackets.
    const std::size_t open = line.find('[', from);
    if (open == std::string::npos) break;
    const std::size_t close = line.find(']', open);
    if (close == std::string::npos) break;
    out.push_back({static_cast<int>(open), static_cast<int>(close)});
    from = close + 1;
  }
  return out;
}

void DrawSegment(WINDOW* w, const std::string& line, const Segment& s, bool selected) {
  std::string piece = line.substr(static_cast<std::size_t>(s.open), static_cast<std::size_t>(s.close - s.open + 1));
  // Replaces the blanks just inside the brackets, so "[ Ok ]" becomes "[<Ok>]" with its width
  // unchanged.
  if (selected && !TermCap.reverse && piece.size() >= 4) {
    piece[1] = '<';
    piece[piece.size() - 2] = '>';
  }
  if (selected) wattron(w, ReverseAttr());
  PutText(w, 0, s.open, piece);
  if (selected) wattroff(w, ReverseAttr());
}

}  // namespace

BoxSize MessageBoxSize(const char* text, bool titled, int columns) {
  if (!text) text = "";
  std::string pieces[64];
  int n = 0;
  SegmenterTout(text, columns / 2 - 4, pieces, 64, n);
  const int length = static_cast<int>(std::strlen(text));
  // Six rows surround the text: two borders, a blank row above and below it, the rule and the
  // buttons. A title and its line add two. On 80 columns, an untitled text of 30 characters fits
  // one piece and gives a box of 7 rows by 34 columns.
  return {n + (titled ? 8 : 6), length <= columns / 2 ? length + 4 : columns / 2, n};
}

namespace {

// An open message box: what it shows, the button chosen and its windows.
// A resize lays it out again for the new size, as it would be made.
struct BoiteMessage {
  const char* const* buttons = nullptr;
  std::string title;  // empty: none
  std::string text;
  int count = 0;
  // Index of the selected button, which becomes the result; it survives a resize because the box
  // is redrawn from it.
  int current = 0;
  WINDOW* w = nullptr;
  WINDOW* bar = nullptr;
  PANEL* p = nullptr;
  std::string line;  // the buttons' line
};
// The boxes now open. They are local variables of MessageBox, so each must leave this list before
// its call returns.
std::vector<BoiteMessage*> gBoites;

// The buttons, the current one selected.
void DessinerBoutons(BoiteMessage& b) {
  if (!b.bar) return;
  werase(b.bar);
  PutText(b.bar, 0, 0, b.line);
  const std::vector<Segment> segs = Segments(b.line);
  for (int i = 0; i < static_cast<int>(segs.size()); ++i)
    DrawSegment(b.bar, b.line, segs[static_cast<std::size_t>(i)], i == b.current);
}

// Sizes, places and draws the box for the screen's size (its window made
// when it has none yet); false when it does not fit.
bool DessinerBoite(BoiteMessage& b) {
  std::string pieces[64];
  int n = 0;
  SegmenterTout(b.text.c_str(), COLS / 2 - 4, pieces, 64, n);
  const bool titled = !b.title.empty();
  const BoxSize size = MessageBoxSize(b.text.c_str(), titled, COLS);
  const int height = size.height, width = size.width;
  // Checked before a window is touched, so a box that no longer fits after a resize keeps its
  // present windows.
  if (height > LINES) return false;
  const int top = (LINES - height) / 2, left = (COLS - width) / 2;
  // The button row is a subwindow sharing the box's memory, so it must go before the box is
  // resized and is made again afterwards.
  if (b.bar) delwin(b.bar);
  b.bar = nullptr;
  if (!b.w) {
    b.w = newwin(height, width, top, left);
    if (!b.w) return false;
  } else {
    // The first move brings the window to where the new size will fit; the second puts it in its
    // final place once it has that size.
    mvwin(b.w, std::min(top, std::max(0, LINES - height)), std::min(left, std::max(0, COLS - width)));
    wresize(b.w, height, width);
    mvwin(b.w, top, left);
  }
  b.bar = derwin(b.w, 1, width - 2, height - 2, 1);
  b.line.clear();
  for (int i = 0; i < b.count; ++i) b.line += Format("  [ %s ]  ", b.buttons[i]);
  // Rebuilt each time because the centring depends on the width. DessinerBoutons finds the button
  // columns in this same text, so the drawing follows along.
  b.line = CenterString(b.line, width - 2);
  werase(b.w);
  box(b.w, 0, 0);
  // The text starts on row 2, or on row 4 below a title and its line.
  int row = 2;
  if (titled) {
    AddLine(b.w, 1, b.title);
    mvwhline(b.w, 2, 1, ACS_HLINE, width - 2);
    row = 4;
  }
  for (int i = 0; i < n; ++i) AddLine(b.w, row + i, pieces[i]);
  mvwhline(b.w, height - 3, 1, '-', width - 2);
  DessinerBoutons(b);
  return true;
}

void RelayoutBoite(WINDOW* w) {
  // Several boxes can be open at once, so the one owning this window is looked for.
  for (BoiteMessage* b : gBoites) {
    if (b->w == w) DessinerBoite(*b);
  }
}

}  // namespace

// Blocks until Enter is pressed and returns the selected button's index; Escape does not close the
// box. -1 means that nothing was shown: no curses, no buttons, no room or no memory.
int MessageBox(const char* const* buttons, const char* title, const char* text) {
  if (!CursesActives() || !buttons || !buttons[0]) return -1;
  BoiteMessage b;
  b.buttons = buttons;
  b.title = title ? title : "";
  b.text = text ? text : "";
  while (buttons[b.count]) ++b.count;
  if (!DessinerBoite(b)) {
    if (b.bar) delwin(b.bar);
    if (b.w) delwin(b.w);
    return -1;
  }
  b.p = new_panel(b.w);
  if (!b.p) {
    if (b.bar) delwin(b.bar);
    delwin(b.w);
    return -1;
  }
  // Set, and the box listed, before the first key is read, since a resize can come during that
  // read.
  set_panel_relayout(b.p, RelayoutBoite);
  gBoites.push_back(&b);
  Rafraichir();
  for (;;) {
    const int key = GetKey(b.w);
    if (key == kEntree) break;
    // A single button leaves the arrows nothing to move to.
    if (b.count == 1) continue;
    if (key == kDroite) {
      b.current = (b.current + 1) % b.count;
    } else if (key == kGauche) {
      // Adding count before taking 1 away keeps the value from going negative: with two buttons, 0
      // goes to (0 + 2 - 1) % 2 = 1.
      b.current = (b.current + b.count - 1) % b.count;
    } else {
      continue;
    }
    DessinerBoutons(b);
    Rafraichir();
  }
  // Unlisted first, so that no relayout can reach a box being taken apart. The subwindow then goes
  // before its parent and the panel before the window it shows.
  gBoites.erase(std::remove(gBoites.begin(), gBoites.end(), &b), gBoites.end());
  if (b.bar) delwin(b.bar);
  del_panel(b.p);
  delwin(b.w);
  Rafraichir();
  return b.current;
}

// ---- list box ----

struct ListBox {
  // The items have a window and a panel of their own, kept just above the frame's, so that erasing
  // or redrawing them leaves the border alone.
  WINDOW* frame = nullptr;
  WINDOW* inner = nullptr;
  PANEL* framePanel = nullptr;
  PANEL* innerPanel = nullptr;
  std::vector<std::string> items;
  // Index of the item the keys act on. Once a key has been handled it lies between `top` and the
  // last visible row, so the selection is on screen.
  int current = 0;
  // Index of the item shown on the first row.
  int top = 0;
  bool selected = false;  // the current item is shown selected
  // What a resize needs to draw the box again: where it was made, its title
  // (titled boxes only), and, for a box placed by the screen's size, how to
  // place it and make its items again.
  ListGeometry made{};
  bool titled = false;
  std::string title;
  std::function<ListGeometry()> place;
  std::function<void(ListBox*)> fill;
};

namespace {

constexpr std::size_t kMaxItems = 32767;

// The list boxes alive, so that a resize finds the box of a frame.
std::vector<ListBox*> gListes;

int InnerHeight(const ListBox* box) { return box->inner ? getmaxy(box->inner) : 0; }

void DrawItem(ListBox* box, int item, bool selected) {
  const int row = item - box->top;
  // An item scrolled out of view is ignored, so callers need not test for that.
  if (row < 0 || row >= InnerHeight(box)) return;
  std::string text = box->items[static_cast<std::size_t>(item)];
  const EffaceEnSortie wipe(text);
  if (selected && !TermCap.reverse && text.size() >= 4) {
    // Items are stored as "  ab  ", so this shows " <ab> " and leaves column 0 free for the mark.
    // The stored item is unchanged, as a copy is altered.
    text[1] = '<';
    text[text.size() - 2] = '>';
  }
  wmove(box->inner, row, 0);
  // Clears what a longer item left behind on this row.
  wclrtoeol(box->inner);
  if (selected) wattron(box->inner, ReverseAttr());
  PutText(box->inner, row, 0, text);
  if (selected) wattroff(box->inner, ReverseAttr());
}

void DrawItems(ListBox* box) {
  werase(box->inner);
  const int h = InnerHeight(box);
  // Items are drawn plain, so a caller that wants the selection visible must draw the current one
  // again.
  for (int i = 0; i < h && box->top + i < static_cast<int>(box->items.size()); ++i) DrawItem(box, box->top + i, false);
}

// The frame: its border, and the title over a line in a titled box.
void DrawFrame(ListBox* box) {
  werase(box->frame);
  ::box(box->frame, 0, 0);
  if (!box->titled) return;
  AddLine(box->frame, 1, box->title);
  mvwhline(box->frame, 2, 1, ACS_HLINE, getmaxx(box->frame) - 2);
}

// The inner window of a frame of that geometry.
ListGeometry InnerOf(const ListBox* box, const ListGeometry& g) {
  // A titled frame gives up its border, the title and a line at the top, a plain one just its
  // border. With the bottom border, a titled box of 10 rows leaves 6 for items.
  const int header = box->titled ? 3 : 1;
  return {g.rows - header - 1, g.columns - 2, g.row + header, g.column + 1};
}

// A window given its size and place; moved first where it would not fit at
// that size.
void Placer(WINDOW* w, const ListGeometry& g) {
  mvwin(w, std::min(g.row, std::max(0, LINES - g.rows)), std::min(g.column, std::max(0, COLS - g.columns)));
  wresize(w, g.rows, g.columns);
  mvwin(w, g.row, g.column);
}

// Brings the current item back inside the list first, then the top, then scrolls to show the item.
// With 20 items, top 5 and current 12, a window cut to 6 rows gets top 12 - 6 + 1 = 7. An empty
// list gives 0 for both.
void ClampSelection(ListBox* box) {
  const int count = static_cast<int>(box->items.size());
  const int h = InnerHeight(box);
  if (box->current >= count) box->current = count > 0 ? count - 1 : 0;
  const int last = count - h > 0 ? count - h : 0;
  if (box->top > last) box->top = last;
  if (box->current < box->top) box->top = box->current;
  if (h > 0 && box->current >= box->top + h) box->top = box->current - h + 1;
}

// After a resize: the box placed again (where the screen's size says, or
// where it was made), its frame drawn again, its items made again when they
// follow the screen's width, and shown as they were.
void RelayoutListFrame(WINDOW* frame) {
  const auto it = std::find_if(gListes.begin(), gListes.end(), [frame](const ListBox* b) { return b->frame == frame; });
  if (it == gListes.end()) return;
  ListBox* box = *it;
  const ListGeometry g = box->place ? box->place() : box->made;
  const ListGeometry in = InnerOf(box, g);
  // No room for items at this size: the windows stay as they are.
  if (in.rows <= 0 || in.columns <= 0) return;
  Placer(box->frame, g);
  Placer(box->inner, in);
  DrawFrame(box);
  if (box->fill) {
    // Emptied before the refill, because `fill` adds its items at the end.
    EffacerTextes(box->items);
    box->fill(box);
  }
  ClampSelection(box);
  DrawItems(box);
  // DrawItems has just drawn this item plain; a box not being used keeps its unselected look.
  if (box->selected && !box->items.empty()) DrawItem(box, box->current, true);
}

// The inner window is placed and drawn with its frame.
void RelayoutListInner(WINDOW*) {}

ListBox* MakeListBox(const ListGeometry& g, const char* title) {
  if (!CursesActives()) return nullptr;
  auto* lb = new (std::nothrow) ListBox;
  if (!lb) return nullptr;
  lb->made = g;
  // An empty title still gives a titled box; a null one gives a plain box.
  lb->titled = title != nullptr;
  lb->title = title ? title : "";
  const ListGeometry in = InnerOf(lb, g);
  if (in.rows <= 0 || in.columns <= 0) {
    delete lb;
    return nullptr;
  }
  lb->frame = newwin(g.rows, g.columns, g.row, g.column);
  lb->inner = lb->frame ? newwin(in.rows, in.columns, in.row, in.column) : nullptr;
  if (lb->frame) lb->framePanel = new_panel(lb->frame);
  if (lb->inner && lb->framePanel) lb->innerPanel = new_panel(lb->inner);
  // Each creation above depends on the one before, so this one test covers a failure at whichever
  // point; FreeListBox accepts a half-made box.
  if (!lb->innerPanel) {
    FreeListBox(lb);
    return nullptr;
  }
  gListes.push_back(lb);
  set_panel_userptr(lb->innerPanel, lb);
  set_panel_relayout(lb->framePanel, RelayoutListFrame);
  set_panel_relayout(lb->innerPanel, RelayoutListInner);
  DrawFrame(lb);
  return lb;
}

}  // namespace

ListBox* InitListBox(int rows, int columns, int row, int column) {
  return MakeListBox({rows, columns, row, column}, nullptr);
}

ListBox* InitTitleListBox(const char* title, int rows, int columns, int row, int column) {
  return MakeListBox({rows, columns, row, column}, title ? title : "");
}

// Nothing is called here: both functions run at the next resize. They must not refer to variables
// that are gone by then.
void SetListBoxLayout(ListBox* box, std::function<ListGeometry()> place, std::function<void(ListBox*)> fill) {
  if (!box) return;
  box->place = std::move(place);
  box->fill = std::move(fill);
}

int AddListBoxItem(ListBox* box, const char* text) {
  // 0 when the list is full or memory runs out; the list is then unchanged.
  if (!box || box->items.size() >= kMaxItems) return 0;
  // Items may be log lines: none is left behind unwiped, not even by a
  // growth of the store, which short items live inside.
  std::string item;
  const EffaceEnSortie wipe(item);
  try {
    // Two blanks on each side: the first column takes the '*' mark, and the next one and the last
    // but one take the selection signs. ProcessListBox and GetNextMarked rely on the text starting
    // at index 2.
    item = Format("  %s  ", text ? text : "");
    auto& items = box->items;
    if (items.size() == items.capacity()) {
      std::vector<std::string> grown;
      grown.reserve(std::min(kMaxItems, std::max<std::size_t>(16, items.capacity() * 2)));
      for (std::string& moved : items) grown.push_back(std::move(moved));
      // A moved short string can leave its characters in the old store, so that is wiped before
      // the swap hands it over to be freed.
      EffacerTextes(items);
      items.swap(grown);
    }
    // There is now room for one more, so the vector does not grow by itself and copy items behind
    // the code's back.
    items.push_back(std::move(item));
  } catch (const std::bad_alloc&) {
    return 0;
  }
  return 1;
}

void ShowListBox(ListBox* box) {
  if (!box) return;
  DrawItems(box);
  // The frame is raised before the items, which would otherwise be covered by it. Nothing reaches
  // the terminal until the next Rafraichir.
  show_panel(box->framePanel);
  show_panel(box->innerPanel);
}

void RaiseListBox(ListBox* box) {
  if (!box) return;
  top_panel(box->framePanel);
  top_panel(box->innerPanel);
  Rafraichir();
}

void SelectListBoxItem(ListBox* box) {
  if (!box) return;
  // Remembered so that a resize can draw the selection again.
  box->selected = true;
  if (!box->items.empty()) DrawItem(box, box->current, true);
}

void UnselectListBoxItem(ListBox* box) {
  if (!box) return;
  box->selected = false;
  if (!box->items.empty()) DrawItem(box, box->current, false);
}

void SwapMark(ListBox* box, int item) {
  if (!box || item < 0 || item >= static_cast<int>(box->items.size())) return;
  // Index 0 exists in each item because of the added blanks. The caller has to redraw the item.
  char& mark = box->items[static_cast<std::size_t>(item)][0];
  mark = mark == '*' ? ' ' : '*';
}

// Moves the view, not the current item, and redraws it without a selection. With 20 items on 6
// rows the last top is 14, so going down 6 from 12 stops at 14.
void Listscroll(ListBox* box, int lines) {
  if (!box) return;
  const int count = static_cast<int>(box->items.size());
  const int last = count - InnerHeight(box) > 0 ? count - InnerHeight(box) : 0;
  int top = box->top + lines;
  if (top < 0) top = 0;
  if (lines > 0 && top > last) top = last;
  box->top = top;
  DrawItems(box);
}

// Returns 1 for Enter, 0 for Escape and -5 for Tab. The current item and the marks stay in the
// box, so a later call goes on from the same place.
int ProcessListBox(ListBox* box, bool marking, std::string* chosen) {
  if (!box) return 0;
  SelectListBoxItem(box);
  Rafraichir();
  for (;;) {
    const int key = GetKey(box->inner);
    // A resize while waiting may have laid the box out again.
    const int count = static_cast<int>(box->items.size());
    const int h = InnerHeight(box);
    int result = 2;  // go on
    switch (key) {
      case kBas:
        if (box->current + 1 < count) {
          // Drawn plain while `current` still names it; the new item is selected at the foot of
          // the loop.
          UnselectListBoxItem(box);
          ++box->current;
          if (box->current >= box->top + h) Listscroll(box, 1);
        }
        break;
      case kHaut:
        if (box->current > 0) {
          UnselectListBoxItem(box);
          --box->current;
          if (box->current < box->top) Listscroll(box, -1);
        }
        break;
      case kPageSuiv:
        // Moves by a whole page or not at all: with 20 items on 6 rows, item 13 goes to 19 and
        // item 14 stays. View and item advance together, so the item remains visible.
        if (count - 1 - box->current >= h) {
          UnselectListBoxItem(box);
          Listscroll(box, h);
          box->current += h;
          if (box->current > count - 1) box->current = count - 1;
        }
        break;
      case kPagePrec:
        if (box->current >= h) {
          UnselectListBoxItem(box);
          Listscroll(box, -h);
          box->current -= h;
          if (box->current < 0) box->current = 0;
        }
        break;
      case kEspace:
        if (marking && count > 0) {
          SwapMark(box, box->current);
          DrawItem(box, box->current, true);
        }
        break;
      case kEntree:
        if (count > 0 && chosen) {
          // Skips the mark and the blank after it. Without marking the two trailing blanks go as
          // well, so "  ab  " gives "ab"; with marking they stay. On an empty list Enter still
          // returns 1 and `chosen` is left alone.
          std::string text = box->items[static_cast<std::size_t>(box->current)].substr(2);
          const EffaceEnSortie wipe(text);
          if (!marking && text.size() >= 2) text.resize(text.size() - 2);
          // Wiped before the assignment, which could free its old buffer.
          EffacerTexte(*chosen);
          *chosen = text;
        }
        result = 1;
        break;
      case kEchap:
        result = 0;
        break;
      case kTab:
        result = -5;
        break;
      default:
        break;
    }
    if (result != 2) {
      // The item is drawn plain when the box stops listening.
      UnselectListBoxItem(box);
      Rafraichir();
      return result;
    }
    SelectListBoxItem(box);
    Rafraichir();
  }
}

int GetNextMarked(int& index, ListBox* box, std::string* text) {
  if (!box) return 0;
  // Starts after `index`, so a caller begins with -1 and passes the same variable back until 0 is
  // returned. That last call leaves index and text unchanged.
  for (int i = index + 1; i < static_cast<int>(box->items.size()); ++i) {
    const std::string& item = box->items[static_cast<std::size_t>(i)];
    if (item[0] != '*') continue;
    index = i;
    if (text) {
      EffacerTexte(*text);  // its old buffer goes with the assignment
      *text = TrimRight(item.substr(2));
    }
    return 1;
  }
  return 0;
}

void FreeListBox(ListBox* box) {
  if (!box) return;
  gListes.erase(std::remove(gListes.begin(), gListes.end(), box), gListes.end());
  EffacerTextes(box->items);
  // Panels go before the windows they show. The null tests let MakeListBox use this for a box it
  // could not finish.
  if (box->innerPanel) del_panel(box->innerPanel);
  if (box->framePanel) del_panel(box->framePanel);
  if (box->inner) delwin(box->inner);
  if (box->frame) delwin(box->frame);
  delete box;
}

int ListBoxCurrent(const ListBox* box) { return box ? box->current : -1; }
int ListBoxTop(const ListBox* box) { return box ? box->top : -1; }

// ---- menu bar and pull-downs ----

namespace {

struct Barre {
  WINDOW* win = nullptr;
  PANEL* panel = nullptr;
  // Points to the caller's array without copying it, so that array must outlive the bar; a resize
  // reads its labels again.
  const MenuItem* menu = nullptr;
  int count = 0;
  // Columns counted from inside the border, hence the 1 added when drawing. ShowMenu fills at most
  // ten entries.
  int start[10] = {};
  int end[10] = {};
  int selection = -1;  // the entry shown highlighted
};
Barre gBarre;

void DrawBarEntry(int index, bool selected) {
  if (!gBarre.win || index < 0 || index >= gBarre.count) return;
  const std::string label = Format(" %s ", gBarre.menu[index].label);
  if (selected) wattron(gBarre.win, ReverseAttr());
  PutText(gBarre.win, 1, 1 + gBarre.start[index], label);
  if (selected) wattroff(gBarre.win, ReverseAttr());
  if (selected)
    gBarre.selection = index;
  else if (gBarre.selection == index)
    gBarre.selection = -1;
  // Drawn outside the panel functions: the next refresh must write it.
  MarkPanel(gBarre.panel);
}

// Three rows under the screen's top border, as wide as the screen.
void RelayoutBar(WINDOW* w) {
  wresize(w, 3, COLS - 2);
  mvwin(w, 1, 1);
  werase(w);
  box(w, 0, 0);
  // Copied because DrawBarEntry writes to the shared field while the loop still compares with it.
  const int selection = gBarre.selection;
  for (int i = 0; i < gBarre.count; ++i) DrawBarEntry(i, i == selection);
}

}  // namespace

void InitMenuWindow() {
  if (!CursesActives() || gBarre.win) return;
  gBarre.win = newwin(3, COLS - 2, 1, 1);
  if (!gBarre.win) return;
  gBarre.panel = new_panel(gBarre.win);
  set_panel_relayout(gBarre.panel, RelayoutBar);
  // Kept at the bottom so that boxes and pull-downs cover it.
  bottom_panel(gBarre.panel);
}

void ResetMenu() {
  if (!gBarre.win) return;
  werase(gBarre.win);
  box(gBarre.win, 0, 0);
}

void ShowMenu(const MenuItem* menu) {
  if (!gBarre.win || !menu) return;
  gBarre.menu = menu;
  gBarre.count = 0;
  gBarre.selection = -1;
  int column = 0;
  for (int i = 0; menu[i].label && i < 10; ++i) {
    // The two extra columns are the blanks DrawBarEntry puts around a label. Labels of 5 and 4
    // characters take columns 0 to 6 and 7 to 12.
    const int length = static_cast<int>(std::strlen(menu[i].label)) + 2;
    gBarre.start[i] = column;
    gBarre.end[i] = column + length - 1;
    column += length;
    // Raised before the entry is drawn, because DrawBarEntry refuses an index at or beyond the
    // count.
    gBarre.count = i + 1;
    DrawBarEntry(i, false);
  }
  wnoutrefresh(gBarre.win);
}

void InitHMenu(const MenuItem* menu) {
  InitMenuWindow();
  ResetMenu();
  ShowMenu(menu);
}

void SelectMenuItem(int index) { DrawBarEntry(index, true); }
void UnselectMenuItem(int index) { DrawBarEntry(index, false); }

void MoveMenuLeft(int& index) {
  if (gBarre.count == 0) return;
  UnselectMenuItem(index);
  // Goes round from the first entry to the last, without a negative index.
  index = (index + gBarre.count - 1) % gBarre.count;
  SelectMenuItem(index);
}

void MoveMenuRight(int& index) {
  if (gBarre.count == 0) return;
  UnselectMenuItem(index);
  index = (index + 1) % gBarre.count;
  SelectMenuItem(index);
}

// `last` is the result of the pull-down just closed. For -2 or -3 the neighbouring entry is chosen
// at once, so the caller can open its pull-down without another key. Otherwise it waits, and
// returns the position for Down or Enter, or -5 for Tab.
int ProcessHMenu(int& position, int last) {
  if (!gBarre.win || gBarre.count == 0) return -5;
  SelectMenuItem(position);
  if (last == -2) {
    MoveMenuLeft(position);
    Rafraichir();
    return position;
  }
  if (last == -3) {
    MoveMenuRight(position);
    Rafraichir();
    return position;
  }
  Rafraichir();
  for (;;) {
    const int key = GetKey(gBarre.win);
    switch (key) {
      case kGauche:
        MoveMenuLeft(position);
        break;
      case kDroite:
        MoveMenuRight(position);
        break;
      case kBas:
      case kEntree:
        return position;
      case kTab:
        // Tab leaves the bar, so its highlight goes; when a position is returned the entry stays
        // highlighted above its pull-down.
        UnselectMenuItem(position);
        Rafraichir();
        return -5;
      default:
        break;
    }
    Rafraichir();
  }
}

// Returns the chosen item's own result, -1 for Escape or Tab, -2 or -3 for the left and right
// arrows, to be passed on to ProcessHMenu, and -5 when it could not open.
int ProcessMenu(MenuItem* menu, int barPosition) {
  if (!CursesActives() || !menu) return -5;
  // Menu indexes of the visible rows: items in state 0 are left out, so row and index can differ.
  // With item 1 hidden, row 1 shows item 2.
  std::vector<int> shown;
  int longest = 0;
  for (int i = 0; menu[i].label; ++i) {
    if (menu[i].state == 0) continue;
    shown.push_back(i);
    longest = std::max(longest, static_cast<int>(std::strlen(menu[i].label)));
  }
  // Lines the pull-down up with its bar entry, the 1 being the bar window's own column. Row 4 is
  // the first below the bar, which takes rows 1 to 3.
  const int column = barPosition >= 0 && barPosition < gBarre.count ? gBarre.start[barPosition] + 1 : 1;
  WINDOW* w = newwin(static_cast<int>(shown.size()) + 2, longest + 4, 4, column);
  if (!w) return -5;
  PANEL* p = new_panel(w);
  if (!p) {
    delwin(w);
    return -5;
  }
  box(w, 0, 0);
  auto draw = [&](int k, bool selected) {
    const MenuItem& item = menu[shown[static_cast<std::size_t>(k)]];
    std::string text = Format(" %s ", item.label);
    attr_t attr = item.state == -1 ? DimAttr() : A_NORMAL;
    if (selected) {
      if (TermCap.reverse) {
        attr |= A_REVERSE;
      } else {
        // Takes the place of the blanks around the label, so the width is unchanged.
        text.front() = '<';
        text.back() = '>';
      }
    }
    wattron(w, attr);
    PutText(w, 1 + k, 1, text);
    wattroff(w, attr);
  };
  for (int k = 0; k < static_cast<int>(shown.size()); ++k) draw(k, false);
  int current = 0;
  int result = -1;
  if (!shown.empty()) draw(current, true);
  Rafraichir();
  for (bool done = false; !done;) {
    const int key = GetKey(w);
    const int n = static_cast<int>(shown.size());
    switch (key) {
      case kBas:
      case kHaut:
        if (n == 0) break;
        draw(current, false);
        current = key == kBas ? (current + 1) % n : (current + n - 1) % n;
        draw(current, true);
        break;
      case kEntree:
        // A dimmed item can be passed over but not chosen: Enter does nothing unless the state is
        // 1.
        if (n > 0 && menu[shown[static_cast<std::size_t>(current)]].state == 1) {
          result = menu[shown[static_cast<std::size_t>(current)]].result;
          done = true;
        }
        break;
      case kGauche:
        result = -2;
        done = true;
        break;
      case kDroite:
        result = -3;
        done = true;
        break;
      case kEchap:
      case kTab:
        result = -1;
        done = true;
        break;
      default:
        break;
    }
    Rafraichir();
  }
  // The panel goes before its window, and the refresh then uncovers what lay beneath.
  del_panel(p);
  delwin(w);
  Rafraichir();
  return result;
}

}  // namespace cp
