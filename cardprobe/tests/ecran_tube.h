#pragma once
// The curses kit on a screen whose keys come from a pipe, for tests that
// drive list boxes, menus and dialogs as a user would.
#include <curses.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "panels.h"
#include "widgets.h"

class EcranTube {
 public:
  void Ouvrir() {
    ASSERT_EQ(::pipe(fds_), 0);
    in_ = ::fdopen(fds_[0], "r");
    out_ = std::fopen("/dev/null", "w");
    screen_ = newterm("xterm", out_, in_);
    ASSERT_NE(screen_, nullptr);
    set_term(screen_);
    nonl();
    raw();
    noecho();
    keypad(stdscr, TRUE);
    set_escdelay(10);
    cp::DWE_CURSES = true;
    cp::TermCap.reverse = cp::TermCap.dim = true;
    ::alarm(60);  // a test that waits for keys it was not given fails
  }
  void Fermer() {
    ::alarm(0);
    cp::DWE_CURSES = false;
    endwin();
    cp::ResetPanels();
    delscreen(screen_);
    std::fclose(in_);
    std::fclose(out_);
    ::close(fds_[1]);
  }
  void Keys(const std::string& keys) {
    ASSERT_EQ(::write(fds_[1], keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }

 private:
  int fds_[2] = {-1, -1};
  std::FILE* in_ = nullptr;
  std::FILE* out_ = nullptr;
  SCREEN* screen_ = nullptr;
};
