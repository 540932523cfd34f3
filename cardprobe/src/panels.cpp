// Window stack: the root (the standard screen) at the bottom, the last panel
// of the chain on top. Hiding clears the screen under a window and marks the
// panels it uncovers; refreshing writes, bottom up, every marked panel, the
// top one, and every panel over an area rewritten below it.
#include "panels.h"

#include <algorithm>
#include <new>
#include <vector>

namespace cp {

struct PANEL {
  WINDOW* win = nullptr;
  const void* user = nullptr;
  PANEL* above = nullptr;
  PANEL* below = nullptr;
  bool visible = true;
  bool refresh = true;
  // The geometry the window was made with and a copy of its content as last
  // written at that size: a terminal made smaller cuts windows, which get
  // both back when it grows.
  int rows = 0, columns = 0, top = 0, left = 0;
  // A pad: a resize of the screen cuts windows, never pads.
  WINDOW* copy = nullptr;
  Relayout relayout = nullptr;
  bool centred = false;
};

namespace {

PANEL deblcpanel;
bool rootReady = false;

PANEL* Top() {
  PANEL* p = &deblcpanel;
  while (p->above) p = p->above;
  return p;
}

void Unlink(PANEL* p) {
  if (p->below) p->below->above = p->above;
  if (p->above) p->above->below = p->below;
  p->above = p->below = nullptr;
}

void LinkAbove(PANEL* p, PANEL* under) {
  p->below = under;
  p->above = under->above;
  if (under->above) under->above->below = p;
  under->above = p;
}

struct Rect {
  int top, left, bottom, right;  // bottom and right excluded
  bool Empty() const { return top >= bottom || left >= right; }
};

Rect RectOf(WINDOW* w) {
  int y = 0, x = 0, h = 0, wd = 0;
  getbegyx(w, y, x);
  getmaxyx(w, h, wd);
  return {y, x, y + h, x + wd};
}

// Keeps a copy of a panel's content while its window has its own size.
void Garder(PANEL* p) {
  if (p == &deblcpanel || !p->win || p->relayout) return;
  int h = 0, w = 0;
  getmaxyx(p->win, h, w);
  if (h != p->rows || w != p->columns) return;
  if (!p->copy) p->copy = newpad(h, w);
  if (p->copy) copywin(p->win, p->copy, 0, 0, 0, 0, h - 1, w - 1, FALSE);
}

void Oublier(PANEL* p) {
  if (p->copy) delwin(p->copy);
  p->copy = nullptr;
}

Rect Inter(const Rect& a, const Rect& b) {
  return {std::max(a.top, b.top), std::max(a.left, b.left), std::min(a.bottom, b.bottom), std::min(a.right, b.right)};
}

}  // namespace

PANEL* new_panel(WINDOW* window) {
  if (!rootReady) {
    deblcpanel.win = stdscr;
    deblcpanel.visible = true;
    rootReady = true;
  }
  PANEL* p = new (std::nothrow) PANEL;
  if (!p) return nullptr;
  p->win = window;
  if (window) {
    getmaxyx(window, p->rows, p->columns);
    getbegyx(window, p->top, p->left);
  }
  LinkAbove(p, Top());
  return p;
}

WINDOW* panel_window(const PANEL* panel) { return panel ? panel->win : nullptr; }
const void* panel_userptr(const PANEL* panel) { return panel ? panel->user : nullptr; }

int set_panel_userptr(PANEL* panel, const void* pointer) {
  if (!panel) return -1;
  panel->user = pointer;
  return 0;
}

int top_panel(PANEL* panel) {
  if (!panel) return -1;
  if (panel == &deblcpanel || !panel->above) return 0;
  Unlink(panel);
  LinkAbove(panel, Top());
  panel->refresh = true;
  return 0;
}

int bottom_panel(PANEL* panel) {
  if (!panel) return -1;
  if (panel == &deblcpanel) return 0;
  Unlink(panel);
  LinkAbove(panel, &deblcpanel);
  panel->refresh = true;
  return 0;
}

int hide_panel(PANEL* panel) {
  if (!panel || !panel->win) return -1;
  const Rect r = RectOf(panel->win);
  // The area shows the root again (the whole screen's own content: its
  // border and title, blank elsewhere) until the panels over it are redrawn.
  if (WINDOW* blank = newwin(r.bottom - r.top, r.right - r.left, r.top, r.left)) {
    werase(blank);
    if (rootReady && deblcpanel.win) {
      copywin(deblcpanel.win, blank, r.top, r.left, 0, 0, r.bottom - r.top - 1, r.right - r.left - 1, FALSE);
    }
    wnoutrefresh(blank);
    delwin(blank);
  }
  panel->visible = false;
  for (PANEL* p = deblcpanel.above; p; p = p->above) {
    if (p != panel && p->visible && p->win && IntersectPanels(p, panel)) p->refresh = true;
  }
  return 0;
}

int show_panel(PANEL* panel) {
  if (!panel) return -1;
  panel->visible = true;
  panel->refresh = true;
  if (panel->win) {
    touchwin(panel->win);
    wnoutrefresh(panel->win);
  }
  return 0;
}

void update_panels() {
  if (!rootReady) return;
  const PANEL* top = Top();
  std::vector<Rect> written;
  for (PANEL* p = &deblcpanel; p; p = p->above) {
    if (!p->visible || !p->win) continue;
    const Rect r = RectOf(p->win);
    bool redo = p->refresh || p == top;
    for (const Rect& w : written) {
      if (!Inter(r, w).Empty()) redo = true;
    }
    if (!redo) continue;
    touchwin(p->win);
    wnoutrefresh(p->win);
    p->refresh = false;
    written.push_back(r);
    Garder(p);
  }
}

int del_panel(PANEL* panel) {
  if (!panel || panel == &deblcpanel) return -1;
  if (hide_panel(panel) != 0) return -1;
  Unlink(panel);
  Oublier(panel);
  delete panel;
  return 0;
}

int IntersectPanels(const PANEL* first, const PANEL* second) {
  if (!first || !second || !first->win || !second->win) return 0;
  return Inter(RectOf(first->win), RectOf(second->win)).Empty() ? 0 : 1;
}

bool panel_hidden(const PANEL* panel) { return !panel || !panel->visible; }

void RedrawAll() {
  if (!rootReady) return;
  for (PANEL* p = &deblcpanel; p; p = p->above) p->refresh = true;
  clearok(curscr, TRUE);
  update_panels();
  doupdate();
}

void MarkPanel(PANEL* panel) {
  if (panel) panel->refresh = true;
}

void set_panel_relayout(PANEL* panel, Relayout relayout) {
  if (panel) panel->relayout = relayout;
}

void set_panel_centred(PANEL* panel) {
  if (panel) panel->centred = true;
}

void RelayoutAll() {
  if (!rootReady) return;
  for (PANEL* p = deblcpanel.above; p; p = p->above) {
    if (!p->win) continue;
    if (p->relayout) {
      p->relayout(p->win);
      continue;
    }
    const int top = p->centred ? std::max(0, (LINES - p->rows) / 2) : p->top;
    const int left = p->centred ? std::max(0, (COLS - p->columns) / 2) : p->left;
    // Moved first where it would not fit at its size, then given its size.
    mvwin(p->win, std::min(top, std::max(0, LINES - p->rows)), std::min(left, std::max(0, COLS - p->columns)));
    wresize(p->win, p->rows, p->columns);
    mvwin(p->win, top, left);
    if (p->copy) copywin(p->copy, p->win, 0, 0, 0, 0, p->rows - 1, p->columns - 1, FALSE);
  }
  RedrawAll();
}

PANEL* root_panel() { return rootReady ? &deblcpanel : nullptr; }

void ResetPanels() {
  PANEL* p = deblcpanel.above;
  while (p) {
    PANEL* next = p->above;
    Oublier(p);
    delete p;
    p = next;
  }
  deblcpanel.above = nullptr;
  rootReady = false;
}

}  // namespace cp
