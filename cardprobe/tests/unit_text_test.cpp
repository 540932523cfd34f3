// Text helpers: message cutting, centring, the date text, message-box sizes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "text.h"
#include "widgets.h"

namespace {

std::vector<std::string> Pieces(const char* text, int max) {
  std::vector<std::string> out;
  int position = 0;
  std::string piece;
  for (int guard = 0; guard < 100; ++guard) {
    const int end = cp::SegmenterMsg(text, piece, position, max);
    out.push_back(piece);
    if (end) break;
    ++position;
  }
  return out;
}

TEST(Text, SegmenterMsgCutsAtLineFeedsBlanksOrTheWidth) {
  const struct {
    const char* text;
    int max;
    std::vector<std::string> pieces;
  } cases[] = {
      {"abc", 10, {"abc"}},
      {"ab\ncd", 10, {"ab", "cd"}},
      {"ab\n", 10, {"ab"}},
      {"aaaa bbbb cccc", 9, {"aaaa bbbb", "cccc"}},   // blank just after the width
      {"aaaa bbbbb cc", 9, {"aaaa", "bbbbb cc"}},     // back to the last blank
      {"abcdefghij", 4, {"abcd", "efgh", "ij"}},      // a long word cut in the middle
      {"ab\ncdefgh ij", 5, {"ab", "cdefg", "h ij"}},  // a line feed starts a new piece
      {"x\ny\nz", 20, {"x", "y", "z"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Pieces(c.text, c.max), c.pieces);
  }
  std::string out = "old";
  int position = 0;
  EXPECT_EQ(cp::SegmenterMsg(nullptr, out, position, 10), 1);
  EXPECT_EQ(out, "");
}

// A directory setting and a file name make one path whatever the setting's
// ending: a CMake PATH setting loses its final '/'.
TEST(Text, DirectoryAndFileNameJoined) {
  const struct {
    const char* directory;
    const char* name;
    const char* path;
  } cases[] = {{"/usr/local/tremo/", "tremo.ini", "/usr/local/tremo/tremo.ini"},
               {"/usr/local/tremo", "tremo.ini", "/usr/local/tremo/tremo.ini"},
               {"/", "tremo.ini", "/tremo.ini"},
               {"", "tremo.ini", "tremo.ini"},
               {"/usr/local/tremo", "", "/usr/local/tremo/"},
               {"/usr/local/tremo/", "", "/usr/local/tremo/"}};
  for (const auto& c : cases) {
    EXPECT_EQ(cp::JoindreChemin(c.directory, c.name), c.path) << c.directory << " + " << c.name;
  }
}

TEST(Text, CenterStringAndStars) {
  EXPECT_EQ(cp::CenterString("abc", 9), "   abc");
  EXPECT_EQ(cp::CenterString("abc", 4), "abc");
  EXPECT_EQ(cp::CenterString("abcdef", 4), "abcdef");
  EXPECT_EQ(cp::Stars("1234"), "****");
  EXPECT_EQ(cp::Stars("12345678"), "********");
  EXPECT_EQ(cp::Stars(""), "");
}

// What the code boxes accept: digits only, exactly as many as the code has.
TEST(Text, CodesOfDigitsOnly) {
  const struct {
    const char* code;
    std::size_t digits;
    bool accepted;
  } cases[] = {{"1234", 4, true},
               {"0000", 4, true},
               {"59 x", 4, false},
               {"12a4", 4, false},
               {" 123", 4, false},
               {"123 ", 4, false},
               {"123", 4, false},
               {"12345", 4, false},
               {"", 4, false},
               {"12-4", 4, false},
               {"12345678", 8, true},
               {"1234567", 8, false},
               {"1234567x", 8, false},
               {"\xB2"
                "234",
                4, false}};
  for (const auto& c : cases) EXPECT_EQ(cp::CodeDeChiffres(c.code, c.digits), c.accepted) << '"' << c.code << '"';
}

TEST(Text, DateTextWithFrenchMonths) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  EXPECT_EQ(cp::time_tToDateStr(0), "01-JAN-1970 00:00:00");
  EXPECT_EQ(cp::time_tToDateStr(998000000), "16-AOU-2001 22:13:20");
  EXPECT_EQ(cp::time_tToDateStr(951868799), "29-FEV-2000 23:59:59");
  EXPECT_EQ(cp::time_tToDateStr(1700000000), "14-NOV-2023 22:13:20");
}

TEST(Text, CardFieldsStayWithinTheirWidth) {
  const char record[] = {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'};  // no terminating zero
  EXPECT_EQ(cp::CardField(record, 2, 4), "CDEF");
  const char shorter[] = {'A', 'B', '\0', 'D'};
  EXPECT_EQ(cp::CardField(shorter, 0, 4), "AB");
  unsigned char words[4] = {};
  cp::SetWord(words, 1, 0x4013);
  EXPECT_EQ(cp::Word(words, 1), 0x4013);
}

TEST(Text, KeysOfTheTerminalsVariants) {
  // Enter as 13, 10 or the keypad's key; Backspace as 8, 127 (tmux, Linux
  // consoles) or the curses key.
  const struct {
    int key, folded;
  } cases[] = {{13, 13}, {10, 13}, {KEY_ENTER, 13}, {8, 8}, {127, 8}, {KEY_BACKSPACE, 8}, {'a', 'a'}, {27, 27}, {9, 9}};
  for (const auto& c : cases) EXPECT_EQ(cp::NormaliserTouche(c.key), c.folded) << c.key;
}

TEST(Text, MessageBoxWidthFollowsTheText) {
  // 80 columns: texts up to 40 characters keep their length plus 4.
  const std::string forty(40, 'x'), fortyOne = std::string(20, 'y') + " " + std::string(20, 'z');
  cp::BoxSize s = cp::MessageBoxSize(forty.c_str(), false, 80);
  EXPECT_EQ(s.width, 44);
  EXPECT_EQ(s.pieces, 2);  // pieces of at most 36 characters
  s = cp::MessageBoxSize(fortyOne.c_str(), false, 80);
  EXPECT_EQ(s.width, 40);
  EXPECT_EQ(s.pieces, 2);
  EXPECT_EQ(s.height, 8);
  s = cp::MessageBoxSize("Ok", true, 80);
  EXPECT_EQ(s.width, 6);
  EXPECT_EQ(s.height, 9);
}

}  // namespace
