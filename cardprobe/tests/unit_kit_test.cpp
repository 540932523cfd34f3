// The curses kit, the dialog engine and the window stack on a screen whose
// keys come from a pipe: list-box paging, pull-down menus, message-box
// buttons, the code entry box, the quit dialog and panel refreshes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "ecran_tube.h"
#include "panels.h"
#include "screens.h"
#include "widgets.h"

namespace {

// These are plain pointers, so a sequence of keys below starts with a std::string: two of them
// cannot be added together.
constexpr const char* kDown = "\033OB";
constexpr const char* kUp = "\033OA";
constexpr const char* kLeft = "\033OD";
constexpr const char* kRight = "\033OC";
constexpr const char* kNextPage = "\033[6~";

// Each test opens its own screen and closes it at the end. Keys are queued before the call that
// reads them, because that call returns only once a key ends it; a case that queues too few would
// leave it waiting.
class Kit : public ::testing::Test {
 protected:
  void SetUp() override { ecran_.Ouvrir(); }
  void TearDown() override { ecran_.Fermer(); }
  void Keys(const std::string& keys) { ecran_.Keys(keys); }

  EcranTube ecran_;
};

// Of the 7 rows, the border takes 2. The caller owns the box and frees it with FreeListBox.
cp::ListBox* Box(int items) {
  cp::ListBox* box = cp::InitListBox(7, 30, 2, 2);  // 5 inner rows
  for (int i = 0; i < items; ++i) cp::AddListBoxItem(box, ("item " + std::to_string(i)).c_str());
  cp::ShowListBox(box);
  return box;
}

// With 5 rows shown, Next Page on 20 items moves both the top and the selection to item 5, while 5
// items fit on one page and nothing moves. Five Downs go one row past the page, so the top becomes
// 1. On 3 items a fourth Down stays on item 2: the list does not wrap.
TEST_F(Kit, ListBoxPagesOnlyWhenAWholePageFollows) {
  const struct {
    int items;
    std::string keys;
    std::string chosen;
    int top;
  } cases[] = {{20, std::string(kNextPage) + "\r", "item 5", 5},
               {5, std::string(kNextPage) + "\r", "item 0", 0},
               {20, std::string(kDown) + kDown + kDown + kDown + kDown + "\r", "item 5", 1},
               {20, std::string(kNextPage) + kUp + "\r", "item 4", 4},
               {3, std::string(kDown) + kDown + kDown + kDown + "\r", "item 2", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    cp::ListBox* box = Box(c.items);
    Keys(c.keys);
    std::string chosen;
    // Enter gives 1 and leaves the box allocated, so its top row can still be read before it is
    // freed.
    EXPECT_EQ(cp::ProcessListBox(box, false, &chosen), 1);
    EXPECT_EQ(chosen, c.chosen);
    EXPECT_EQ(cp::ListBoxTop(box), c.top);
    cp::FreeListBox(box);
  }
  cp::ListBox* box = Box(3);
  // Tab and Escape are queued together and each call takes one: Tab returns -5, Escape 0. The text
  // pointer may be null when the choice is not wanted.
  Keys("\t\033");
  EXPECT_EQ(cp::ProcessListBox(box, false, nullptr), -5);
  EXPECT_EQ(cp::ProcessListBox(box, false, nullptr), 0);
  cp::FreeListBox(box);
}

// The entry with a null label ends the menu, and the second number of an item is what choosing it
// returns. States are 1 active, -1 dimmed and 0 hidden. A dimmed item can be reached but not
// chosen; a hidden one is skipped: four Downs go through Grise, Troisieme and Dernier, then back
// to Premier, hence 10.
TEST_F(Kit, PullDownSkipsHiddenItemsAndIgnoresEnterOnDimmedOnes) {
  cp::MenuItem menu[] = {{"Premier", 10, 1, 0}, {"Grise", 11, -1, 0},  {"Troisieme", 12, 1, 0},
                         {"Cache", 13, 0, 0},   {"Dernier", 14, 1, 0}, {nullptr, 0, 0, 0}};
  const struct {
    std::string keys;
    int result;
  } cases[] = {{"\r", 10},
               {std::string(kDown) + "\r" + kDown + "\r", 12},
               {std::string(kUp) + "\r", 14},  // wraps to the last shown item
               {std::string(kDown) + kDown + kDown + kDown + "\r", 10},
               {kLeft, -2},
               {kRight, -3},
               {"\t", -1},
               {"\033", -1}};
  for (const auto& c : cases) {
    Keys(c.keys);
    EXPECT_EQ(cp::ProcessMenu(menu, 0), c.result) << c.keys;
  }
}

// Every box opens on its first button. With two buttons, Left from the first reaches the second;
// with one, Right comes back to it, and a letter is ignored.
TEST_F(Kit, MessageBoxButtonsWrap) {
  const struct {
    const char* const* buttons;
    std::string keys;
    int chosen;
  } cases[] = {{cp::YesNoBB, "\r", 0},
               {cp::YesNoBB, std::string(kRight) + "\r", 1},
               {cp::YesNoBB, std::string(kRight) + kRight + "\r", 0},
               {cp::YesNoBB, std::string(kLeft) + "\r", 1},
               {cp::OkBB, std::string(kRight) + "x\r", 0}};
  for (const auto& c : cases) {
    Keys(c.keys);
    EXPECT_EQ(cp::MessageBox(c.buttons, "Titre", "Une question ?"), c.chosen) << c.keys;
  }
}

// The second case goes 12, 1, 13, 1, 14. Literals are cut after \x7f because the digits that
// follow would join the escape; \033 needs no cut, as an octal escape ends after three digits.
TEST_F(Kit, CodeEntryBox) {
  const struct {
    std::string keys;
    int result;
    const char* code;
  } cases[] = {
      {"\x7f"
       "12345\t\r",
       1, "1234"},  // Backspace on empty and a fifth digit ignored
      {"12\x7f"
       "3\b4\t\r",
       1, "14"},                // both Backspace keys
      {"\t\r", 1, ""},          // nothing typed: an empty code
      {"12\t\t\r", 0, "12"},    // Annuler (the caller wipes what was typed)
      {"\t\t\t9\t\r", 1, "9"},  // Tab: Ok, Annuler, back to the field
      {"\0337\r\t\r", 1, "7"},  // Escape and Enter do not close it
      {"..\t\r", 1, ".."},      // typed dots are kept
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    Keys(c.keys);
    // Filled beforehand, so that the empty code expected in one case proves that the box wrote to
    // the buffer. Its size is the four digits and the terminating zero.
    char code[5] = "zzzz";
    EXPECT_EQ(cp::SaisieCode(code, 4, "Code porteur : "), c.result);
    EXPECT_STREQ(code, c.code);
  }
  Keys("12345678\t\r");
  char unblock[9];
  EXPECT_EQ(cp::GetSC(unblock), 1);
  EXPECT_STREQ(unblock, "12345678");
}

// The ticks outlive each call, so the calls below depend on their order and the first must find
// all boxes clear. The result adds the values of the ticked boxes: 1 for the journal and 8 for the
// data.
TEST_F(Kit, QuitDialogKeepsItsTicks) {
  // Focus order: Valider, the four boxes, Annuler.
  Keys("\t \t \t\t\t\t\r");  // tick the journal and the data
  EXPECT_EQ(cp::GetSaveFile(), 1 | 8);
  Keys("\r");
  EXPECT_EQ(cp::GetSaveFile(), 1 | 8);
  Keys("\t \t  \t \t \t\t\r");  // journal unticked, data toggled twice, diagnostics and trace ticked
  EXPECT_EQ(cp::GetSaveFile(), 8 | 4 | 2);
  // Five Tabs from Valider pass the four boxes and stop on Annuler, which gives -1 whatever is
  // ticked.
  Keys("\t\t\t\t\t\r");
  EXPECT_EQ(cp::GetSaveFile(), -1);
}

// The window over, created last and so on top, shares rows 4 to 6 and columns 4 to 11 with under.
// The window far touches neither. The touched flag, which a refresh clears, tells which windows
// were redrawn.
TEST_F(Kit, WindowStackRefreshesWhatAHiddenWindowUncovers) {
  WINDOW* far = newwin(3, 10, 15, 50);
  WINDOW* under = newwin(5, 10, 2, 2);
  WINDOW* over = newwin(5, 10, 4, 4);
  cp::PANEL* pFar = cp::new_panel(far);
  cp::PANEL* pUnder = cp::new_panel(under);
  cp::PANEL* pOver = cp::new_panel(over);
  cp::update_panels();
  EXPECT_FALSE(is_wintouched(far));
  EXPECT_FALSE(is_wintouched(under));

  // Below the top and not marked: not redrawn.
  touchwin(far);
  touchwin(under);
  cp::update_panels();
  EXPECT_TRUE(is_wintouched(far));
  EXPECT_TRUE(is_wintouched(under));

  // Hiding the top window marks the one it covered, not the far one.
  EXPECT_EQ(cp::hide_panel(pOver), 0);
  cp::update_panels();
  EXPECT_FALSE(is_wintouched(under));
  EXPECT_TRUE(is_wintouched(far));
  EXPECT_TRUE(cp::panel_hidden(pOver));
  // The test compares positions only: pOver still intersects although it is hidden.
  EXPECT_EQ(cp::IntersectPanels(pUnder, pOver), 1);
  EXPECT_EQ(cp::IntersectPanels(pUnder, pFar), 0);

  // The root panel cannot be deleted, and a null panel is refused with an error value by each
  // function here.
  EXPECT_EQ(cp::del_panel(cp::root_panel()), -1);
  EXPECT_EQ(cp::del_panel(nullptr), -1);
  EXPECT_EQ(cp::hide_panel(nullptr), -1);
  EXPECT_EQ(cp::top_panel(nullptr), -1);
  EXPECT_EQ(cp::set_panel_userptr(nullptr, nullptr), -1);
  EXPECT_EQ(cp::panel_window(nullptr), nullptr);
  // The panels go first, since they refer to the windows. Deleting a panel leaves its window to
  // the caller, who deletes it afterwards.
  for (cp::PANEL* p : {pOver, pUnder, pFar}) EXPECT_EQ(cp::del_panel(p), 0);
  for (WINDOW* w : {over, under, far}) delwin(w);
}

// The null pointer ends the list. Left on the first button stays there, unlike in a message box,
// while a third Right returns to index 0.
TEST_F(Kit, ButtonBarStopsOnTheLeftAndWrapsOnTheRight) {
  const char* const buttons[] = {"Un", "Deux", "Trois", nullptr};
  const struct {
    std::string keys;
    int index;
  } cases[] = {{"\r", 0},
               {std::string(kLeft) + "\r", 0},
               {std::string(kRight) + kRight + "\r", 2},
               {std::string(kRight) + kRight + kRight + "\r", 0},
               {std::string(kRight) + kRight + kLeft + "\r", 1}};
  for (const auto& c : cases) {
    Keys(c.keys);
    EXPECT_EQ(cp::ProcessButtonBar(buttons), c.index) << c.keys;
  }
  // The count leaves out the final null; "Trois" is the longest.
  EXPECT_EQ(cp::MaxLength(3, buttons), 5);
}

// A label's index plus one is its window row, as row 0 holds the border and title. The null label
// leaves row 2 without a field.
TEST_F(Kit, FormRowsAndFields) {
  const char* const labels[] = {"Nom", nullptr, "Carte"};
  cp::Form form;
  ASSERT_EQ(cp::InitForm(form, 30, 3, labels, "Titre"), 1);
  cp::SetField(form, 0, "DUPONT");
  cp::SetField(form, 2, std::string(100, 'x').c_str());  // cut at the border
  char row[64] = {};
  mvwinnstr(form.win, 1, 0, row, 32);
  EXPECT_EQ(std::string(row).substr(1, 14), " Nom : DUPONT ");
  mvwinnstr(form.win, 3, 0, row, 32);
  // Of the 30 inner columns the label takes 9, which leaves 21 of the 100 characters.
  EXPECT_EQ(std::string(row).substr(1, 30), " Carte : " + std::string(21, 'x'));
  mvwinnstr(form.win, 0, 0, row, 32);
  EXPECT_NE(std::string(row).find(" Titre "), std::string::npos);
  cp::ClearForm(form);
  EXPECT_EQ(form.win, nullptr);
}

// No key is queued for state 0, so the call must return 1 without asking. For 0xFFFF the answer
// decides: the first button gives 1, "Non" gives 0.
TEST_F(Kit, WelcomeQuestionOnlyForAnUnknownState) {
  EXPECT_EQ(cp::InitEcranAccueil(0), 1);
  Keys(std::string(kRight) + "\r");  // "Non"
  EXPECT_EQ(cp::InitEcranAccueil(0xFFFF), 0);
  Keys("\r");
  EXPECT_EQ(cp::InitEcranAccueil(0xFFFF), 1);
  cp::OutMainWindow("ligne\nsuite");
  char row[16] = {};
  mvwinnstr(cp::MainWindow(), 1, 0, row, 5);
  EXPECT_STREQ(row, "suite");
}

}  // namespace
