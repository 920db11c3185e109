/*
 * Table-driven tests for the text helpers: each test runs its inputs through one function and
 * compares the result with the expected value. SCOPED_TRACE names the failing row. The tables
 * concentrate on edges, where a neighbouring character or a non-ASCII byte must be treated
 * differently.
 */
#include "base/strings.h"

#include <string>

#include <gtest/gtest.h>

namespace vesko {
namespace {

// The pairs "[" with "{" and "@" with "`" sit right beside the letter ranges, so they catch a
// comparison that merely ignores the 0x20 bit.
TEST(EqualFoldTest, AsciiLettersOnly) {
  const struct {
    std::string a, b;
    bool want;
  } cases[] = {
      {"", "", true},
      {"Content-Length", "content-length", true},
      {"WWW-Authenticate", "Www-Authenticate", true},
      {"Cookie", "Cookie2", false},
      {"abc", "abd", false},
      {"[", "{", false},  // differ by 0x20 but are not letters
      {"@", "`", false},
      {"\xc3\x89", "\xc3\xa9", false},  // É and é: only ASCII folds
      {"caf\xc3\xa9", "CAF\xc3\xa9", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a + " / " + c.b);
    EXPECT_EQ(EqualFold(c.a, c.b), c.want);
    // The swapped call checks symmetry; for "Cookie" and "Cookie2" it puts the longer string on
    // each side once.
    EXPECT_EQ(EqualFold(c.b, c.a), c.want);
  }
}

// Covers empty input and input of nothing but white space, which both give an empty string, and
// checks that inner spaces stay.
TEST(TrimSpaceTest, AsciiWhiteSpaceAtBothEnds) {
  const struct {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {" \t\r\n\v\f", ""},
      {"code", "code"},
      {"  a b \n", "a b"},
      {"\r\nline\r\n", "line"},
      {"\xc2\xa0x\xc2\xa0", "\xc2\xa0x\xc2\xa0"},  // no-break space is not trimmed
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(TrimSpace(c.in), c.want);
  }
}

// The row with a zero byte passes its length, 3, because a plain literal would end at that byte
// and lose the "b" too.
TEST(HasASCIIControlTest, BelowSpaceAndDelete) {
  const struct {
    std::string text;
    bool want;
  } cases[] = {
      {"", false},
      {"abc-12", false},
      {"a b~", false},
      {"a\tb", true},
      {"a\r", true},
      {"\x1b[2J", true},
      {"a\x7f", true},
      {std::string("a\0b", 3), true},
      {"caf\xc3\xa9", false},  // UTF-8 bytes are not ASCII controls
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(HasASCIIControl(c.text), c.want);
  }
}

// In the raw literals a backslash is an ordinary character, so those rows expect a written-out
// escape; the rows with ordinary literals expect the character itself to be kept. The bytes ed a0
// 80 have the shape of a three-byte sequence but decode to the surrogate U+D800, so each is
// escaped alone. The printing neighbours test range edges: U+00AE follows U+00AD, U+061B precedes
// U+061C and U+2070 follows U+206F.
TEST(QuoteTextTest, EscapesQuotesControlsAndInvisibleCharacters) {
  const struct {
    std::string in, want;
  } cases[] = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"../x", R"("../x")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\r\n\t\a\b\f\v", R"("\r\n\t\a\b\f\v")"},
      {"tab\tnl\n\x01\x7f", R"("tab\tnl\n\x01\x7f")"},
      {std::string("\x00\x1b\x7f", 3), R"("\x00\x1b\x7f")"},
      {"caf\u00e9 \u2022", "\"caf\u00e9 \u2022\""},
      {"\U0001F600", "\"\U0001F600\""},
      // C1 controls.
      {"\u0085", R"("\u0085")"},
      {"c1\xc2\x9b", R"("c1\u009b")"},
      {"\u00a0", "\"\u00a0\""},
      // Bytes that are not UTF-8.
      {"bad\xff", R"("bad\xff")"},
      {"\xff\xc3", R"("\xff\xc3")"},
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},
      // Invisible format characters.
      {"soft\u00adhyphen", R"("soft\u00adhyphen")"},
      {"\u061c", R"("\u061c")"},
      {"a\u200bb\u200fc", R"("a\u200bb\u200fc")"},
      {"\u2028\u2029", R"("\u2028\u2029")"},
      {"evil\u202egpj.exe", R"("evil\u202egpj.exe")"},
      {"\u202a\u202d", R"("\u202a\u202d")"},
      {"\u2060\u2064", R"("\u2060\u2064")"},
      {"\u2066x\u2069", R"("\u2066x\u2069")"},
      {"\ufeffbom", R"("\ufeffbom")"},
      {"\ufff9\ufffb", R"("\ufff9\ufffb")"},
      // Past U+FFFF: a tag character, a variation selector; and a filler.
      {"a\U000e0041", R"("a\U000e0041")"},
      {"\U000e0100\u3164", R"("\U000e0100\u3164")"},
      // Neighbours that print.
      {"\u2070\u2030\u00ae\u061b", "\"\u2070\u2030\u00ae\u061b\""},
  };
  for (const auto& c : cases) {
    // Traces want instead of in, since its escapes make control and invisible characters readable
    // in the output.
    SCOPED_TRACE(c.want);
    EXPECT_EQ(QuoteText(c.in), c.want);
  }
}

}  // namespace
}  // namespace vesko
