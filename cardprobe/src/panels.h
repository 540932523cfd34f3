#pragma once
// The console's own stack of overlapping windows, under the names of the
// curses panel library (which is never linked): internal to the console, in
// its namespace, so that no panel library loaded by another module can take
// their place.
#include <curses.h>

namespace cp {

struct PANEL;

PANEL* new_panel(WINDOW* window);
WINDOW* panel_window(const PANEL* panel);
const void* panel_userptr(const PANEL* panel);
int set_panel_userptr(PANEL* panel, const void* pointer);
int top_panel(PANEL* panel);
int bottom_panel(PANEL* panel);
int hide_panel(PANEL* panel);
int show_panel(PANEL* panel);
void update_panels();
int del_panel(PANEL* panel);
int IntersectPanels(const PANEL* first, const PANEL* second);
bool panel_hidden(const PANEL* panel);
// The root standing for the whole screen (null before the first new_panel).
PANEL* root_panel();
// Marks a panel for refresh: the next update_panels writes it (its window
// was drawn outside the panel functions).
void MarkPanel(PANEL* panel);
// How a window placed by the screen's size is laid out again after a resize
// (it resizes, moves and redraws the window itself).
using Relayout = void (*)(WINDOW* window);
void set_panel_relayout(PANEL* panel, Relayout relayout);
// A window centred on the screen: after a resize it is centred again, with
// the size and content it was made with.
void set_panel_centred(PANEL* panel);
// Marks every panel for refresh and refreshes the screen.
void RedrawAll();
// After a resize (the terminal large enough again): every window gets back
// the size it was made with and its content (kept aside where a resize
// cannot cut it), centred windows are centred again, those placed by the
// screen's size are laid out again, then everything is redrawn.
void RelayoutAll();
// Forgets the whole stack (end of the screen).
void ResetPanels();

}  // namespace cp
