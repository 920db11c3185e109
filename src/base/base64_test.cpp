/*
 * Checks the encoder and the decoder against tables of inputs and expected results. Decoded bytes
 * are compared as hex text, so a mismatch prints readably. The decoder's table holds failures as
 * well, matched on the whole error text and so on the reported position.
 */
#include "base/base64.h"

#include <string>

#include <gtest/gtest.h>

namespace vesko {
namespace {

std::string hex(const std::vector<uint8_t>& b) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string s;
  for (uint8_t c : b) {
    s += kDigits[c >> 4];
    s += kDigits[c & 15];
  }
  return s;
}

// The lengths cover the three endings: no padding, one "=" and two. The bytes fb ff split into 62,
// 63 and 60, which reaches both "+" and "/". The input with NUL bytes is built with its length, as
// a plain literal would end at the first one.
TEST(EncodeBase64, StandardPadded) {
  const struct {
    std::string in, want;
  } cases[] = {{"", ""},
               {"f", "Zg=="},
               {"fo", "Zm8="},
               {"foo", "Zm9v"},
               {"foob", "Zm9vYg=="},
               {"fooba", "Zm9vYmE="},
               {"foobar", "Zm9vYmFy"},
               {"\xfb\xff", "+/8="},
               {"15m", "MTVt"},
               {std::string("\0\0\0\xff", 4), "AAAA/w=="}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(EncodeBase64(c.in), c.want);
  }
}

// For "AAAAA\n" the decoder stops at 6 with one character in the group and reports 6 - 1 = 5,
// though that character stands at 4.
TEST(DecodeRawURLBase64, Cases) {
  struct Case {
    std::string in;
    std::string want_hex;  // when the decode succeeds
    std::string want_err;  // when it fails
  } cases[] = {
      {"", "", ""},
      {"AA", "00", ""},
      {"AAA", "0000", ""},
      {"AAAA", "000000", ""},
      {"-_-_", "fbffbf", ""},
      {"_w", "ff", ""},
      // Unused low bits of the last character are ignored.
      {"_x", "ff", ""},
      {"AB", "00", ""},
      // Line breaks are skipped wherever they are.
      {"\nA\rA\n", "00", ""},
      {"AAAA\n", "000000", ""},
      {"A", "", "illegal base64 data at input byte 0"},
      {"AAAAA", "", "illegal base64 data at input byte 4"},
      // A lone last character is reported counting back over data characters only.
      {"AAAAA\n", "", "illegal base64 data at input byte 5"},
      {"AAAA\nA", "", "illegal base64 data at input byte 5"},
      {"AA=", "", "illegal base64 data at input byte 2"},
      {"AA==", "", "illegal base64 data at input byte 2"},
      {"AAAA+AAA", "", "illegal base64 data at input byte 4"},
      {"AAAAAA/A", "", "illegal base64 data at input byte 6"},
      {" AAA", "", "illegal base64 data at input byte 0"},
      {"AAA ", "", "illegal base64 data at input byte 3"},
      {"AA\tA", "", "illegal base64 data at input byte 2"},
      {"AA\xc3\xa9", "", "illegal base64 data at input byte 2"},
      {std::string("AA\0A", 4), "", "illegal base64 data at input byte 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("input \"" + c.in + "\"");
    auto got = DecodeRawURLBase64(c.in);
    // An empty want_err marks a case that must succeed, so the empty input is expected to decode
    // to no bytes.
    if (c.want_err.empty()) {
      ASSERT_TRUE(got.has_value()) << got.error().text();
      EXPECT_EQ(hex(*got), c.want_hex);
    } else {
      // The message is evaluated only if the assertion fails, which is when got holds a value to
      // print.
      ASSERT_FALSE(got.has_value()) << hex(*got);
      EXPECT_EQ(got.error().text(), c.want_err);
    }
  }
}

}  // namespace
}  // namespace vesko
