#include "internal/platform/style/safe.h"

#include <gtest/gtest.h>

#include <string>

namespace vesko::style {
namespace {

TEST(SafeTextTest, EscapesWhatCouldDriveATerminal) {
  const struct {
    std::string in;
    std::string want;
  } cases[] = {
      {"", ""},
      {"report.pdf", "report.pdf"},
      {"two\nlines\tand tab", "two\nlines\tand tab"},
      {"back\\slash \"quoted\"", "back\\slash \"quoted\""},
      {"Grüße 日本語 😀 •", "Grüße 日本語 😀 •"},
      {"\x1b[2J\x1b]0;title\x07", "\\x1b[2J\\x1b]0;title\\x07"},
      {"a\rb", "a\\x0db"},
      {std::string("nul\0end", 7), "nul\\x00end"},
      {"\x01\x08\x0b\x0c\x1f", "\\x01\\x08\\x0b\\x0c\\x1f"},
      {"del\x7f", "del\\x7f"},
      // C1 controls as UTF-8: NEL, CSI, OSC, APC.
      {"\xc2\x85\xc2\x9b" "31m\xc2\x9d\xc2\x9f", "\\u0085\\u009b31m\\u009d\\u009f"},
      // U+00A0 is the first code point past C1 and prints.
      {"\xc2\xa0", "\xc2\xa0"},
      // Bytes that are not UTF-8: a raw 8-bit CSI, stray continuation, cut sequence.
      {"\x9b" "2J", "\\x9b2J"},
      {"a\x80z", "a\\x80z"},
      {"\xe6\x97", "\\xe6\\x97"},
      {"\xe6\x97x", "\\xe6\\x97x"},
      {"\xff\xfe", "\\xff\\xfe"},
      // Overlong ESC, a surrogate, past U+10FFFF.
      {"\xc0\x9b", "\\xc0\\x9b"},
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},
      {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
      // Direction embeddings and overrides: a right-to-left override turns
      // "evil<RLO>gpj.exe" into what looks like "evilexe.jpg".
      {"evil\u202egpj.exe", "evil\\u202egpj.exe"},
      {"\u202a\u202b\u202c\u202d", "\\u202a\\u202b\\u202c\\u202d"},
      // Direction isolates and the Arabic letter mark.
      {"\u2066a\u2067b\u2068c\u2069", "\\u2066a\\u2067b\\u2068c\\u2069"},
      {"x\u061cy", "x\\u061cy"},
      // Zero-width space, non-joiner, joiner and the LRM/RLM marks.
      {"a\u200bb\u200cc\u200dd\u200ee\u200f", "a\\u200bb\\u200cc\\u200dd\\u200ee\\u200f"},
      // Line and paragraph separators, byte order mark, soft hyphen.
      {"one\u2028two\u2029three", "one\\u2028two\\u2029three"},
      {"\ufeffname", "\\ufeffname"},
      {"co\u00adde", "co\\u00adde"},
      // Neighbours that print stay as they are.
      {"\u2010\u2030\u2070\u00ae\ufefc", "\u2010\u2030\u2070\u00ae\ufefc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(SafeText(c.in), c.want);
  }
}

TEST(SafeTextTest, OneLineTextsEscapeLineFeedsToo) {
  EXPECT_EQ(SafeText("a\nError: fake\r\x1b[2J\tb", LineFeeds::kEscape),
            "a\\nError: fake\\x0d\\x1b[2J\tb");
  EXPECT_EQ(SafeText("a\nb", LineFeeds::kKeep), "a\nb");
}

}  // namespace
}  // namespace vesko::style
