/*
 * Tests the stream helpers against readers that return short counts, fail midway or never end.
 * ChoppyReader wraps a StringReader to force short reads, so the loops in Copy, ReadFull and
 * ReadAll have to run more than once. Results are checked through in-memory writers, byte counts
 * and error texts.
 */
#include "base/io.h"

#include <gtest/gtest.h>

#include "test/support/readers.h"

namespace vesko {
namespace {

// Hands out at most `step` bytes per call, then fails once `fail_after` bytes were read.
class ChoppyReader final : public Reader {
 public:
  ChoppyReader(std::string data, size_t step, size_t fail_after = SIZE_MAX)
      : inner_(std::move(data)), step_(step), fail_after_(fail_after) {}
  Result<size_t> Read(std::span<std::byte> buf) override {
    // Tested before reading, so the call that reaches fail_after_ still delivers its bytes and the
    // next one fails.
    if (read_ >= fail_after_) return Fail("disk on fire");
    auto n = inner_.Read(buf.first(std::min(buf.size(), step_)));
    if (n) read_ += *n;
    return n;
  }

 private:
  StringReader inner_;
  size_t step_;
  size_t fail_after_;
  size_t read_ = 0;
};

TEST(Copy, CopiesEverythingAcrossShortReads) {
  std::string data(100000, 'x');
  // The pattern repeats every 256 bytes and 777 is not a multiple of that, so a swapped or
  // repeated chunk shows up in the comparison.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  ChoppyReader src(data, 777);
  StringWriter a, b;
  MultiWriter both({&a, &b});
  auto n = Copy(both, src);
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(*n, data.size());
  EXPECT_EQ(a.str(), data);
  EXPECT_EQ(b.str(), data);
}

TEST(Copy, ReadErrorComesBackUnchanged) {
  ChoppyReader src(std::string(5000, 'a'), 1000, 3000);
  DiscardWriter sink;
  auto n = Copy(sink, src);
  ASSERT_FALSE(n.has_value());
  EXPECT_EQ(n.error().text(), "disk on fire");
  // Three reads of 1000 bytes reach the sink before the fourth fails; what was copied earlier
  // stays written.
  EXPECT_EQ(sink.count(), 3000u);
}

TEST(ReadFull, StopsShortOnlyAtTheEnd) {
  ChoppyReader src("abcdefghij", 3);
  std::byte buf[8];
  // Takes reads of 3, 3 and 2 bytes; the next call gets the 2 left over, and the last finds the
  // end.
  EXPECT_EQ(ReadFull(src, buf).value(), 8u);
  EXPECT_EQ(ReadFull(src, buf).value(), 2u);
  EXPECT_EQ(ReadFull(src, buf).value(), 0u);
}

TEST(LimitReader, EndsAtTheLimit) {
  StringReader src("0123456789");
  LimitReader lim(src, 4);
  EXPECT_EQ(ReadAll(lim).value(), "0123");
  // The limit cut the request itself to 4 bytes, so src was not read ahead and goes on at "4".
  EXPECT_EQ(ReadAll(src).value(), "456789");
}

TEST(ReadAll, RefusesMoreThanTheLimit) {
  struct {
    std::string data;
    bool ok;
  } cases[] = {{"", true}, {"abc", true}, {"abcd", true}, {"abcde", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    // With limit 4 up to 5 bytes are let through: "abcde" arrives as 2, 2 and 1, and 5 > 4 fails.
    ChoppyReader src(c.data, 2);
    auto all = ReadAll(src, 4);
    if (c.ok) {
      EXPECT_EQ(all.value(), c.data);
    } else {
      ASSERT_FALSE(all);
      EXPECT_EQ(all.error().text(), "body longer than 4 bytes");
      EXPECT_TRUE(all.error().Is(ErrorKind::kTooLarge));
    }
  }
}

TEST(ReadAll, AnEndlessStreamStopsAtTheLimit) {
  testkit::EndlessReader src("error ");
  auto all = ReadAll(src, kMaxTextBody);
  ASSERT_FALSE(all);
  EXPECT_EQ(all.error().text(), "body longer than 65536 bytes");
  // Allows one copy buffer past the limit: 65536 + 32768 = 98304.
  EXPECT_LE(src.pos(), kMaxTextBody + kCopyBufferSize);
}

}  // namespace
}  // namespace vesko
