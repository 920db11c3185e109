#include "style/safe.h"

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
      {"\xc2\x85\xc2\x9b"
       "31m\xc2\x9d\xc2\x9f",
       "\\u0085\\u009b31m\\u009d\\u009f"},
      // U+00A0 is the first code point past C1 and prints.
      {"\xc2\xa0", "\xc2\xa0"},
      // Bytes that are not UTF-8: a raw 8-bit CSI, stray continuation, cut sequence.
      {"\x9b"
       "2J",
       "\\x9b2J"},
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

// The UTF-8 form of one code point.
std::string Utf8(char32_t cp) {
  std::string out;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xc0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xe0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  }
  return out;
}

// Each format (Cf) range of Unicode 15.1 at both ends, and what draws nothing without
// being Cf: none of them may reach a terminal as it is. Tag characters spell hidden text
// after a visible one ("a" + TAG LATIN SMALL LETTER X ...), fillers look like a blank name.
TEST(SafeTextTest, EscapesEveryInvisibleCodePoint) {
  const struct {
    char32_t cp;
    std::string want;
  } cases[] = {
      {0x00ad, "\\u00ad"},      {0x034f, "\\u034f"},      {0x0600, "\\u0600"},
      {0x0605, "\\u0605"},      {0x061c, "\\u061c"},      {0x06dd, "\\u06dd"},
      {0x070f, "\\u070f"},      {0x0890, "\\u0890"},      {0x0891, "\\u0891"},
      {0x08e2, "\\u08e2"},      {0x115f, "\\u115f"},      {0x1160, "\\u1160"},
      {0x180e, "\\u180e"},      {0x200b, "\\u200b"},      {0x200f, "\\u200f"},
      {0x202a, "\\u202a"},      {0x202e, "\\u202e"},      {0x2060, "\\u2060"},
      {0x2064, "\\u2064"},      {0x2065, "\\u2065"},      {0x2066, "\\u2066"},
      {0x206a, "\\u206a"},      {0x206f, "\\u206f"},      {0x3164, "\\u3164"},
      {0xfe00, "\\ufe00"},      {0xfe0f, "\\ufe0f"},      {0xfeff, "\\ufeff"},
      {0xffa0, "\\uffa0"},      {0xfff9, "\\ufff9"},      {0xfffb, "\\ufffb"},
      {0x110bd, "\\U000110bd"}, {0x110cd, "\\U000110cd"}, {0x13430, "\\U00013430"},
      {0x1343f, "\\U0001343f"}, {0x1bca0, "\\U0001bca0"}, {0x1bca3, "\\U0001bca3"},
      {0x1d173, "\\U0001d173"}, {0x1d17a, "\\U0001d17a"}, {0xe0000, "\\U000e0000"},
      {0xe0001, "\\U000e0001"}, {0xe0020, "\\U000e0020"}, {0xe0041, "\\U000e0041"},
      {0xe007f, "\\U000e007f"}, {0xe0100, "\\U000e0100"}, {0xe01ef, "\\U000e01ef"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(SafeText("a" + Utf8(c.cp) + "b"), "a" + c.want + "b");
  }
  // Their printing neighbours pass unchanged.
  for (char32_t cp :
       {0x034eU, 0x0606U, 0x115eU, 0x1161U, 0x180dU, 0x180fU, 0x3163U, 0x3165U, 0xfdffU, 0xfe10U,
        0xff9fU, 0xffa1U, 0x1342fU, 0x1d172U, 0x1d17bU, 0xe0080U, 0xe01f0U, 0x1f600U}) {
    SCOPED_TRACE(static_cast<uint32_t>(cp));
    EXPECT_EQ(SafeText(Utf8(cp)), Utf8(cp));
  }
}

TEST(SafeTextTest, OneLineTextsEscapeLineFeedsToo) {
  EXPECT_EQ(SafeText("a\nError: fake\r\x1b[2J\tb", LineFeeds::kEscape),
            "a\\nError: fake\\x0d\\x1b[2J\tb");
  EXPECT_EQ(SafeText("a\nb", LineFeeds::kKeep), "a\nb");
}

}  // namespace
}  // namespace vesko::style
