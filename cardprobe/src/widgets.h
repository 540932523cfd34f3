#pragma once
// The console's curses kit: screen start and end, keys, the status line,
// message boxes, list boxes, the menu bar and its pull-down menus. Texts are
// ISO 8859-1 and are drawn through the wide-character curses, one column a
// byte.
#include <curses.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "panels.h"

namespace cp {

// Keys as the console reads them (the terminal's variants folded in).
enum Touche : int {
  kEntree = 13,
  kEchap = 27,
  kTab = 9,
  kRetour = 8,
  kEspace = 32,
  kBas = KEY_DOWN,
  kHaut = KEY_UP,
  kGauche = KEY_LEFT,
  kDroite = KEY_RIGHT,
  kPageSuiv = KEY_NPAGE,
  kPagePrec = KEY_PPAGE,
};

// Smallest terminal the screens fit in.
inline constexpr int kLignesMin = 24, kColonnesMin = 80;

struct TermCaps {
  bool reverse = false;
  bool dim = false;
};
extern TermCaps TermCap;
extern bool DWE_CURSES;

bool CursesActives();
// Starts the screen; false (with the screen ended again and a message on the
// error output) when the terminal is smaller than the screens need.
bool StartCurses();
void EndCurses();
attr_t ReverseAttr();
attr_t DimAttr();
void ScreenBorder(const char* title);
// update_panels then doupdate.
void Rafraichir();

// The next key from a window: Enter, Backspace folded to 13 and 8; waits
// through interrupted reads and ends the program on SIGTERM.
int GetKey(WINDOW* window);
// Pure key mapping of the above.
int NormaliserTouche(int key);

// Text at (row, column) within at most `width` columns (-1: to the edge).
void PutText(WINDOW* window, int row, int column, std::string_view text, int width = -1);
// Text centred on a row.
void AddLine(WINDOW* window, int row, std::string_view text);

// ---- status line ----
void InitStatusBar();
void StatusBarMessage(const char* text);
void ClearStatusBar();

// ---- message box ----
extern const char* const OkBB[];
extern const char* const OkCancelBB[];
extern const char* const YesNoBB[];
// Size of a message box on a screen of `columns` columns: the text cut in
// pieces of at most columns / 2 - 4 characters.
struct BoxSize {
  int height, width, pieces;
};
BoxSize MessageBoxSize(const char* text, bool titled, int columns);
// Index of the button chosen (from 0); -1 when the box cannot be made.
int MessageBox(const char* const* buttons, const char* title, const char* text);

// ---- list box ----
struct ListBox;
ListBox* InitListBox(int rows, int columns, int row, int column);
ListBox* InitTitleListBox(const char* title, int rows, int columns, int row, int column);
// 0 when the store is full or memory runs out.
int AddListBoxItem(ListBox* box, const char* text);
void ShowListBox(ListBox* box);
void RaiseListBox(ListBox* box);
void SelectListBoxItem(ListBox* box);
void UnselectListBoxItem(ListBox* box);
void SwapMark(ListBox* box, int item);
// 1 Enter (the item's text in *chosen), 0 Escape, -5 Tab.
int ProcessListBox(ListBox* box, bool marking, std::string* chosen);
void Listscroll(ListBox* box, int lines);
// The next marked item after *index: 1 with its text, 0 when none.
int GetNextMarked(int& index, ListBox* box, std::string* text);
void FreeListBox(ListBox* box);
// Where a list box's frame goes: rows, columns, row and column.
struct ListGeometry {
  int rows, columns, row, column;
};
// A list box placed by the screen's size: after every resize its frame is
// placed by `place` and drawn again, and, when `fill` is given, its items
// are made again by it (items cut to the screen's width). A list box without
// a layout gets back, after a resize, the place and size it was made with,
// its frame drawn again and its items.
void SetListBoxLayout(ListBox* box, std::function<ListGeometry()> place, std::function<void(ListBox*)> fill);
// Read-only looks for tests of the key handling.
int ListBoxCurrent(const ListBox* box);
int ListBoxTop(const ListBox* box);

// ---- menus ----
// An item: label, result, state (1 enabled, -1 dimmed, 0 hidden), reserved;
// a menu ends with an item whose label is null.
struct MenuItem {
  const char* label;
  int result;
  int state;
  int reserved;
};
void InitMenuWindow();
void ResetMenu();
void ShowMenu(const MenuItem* menu);
void InitHMenu(const MenuItem* menu);
void SelectMenuItem(int index);
void UnselectMenuItem(int index);
void MoveMenuLeft(int& index);
void MoveMenuRight(int& index);
// The bar position chosen, or -5 for Tab.
int ProcessHMenu(int& position, int last);
// An item's result, -1 Escape or Tab, -2 Left, -3 Right, -5 no window.
int ProcessMenu(MenuItem* menu, int barPosition);

// ---- widgets no screen of the console uses ----
// The longest length among the texts.
int MaxLength(int count, const char* const* texts);

// Form: a centred window of labelled rows.
struct Form {
  WINDOW* win = nullptr;
  int width = 0;
  int count = 0;
  std::vector<std::string> labels;
};
int InitForm(Form& form, int width, int count, const char* const* labels, const char* title);
void SetField(Form& form, int index, const char* value);
void ShowFields(Form& form);
void ClearForm(Form& form);

// Output window: 14 rows of 76 columns at row 5, column 2, in its own panel.
void InitMainWindow();
void OutMainWindow(const char* text);
void RefreshMainWindow();
void AddMainWindow(const char* text);
void ClearMainWindow();
WINDOW* MainWindow();

// Button bar: 3 rows of 78 columns at row 18, column 1.
void ResetBB();
void InitButtonBar(const char* const* buttons);
void ShowButtonBar();
void SelectButton(int index);
void UnselectButton(int index);
void MoveBBLeft(int& index);
void MoveBBRight(int& index);
void ClearBB();
// The index of the button chosen with Enter.
int ProcessButtonBar(const char* const* buttons);

}  // namespace cp
