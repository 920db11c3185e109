#include "style/width.h"

#include <gtest/gtest.h>

#include <string>

namespace vesko::style {
namespace {

TEST(WidthTest, DisplayWidth) {
  const struct {
    std::string in;
    int want;
  } cases[] = {
      {"", 0},
      {"abc", 3},
      {"Grüße", 5},
      {"日本語", 6},
      {"😀!", 3},
      // e + combining acute accent, then a zero-width joiner between two letters.
      {"e\xcc\x81", 1},
      {"a\xe2\x80\x8d"
       "b",
       2},
      {"├── docs/", 9},
      {"↑/↓ move · → open", 17},
      {"\x1b[1;95mvesko\x1b[0m", 5},
      {"\x1b]0;title\x07x", 1},
      {"\x1b]8;;http://x\x1b\\link", 4},
      {"\xff\xfe", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(DisplayWidth(c.in), c.want);
  }
}

TEST(WidthTest, CutLines) {
  const struct {
    std::string in;
    int width;
    std::string want;
  } cases[] = {
      {"abcdef", 3, "abc"},
      {"abc", 3, "abc"},
      {"abc", 10, "abc"},
      {"abcdef\nxy\nlonger line", 4, "abcd\nxy\nlong"},
      {"abc\n", 2, "ab\n"},
      // Sequences are whole and kept past the cut, so the reset still closes the style.
      {"\x1b[1;95mvesko - your groups\x1b[0m", 5, "\x1b[1;95mvesko\x1b[0m"},
      {"\x1b[2m├── \x1b[0m\x1b[96mdocs/\x1b[0m", 6, "\x1b[2m├── \x1b[0m\x1b[96mdo\x1b[0m"},
      // A wide character that would straddle the limit goes whole.
      {"ab日本", 3, "ab"},
      {"ab日本", 4, "ab日"},
      // A combining mark stays with its letter, and goes with it.
      {"e\xcc\x81"
       "e\xcc\x81"
       "e",
       2,
       "e\xcc\x81"
       "e\xcc\x81"},
      {"xe\xcc\x81", 1, "x"},
      {"abc", 0, ""},
      {"\x1b[1mabc\x1b[0m", 0, "\x1b[1m\x1b[0m"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in + " @" + std::to_string(c.width));
    EXPECT_EQ(CutLines(c.in, c.width), c.want);
  }
}

TEST(WidthTest, LineCountsAndFitting) {
  EXPECT_EQ(CountLines(""), 1);
  EXPECT_EQ(CountLines("a\nb"), 2);
  EXPECT_EQ(CountLines("a\n"), 2);

  const struct {
    std::string in;
    int lines;
    std::string pad, take, fit;
  } cases[] = {
      {"a\nb", 4, "a\nb\n\n", "a\nb", "a\nb\n\n"},
      {"a\nb", 2, "a\nb", "a\nb", "a\nb"},
      {"a\nb\nc\nd", 2, "a\nb\nc\nd", "a\nb", "a\nb"},
      {"a\nb\n", 2, "a\nb\n", "a\nb", "a\nb"},
      {"a", 1, "a", "a", "a"},
      {"a\nb", 0, "a\nb", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in + " @" + std::to_string(c.lines));
    EXPECT_EQ(PadLines(c.in, c.lines), c.pad);
    EXPECT_EQ(TakeLines(c.in, c.lines), c.take);
    EXPECT_EQ(FitLines(c.in, c.lines), c.fit);
  }
}

}  // namespace
}  // namespace vesko::style
