/*
 * Table tests that pin the exact bytes Style writes and the profile picked for given environment
 * values. The terminal flag, TERM and COLORTERM go in as arguments, so the table rows don't depend
 * on where the tests run.
 */
#include "style/style.h"

#include <gtest/gtest.h>

#include <string>

namespace vesko::style {
namespace {

TEST(StyleTest, SequenceFollowsTheProfile) {
  // The colours fall in different branches of Sequence: 4 gives 30 + 4 = 34, 9 gives 90 + 9 - 8 =
  // 91, and 208 needs kANSI256. The "everything" row sets faint before bold yet wants 1;2, because
  // Sequence fixes the order of the parameters, not the calls.
  const struct {
    std::string name;
    Style style;
    ColorProfile profile;
    std::string want;
  } cases[] = {
      {"plain", Style(), ColorProfile::kANSI256, ""},
      {"bold", Style().Bold(), ColorProfile::kANSI256, "\x1b[1m"},
      {"faint", Style().Faint(), ColorProfile::kANSI, "\x1b[2m"},
      {"bold bright magenta", Style().Bold().Foreground(13), ColorProfile::kANSI256, "\x1b[1;95m"},
      {"bright red", Style().Foreground(9), ColorProfile::kANSI, "\x1b[91m"},
      {"low colour", Style().Foreground(4), ColorProfile::kANSI, "\x1b[34m"},
      {"256 colour", Style().Foreground(208), ColorProfile::kANSI256, "\x1b[38;5;208m"},
      {"256 colour on 16", Style().Foreground(208), ColorProfile::kANSI, ""},
      {"256 colour and bold on 16", Style().Foreground(208).Bold(), ColorProfile::kANSI, "\x1b[1m"},
      {"everything", Style().Faint().Bold().Foreground(14), ColorProfile::kANSI256, "\x1b[1;2;96m"},
      {"no colour terminal", Style().Bold().Foreground(13), ColorProfile::kNone, ""},
      {"out of range colour", Style().Foreground(300), ColorProfile::kANSI256, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.style.Sequence(c.profile), c.want);
  }
}

TEST(StyleTest, RenderWrapsEveryLineAndKeepsBreaksOutside) {
  const Style bold = Style().Bold();
  // The row that ends in a line break checks that the empty piece behind the last break gets
  // neither sequence nor reset.
  const struct {
    std::string in;
    ColorProfile profile;
    std::string want;
  } cases[] = {
      {"docs/", ColorProfile::kANSI, "\x1b[1mdocs/\x1b[0m"},
      {"one\ntwo", ColorProfile::kANSI, "\x1b[1mone\x1b[0m\n\x1b[1mtwo\x1b[0m"},
      {"one\n\nthree\n", ColorProfile::kANSI, "\x1b[1mone\x1b[0m\n\n\x1b[1mthree\x1b[0m\n"},
      {"", ColorProfile::kANSI, ""},
      {"one\ntwo", ColorProfile::kNone, "one\ntwo"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(bold.Render(c.in, c.profile), c.want);
  }
}

TEST(StyleTest, DetectProfile) {
  // The first and third rows carry a COLORTERM of truecolor that must lose: a non-terminal and a
  // dumb one are ruled out before colour depth is looked at.
  const struct {
    bool tty;
    std::string term;
    std::string colorterm;
    ColorProfile want;
  } cases[] = {
      {false, "xterm-256color", "truecolor", ColorProfile::kNone},
      {true, "", "", ColorProfile::kNone},
      {true, "dumb", "truecolor", ColorProfile::kNone},
      {true, "xterm", "", ColorProfile::kANSI},
      {true, "screen", "", ColorProfile::kANSI},
      {true, "tmux-256color", "", ColorProfile::kANSI256},
      {true, "xterm", "truecolor", ColorProfile::kANSI256},
      {true, "xterm", "24bit", ColorProfile::kANSI256},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.term + " / " + c.colorterm + (c.tty ? " tty" : " no tty"));
    EXPECT_EQ(DetectProfile(c.tty, c.term, c.colorterm), c.want);
  }
}

// isatty fails for descriptor -1, so the result is kNone whatever TERM and COLORTERM hold in the
// test environment.
TEST(StyleTest, DetectProfileOfANonTerminal) { EXPECT_EQ(DetectProfile(-1), ColorProfile::kNone); }

}  // namespace
}  // namespace vesko::style
