#pragma once
// Dialog boxes as tables of items: static texts, edit fields, push buttons,
// check boxes and multi-line lists in a centred window; Tab moves the focus
// among the items that take it, the other keys go to the focused item until
// a push button closes the dialog.
#include <string>
#include <utility>
#include <vector>

#include "panels.h"

namespace cp {

enum class DlgKind : int { Static = 0, Edit = 1, Push = 2, Check = 3, MultiLine = 4 };

struct DlgItem {
  DlgItem(DlgKind k, int r, int c, std::string t = {}) : kind(k), row(r), column(c), text(std::move(t)) {}
  DlgKind kind;
  int row;
  int column;
  // Static text, button and check-box label.
  std::string text;
  // Edit field: maximum length, buffer of maxLength + 1 bytes with '.' in
  // the unfilled positions, characters typed, masked display.
  int maxLength = 0;
  std::string buffer;
  int cursor = 0;
  bool masked = false;
  // Check box.
  bool ticked = false;
  int group = 0;
  // Multi-line list.
  int height = 0;
  int width = 0;
  WINDOW* sub = nullptr;
  std::vector<std::string> lines;
  int topLine = 0;
  int selected = 0;
};

struct DlgBox {
  int count = 0;
  int width = 0;
  int height = 0;
  PANEL* panel = nullptr;
  DlgItem** items = nullptr;
  int focus = -1;
};

// 1 on success, 0 when the window or panel cannot be created.
int InitDlgBox(DlgBox& dialog, int rows, int columns, int count, DlgItem** items);
void ShowDlgBox(DlgBox& dialog);
// The index of the item that closed the dialog.
int ProcessDlgBox(DlgBox& dialog);
void EndDlgBox(DlgBox& dialog);

// Item operations by kind.
void ShowItem(DlgItem& item, DlgBox& dialog);
void SetFocus(DlgItem& item, DlgBox& dialog, bool on);
int ProcessChar(DlgItem& item, DlgBox& dialog, int key);
bool TakesFocus(const DlgItem& item);

void SetEditText(DlgItem& item, const char* text);
// The characters typed in an edit field (never the filler).
std::string EditText(const DlgItem& item);
void SetCheckGroup(DlgBox& dialog, int group, DlgItem* item);
void AddLineToMultiLine(DlgItem& item, const char* text);
void SetMultiLineHexList(DlgItem& item, int perLine, std::size_t count, const unsigned char* bytes);
void ClearMultiLineCtrl(DlgItem& item);
// "%02x " per byte; 0 when the output size is below count * 3 + 1.
int HexListToStr(std::size_t count, const unsigned char* bytes, std::size_t size, char* output);

}  // namespace cp
