/*
 * Checks the checksum text against fixed digests, against the same bytes fed in other ways, and
 * against the error texts of failing sources. Bytes reach the hasher through Write and Sum or
 * through HashReader, while HashFile is run only on paths that fail. The comparison function is
 * tested on its own, in both argument orders.
 */
#include "checksum/checksum.h"

#include <string>

#include <gtest/gtest.h>

#include "test/support/readers.h"

namespace vesko::checksum {
namespace {

// What a hasher that was fed nothing must print; the Equal cases reuse it as a full-length text.
constexpr char kEmptySum[] = "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262";

TEST(Checksum, EmptyInputHasTheFullText) {
  EXPECT_EQ(Sum(New()), kEmptySum);
  StringReader empty("");
  auto sum = HashReader(empty);
  ASSERT_TRUE(sum.has_value());
  EXPECT_EQ(*sum, kEmptySum);
}

TEST(Checksum, TextIsLowerCaseHexAndSumIsRepeatable) {
  Hasher h = New();
  ASSERT_TRUE(h.Write(AsBytes("hello world")).has_value());
  std::string first = Sum(h);
  // Sum takes the hasher as const, so a second call must find the same state; a digest that ended
  // the stream would show up here.
  EXPECT_EQ(first, Sum(h));
  EXPECT_EQ(first.size(), 64u);
  EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos) << first;
  // b3sum of "hello world" (no line feed).
  EXPECT_EQ(first, "d74981efa70a0c880b8d8c1985d075dbcbf679b99a5f9914e5aaf96b831a9e24");

  StringReader r("hello world");
  auto from_reader = HashReader(r);
  ASSERT_TRUE(from_reader.has_value());
  EXPECT_EQ(*from_reader, first);
}

TEST(Checksum, WritesInAnyPiecesGiveTheOneShotSum) {
  std::string data(300 * 1024 + 7, '\0');
  // i * 131 alone repeats every 256 bytes; adding i >> 9 shifts the pattern every 512, so
  // neighbouring blocks differ and a swapped or repeated one changes the sum.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 131 + (i >> 9));
  Hasher whole = New();
  ASSERT_TRUE(whole.Write(AsBytes(data)).has_value());
  const std::string want = Sum(whole);
  // The sizes straddle the hasher's limits: 1024 is one BLAKE3 chunk, 65536 equals kPendingSize,
  // 70000 exceeds it, and 1, 1000 and 16381 end off a chunk boundary.
  for (size_t piece :
       {size_t{1}, size_t{1000}, size_t{1024}, size_t{16381}, size_t{65536}, size_t{70000}}) {
    SCOPED_TRACE("pieces of " + std::to_string(piece));
    Hasher h = New();
    for (size_t pos = 0; pos < data.size(); pos += piece) {
      std::string_view part = std::string_view(data).substr(pos, piece);
      ASSERT_TRUE(h.Write(AsBytes(part)).has_value());
      // Reading the sum midway must not disturb what follows.
      if (pos / piece % 37 == 5) {
        // A fresh hasher over the same prefix gives the expected value, for writes number 5, 42,
        // 79 and so on, counted from 0.
        Hasher prefix = New();
        ASSERT_TRUE(
            prefix.Write(AsBytes(std::string_view(data).substr(0, pos + part.size()))).has_value());
        EXPECT_EQ(Sum(h), Sum(prefix));
      }
    }
    EXPECT_EQ(Sum(h), want);
  }
}

TEST(Checksum, ErrorsComeBackUnchanged) {
  // A few bytes one at a time, then a failure instead of the end.
  testkit::FailingReader r("xxx", "read /dev/broken: input/output error", 1);
  auto sum = HashReader(r);
  ASSERT_FALSE(sum.has_value());
  EXPECT_EQ(sum.error().text(), "read /dev/broken: input/output error");

  auto missing = HashFile("/nonexistent/vesko-archive.zip");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().text(),
            "open /nonexistent/vesko-archive.zip: no such file or directory");
  EXPECT_TRUE(missing.error().Is(ErrorKind::kNotExist));

  // On Linux a directory can be opened for reading and only the read fails, so this reaches the
  // read error of HashFile, after the open error above.
  auto dir = HashFile("/");
  ASSERT_FALSE(dir.has_value());
  EXPECT_EQ(dir.error().text(), "read /: is a directory");
}

// kEmptySum with the digit at `at` changed.
std::string DigitChanged(size_t at) {
  std::string text = kEmptySum;
  // The new digit always differs from the old one: '0' becomes '1', and any other digit becomes
  // '0'.
  text[at] = text[at] == '0' ? '1' : '0';
  return text;
}

TEST(Checksum, Equal) {
  struct Case {
    std::string a, b;
    bool want;
  } cases[] = {
      // Every digit counts, the second half's as much as the first's.
      {kEmptySum, DigitChanged(0), false},
      {kEmptySum, DigitChanged(31), false},
      {kEmptySum, DigitChanged(32), false},
      {kEmptySum, DigitChanged(62), false},
      {kEmptySum, DigitChanged(63), false},
      {"", "", true},
      {kEmptySum, kEmptySum, true},
      {kEmptySum, std::string(kEmptySum).substr(0, 63), false},
      {"abc", "abcd", false},
      {"abc", "abd", false},
      {"xbc", "abc", false},
      {kEmptySum, "AF1349B9F5F9A1A6A0404DEA36DCC9499BCB25C9ADC112B7CC9A93CAE41F3262", false},
      {"abc ", "abc", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a + " vs " + c.b);
    EXPECT_EQ(Equal(c.a, c.b), c.want);
    // The swapped order catches a comparison that takes its length from one side only, as with
    // "abc" and "abcd".
    EXPECT_EQ(Equal(c.b, c.a), c.want);
  }
}

}  // namespace
}  // namespace vesko::checksum
