/*
 * Runs DecodeUTF8 over a table of byte sequences, checking the returned length and, for accepted
 * input, the code point; empty and malformed rows expect length 0.
 */
#include "base/utf8.h"

#include <string>

#include <gtest/gtest.h>

namespace vesko {
namespace {

TEST(DecodeUTF8, ValidAndInvalidSequences) {
  struct Case {
    std::string in;
    // Length of the front sequence, not of in: the three-byte row \xc3\xa9x expects 2, leaving the
    // x uncounted.
    size_t len;
    char32_t cp;
  } cases[] = {
      {"a", 1, U'a'},
      {"\xc3\xa9x", 2, U'\u00e9'},
      {"\xe2\x80\xa2", 3, U'\u2022'},
      {"\xf0\x9f\x98\x80", 4, U'\U0001F600'},
      {"\xf4\x8f\xbf\xbf", 4, U'\U0010FFFF'},
      {"", 0, 0},
      {"\x80", 0, 0},              // continuation byte first
      {"\xc0\xaf", 0, 0},          // overlong "/"
      {"\xe0\x80\xaf", 0, 0},      // overlong "/"
      {"\xed\xa0\x80", 0, 0},      // surrogate
      {"\xf4\x90\x80\x80", 0, 0},  // past U+10FFFF
      {"\xe2\x80", 0, 0},          // truncated
      {"\xc3(", 0, 0},             // bad continuation
      {"\xff", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    char32_t cp = 0;
    size_t len = DecodeUTF8(c.in, cp);
    EXPECT_EQ(len, c.len);
    if (len != 0) {
      EXPECT_EQ(cp, c.cp);
    }
  }
}

}  // namespace
}  // namespace vesko
