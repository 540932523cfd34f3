/*
 * Runs modal dialog boxes on curses panels, from an array of items that the caller owns and must
 * keep alive while the dialog is open. InitDlgBox creates the window and resets the items, so edit
 * texts and list lines are filled in after it; ShowDlgBox then draws everything and ProcessDlgBox
 * handles keys until a push button is activated. EndDlgBox erases the edit fields and empties the
 * lists, so their contents have to be read before it is called.
 */
#include "dialog.h"

#include <string.h>

#include <algorithm>
#include <cassert>
#include <cstdio>

#include "text.h"
#include "widgets.h"

namespace cp {

namespace {

// Upper limit on the lines of one list; further lines are dropped without notice.
constexpr std::size_t kMaxLines = 256;

WINDOW* Win(DlgBox& dialog) { return panel_window(dialog.panel); }

// clear() only resets the length and leaves the characters in memory, so they are overwritten
// first. explicit_bzero is used because an ordinary memset there could be optimised away.
void Wipe(std::string& s) {
  if (!s.empty()) explicit_bzero(s.data(), s.size());
  s.clear();
}

// Resets the content of edit fields and lists only; labels, ticks and groups stay as the caller
// set them. The dialog's panel must already exist, since a list takes its subwindow from it.
void InitItem(DlgItem& item, DlgBox& dialog) {
  switch (item.kind) {
    case DlgKind::Edit:
      Wipe(item.buffer);
      item.buffer.assign(static_cast<std::size_t>(item.maxLength), '.');
      item.cursor = 0;
      break;
    case DlgKind::MultiLine:
      item.lines.clear();
      item.topLine = item.selected = 0;
      // The position is relative to the dialog window. If derwin fails, sub stays null and the
      // list is simply not drawn.
      item.sub = derwin(Win(dialog), item.height, item.width, item.row, item.column);
      break;
    default:
      break;
  }
}

void EndItem(DlgItem& item) {
  switch (item.kind) {
    case DlgKind::Edit:
      // An edit field may have held a cardholder code.
      Wipe(item.buffer);
      item.cursor = 0;
      break;
    case DlgKind::MultiLine:
      item.lines.clear();
      if (item.sub) delwin(item.sub);
      item.sub = nullptr;
      break;
    default:
      break;
  }
}

void ShowMultiLine(DlgItem& item, bool focused) {
  if (!item.sub) return;
  werase(item.sub);
  box(item.sub, 0, 0);
  // The border takes two rows: a height of 6 shows 4 lines.
  const int rows = item.height - 2;
  for (int r = 0; r < rows; ++r) {
    const int line = item.topLine + r;
    if (line >= static_cast<int>(item.lines.size())) break;
    const bool sel = focused && line == item.selected;
    if (sel) wattron(item.sub, ReverseAttr());
    PutText(item.sub, 1 + r, 1, item.lines[static_cast<std::size_t>(line)], item.width - 2);
    if (sel) wattroff(item.sub, ReverseAttr());
  }
}

void ShowButton(DlgItem& item, DlgBox& dialog, bool focused) {
  std::string text = Format("[ %s ]", item.text.c_str());
  // Without reverse video the focus is shown by the characters: "[ OK ]" becomes "[<OK>]", with
  // the same width, so that redrawing covers the old text exactly.
  if (focused && !TermCap.reverse) {
    text[1] = '<';
    text[text.size() - 2] = '>';
  }
  if (focused) wattron(Win(dialog), ReverseAttr());
  PutText(Win(dialog), item.row, item.column, text);
  if (focused) wattroff(Win(dialog), ReverseAttr());
}

}  // namespace

// An empty list is skipped, so whether it can be reached with Tab changes as lines are added or
// cleared.
bool TakesFocus(const DlgItem& item) {
  switch (item.kind) {
    case DlgKind::Edit:
    case DlgKind::Push:
    case DlgKind::Check:
      return true;
    case DlgKind::MultiLine:
      return !item.lines.empty();
    default:
      return false;
  }
}

int InitDlgBox(DlgBox& dialog, int rows, int columns, int count, DlgItem** items) {
  // Puts the dialog in a closed state even if creation fails below. A dialog still open must go
  // through EndDlgBox first, because its panel pointer is lost here.
  dialog = DlgBox{};
  if (!CursesActives() || rows > LINES || columns > COLS) return 0;
  WINDOW* w = newwin(rows, columns, (LINES - rows) / 2, (COLS - columns) / 2);
  if (!w) return 0;
  PANEL* p = new_panel(w);
  if (!p) {
    delwin(w);
    return 0;
  }
  set_panel_centred(p);
  dialog.count = count;
  dialog.width = columns;
  dialog.height = rows;
  dialog.panel = p;
  dialog.items = items;
  dialog.focus = -1;
  for (int i = 0; i < count; ++i) InitItem(*items[i], dialog);
  return 1;
}

void ShowItem(DlgItem& item, DlgBox& dialog) {
  WINDOW* w = Win(dialog);
  switch (item.kind) {
    case DlgKind::Static:
      PutText(w, item.row, item.column, item.text);
      break;
    case DlgKind::Edit: {
      // Masking is done on a copy, so the buffer keeps the real characters. Only typed positions
      // become '*' and the filler dots remain; the copy is wiped once drawn.
      std::string shown = item.buffer;
      if (item.masked) {
        for (int i = 0; i < item.cursor; ++i) shown[static_cast<std::size_t>(i)] = '*';
      }
      PutText(w, item.row, item.column, shown);
      explicit_bzero(shown.data(), shown.size());
      break;
    }
    case DlgKind::Push:
      ShowButton(item, dialog, false);
      break;
    case DlgKind::Check:
      PutText(w, item.row, item.column, Format("[%c] %s", item.ticked ? 'X' : ' ', item.text.c_str()));
      break;
    case DlgKind::MultiLine:
      ShowMultiLine(item, false);
      break;
  }
}

void ShowDlgBox(DlgBox& dialog) {
  WINDOW* w = Win(dialog);
  if (!w) return;
  box(w, 0, 0);
  for (int i = 0; i < dialog.count; ++i) ShowItem(*dialog.items[i], dialog);
  keypad(w, TRUE);
  Rafraichir();
}

// Drawing moves the curses cursor, so the item is drawn first and the cursor placed afterwards:
// after the last typed character, or between the brackets of a check box.
void SetFocus(DlgItem& item, DlgBox& dialog, bool on) {
  WINDOW* w = Win(dialog);
  switch (item.kind) {
    case DlgKind::Static:
      assert(!"a static text never takes the focus");
      break;
    case DlgKind::Edit:
      ShowItem(item, dialog);
      if (on) wmove(w, item.row, item.column + item.cursor);
      break;
    case DlgKind::Push:
      ShowButton(item, dialog, on);
      break;
    case DlgKind::Check:
      ShowItem(item, dialog);
      if (on) wmove(w, item.row, item.column + 1);
      break;
    case DlgKind::MultiLine:
      ShowMultiLine(item, on);
      break;
  }
}

// Returns 1 only for Enter on a push button, which is what ends ProcessDlgBox; every other key
// returns 0.
int ProcessChar(DlgItem& item, DlgBox& dialog, int key) {
  switch (item.kind) {
    case DlgKind::Static:
      assert(!"a static text never takes a key");
      return 0;
    case DlgKind::Edit:
      if (key == kRetour) {
        // Erasing puts the filler dot back, which keeps the buffer at full length. Typing accepts
        // ASCII 32 to 126 and ignores keys once the field is full.
        if (item.cursor > 0) item.buffer[static_cast<std::size_t>(--item.cursor)] = '.';
      } else if (key >= 32 && key <= 126) {
        if (item.cursor < item.maxLength) item.buffer[static_cast<std::size_t>(item.cursor++)] = static_cast<char>(key);
      }
      SetFocus(item, dialog, true);
      return 0;
    case DlgKind::Push:
      return key == kEntree ? 1 : 0;
    case DlgKind::Check:
      if (key == kEspace) item.ticked = !item.ticked;
      SetFocus(item, dialog, true);
      return 0;
    case DlgKind::MultiLine: {
      const int count = static_cast<int>(item.lines.size());
      const int rows = item.height - 2;
      if (key == kBas && item.selected + 1 < count) {
        ++item.selected;
        if (item.selected >= item.topLine + rows) ++item.topLine;
      } else if (key == kHaut && item.selected > 0) {
        --item.selected;
        if (item.selected < item.topLine) --item.topLine;
      }
      // The last allowed top line fills the list exactly: 10 lines at height 6 give 10 - 6 + 2 =
      // 6. A list that fits entirely stays at 0.
      item.topLine = std::clamp(item.topLine, 0, std::max(0, count - item.height + 2));
      ShowMultiLine(item, true);
      return 0;
    }
  }
  return 0;
}

// Returns -1 at once when there is no window or no item can take the focus. Otherwise the loop
// ends only through a push button.
int ProcessDlgBox(DlgBox& dialog) {
  WINDOW* w = Win(dialog);
  if (!w) return -1;
  dialog.focus = -1;
  for (int i = 0; i < dialog.count; ++i) {
    if (TakesFocus(*dialog.items[i])) {
      dialog.focus = i;
      break;
    }
  }
  if (dialog.focus < 0) return -1;
  SetFocus(*dialog.items[dialog.focus], dialog, true);
  Rafraichir();
  for (;;) {
    const int key = GetKey(w);
    if (key == kTab) {
      // Tries the other items in order, wrapping round: with 5 items and focus on 3, the order is
      // 4, 0, 1, 2. If none qualifies, the focus stays. The old item is redrawn before the new one
      // so that the cursor ends up on the new one.
      for (int step = 1; step < dialog.count; ++step) {
        const int next = (dialog.focus + step) % dialog.count;
        if (TakesFocus(*dialog.items[next])) {
          SetFocus(*dialog.items[dialog.focus], dialog, false);
          dialog.focus = next;
          SetFocus(*dialog.items[next], dialog, true);
          break;
        }
      }
    } else if (ProcessChar(*dialog.items[dialog.focus], dialog, key)) {
      Rafraichir();
      return dialog.focus;
    }
    Rafraichir();
  }
}

void EndDlgBox(DlgBox& dialog) {
  if (dialog.focus >= 0 && dialog.focus < dialog.count && dialog.panel) {
    SetFocus(*dialog.items[dialog.focus], dialog, false);
  }
  dialog.focus = -1;
  // Items go first because curses requires a subwindow to be deleted before its parent. The window
  // pointer is then fetched before del_panel, which frees the panel but not the window.
  for (int i = 0; i < dialog.count; ++i) EndItem(*dialog.items[i]);
  WINDOW* w = Win(dialog);
  if (dialog.panel) del_panel(dialog.panel);
  if (w) delwin(w);
  dialog.panel = nullptr;
  Rafraichir();
}

// Text beyond maxLength is cut and a null text empties the field: "12" with a maximum of 4 gives
// "12.." and cursor 2. Nothing is redrawn.
void SetEditText(DlgItem& item, const char* text) {
  if (item.kind != DlgKind::Edit) return;
  item.buffer.assign(static_cast<std::size_t>(item.maxLength), '.');
  int n = 0;
  for (; text && text[n] && n < item.maxLength; ++n) item.buffer[static_cast<std::size_t>(n)] = text[n];
  item.cursor = n;
}

std::string EditText(const DlgItem& item) {
  return item.buffer.substr(0,
                            static_cast<std::size_t>(std::min<int>(item.cursor, static_cast<int>(item.buffer.size()))));
}

// Makes the ticks of a group exclusive: only the given item stays ticked, and a null item unticks
// them all. The boxes are redrawn only if the dialog is open.
void SetCheckGroup(DlgBox& dialog, int group, DlgItem* item) {
  for (int i = 0; i < dialog.count; ++i) {
    DlgItem* other = dialog.items[i];
    if (other->kind != DlgKind::Check || other->group != group) continue;
    other->ticked = other == item;
    if (dialog.panel) ShowItem(*other, dialog);
  }
}

void AddLineToMultiLine(DlgItem& item, const char* text) {
  if (item.kind != DlgKind::MultiLine || item.lines.size() >= kMaxLines) return;
  std::string line = text ? text : "";
  // The text is cut to the width inside the border; a width of 2 or less leaves an empty line.
  const std::size_t room = item.width > 2 ? static_cast<std::size_t>(item.width - 2) : 0;
  if (line.size() > room) line.resize(room);
  item.lines.push_back(line);
}

// Appends to the lines already present; call ClearMultiLineCtrl first to replace them. Short lines
// are padded to the smaller of perLine * 3 and the inner width: 16 per line at width 60 gives 48,
// so a last line of 4 bytes gets 36 spaces.
void SetMultiLineHexList(DlgItem& item, int perLine, std::size_t count, const unsigned char* bytes) {
  if (item.kind != DlgKind::MultiLine || perLine <= 0 || !bytes) return;
  const std::size_t pad = static_cast<std::size_t>(std::min(perLine * 3, std::max(0, item.width - 2)));
  for (std::size_t i = 0; i < count && item.lines.size() < kMaxLines; i += static_cast<std::size_t>(perLine)) {
    std::string line;
    for (std::size_t k = i; k < count && k < i + static_cast<std::size_t>(perLine); ++k)
      line += Format("%02x ", bytes[k]);
    if (line.size() < pad) line.append(pad - line.size(), ' ');
    item.lines.push_back(line);
  }
}

void ClearMultiLineCtrl(DlgItem& item) {
  item.lines.clear();
  item.topLine = item.selected = 0;
}

int HexListToStr(std::size_t count, const unsigned char* bytes, std::size_t size, char* output) {
  if (!bytes || !output || size < count * 3 + 1) return 0;
  // Each byte takes two digits, a space and a terminator that the next byte overwrites, so 3 bytes
  // need a size of 10. The final assignment also terminates the output when count is 0.
  for (std::size_t i = 0; i < count; ++i) std::snprintf(output + i * 3, 4, "%02x ", bytes[i]);
  output[count * 3] = '\0';
  return 1;
}

}  // namespace cp
