#include "base/write_behind.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

namespace vesko {
namespace {

// Fails every write from the one that would take it past `limit` bytes, keeps the rest.
class LimitedWriter final : public Writer {
 public:
  explicit LimitedWriter(size_t limit) : limit_(limit) {}
  Result<size_t> Write(std::span<const std::byte> data) override {
    ++calls;
    if (got.size() + data.size() > limit_) return Fail("write /tmp/x: no space left on device");
    got.append(AsText(data));
    return data.size();
  }
  std::string got;
  int calls = 0;

 private:
  size_t limit_;
};

// Fills each block with the next bytes of text; returns how many went in.
size_t fill(std::span<std::byte> block, std::string_view text, size_t& pos, size_t most) {
  const size_t n = std::min({block.size(), text.size() - pos, most});
  std::memcpy(block.data(), text.data() + pos, n);
  pos += n;
  return n;
}

TEST(WriteBehind, KeepsTheOrderAcrossWritersAndFlushes) {
  std::string text(200'000, '\0');
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>(i * 31 + i / 251);
  WriteBehind behind(/*block_size=*/4096, /*blocks=*/3);
  StringWriter a, b;
  std::string want_a, want_b;
  size_t pos = 0;
  for (int round = 0; pos < text.size(); ++round) {
    auto block = behind.Next();
    ASSERT_TRUE(block.has_value());
    ASSERT_EQ(block->size(), 4096u);
    const size_t start = pos;
    // Short blocks too, the way a network read hands out what it has.
    const size_t n = fill(*block, text, pos, round % 3 == 0 ? 1000 : 4096);
    const bool to_a = round % 5 != 0;
    behind.Submit(to_a ? static_cast<Writer&>(a) : b, n);
    (to_a ? want_a : want_b).append(text, start, n);
    if (round % 17 == 0) {
      ASSERT_TRUE(behind.Flush().has_value());
      EXPECT_EQ(a.str(), want_a);
      EXPECT_EQ(b.str(), want_b);
    }
  }
  ASSERT_TRUE(behind.Flush().has_value());
  EXPECT_EQ(a.str(), want_a);
  EXPECT_EQ(b.str(), want_b);
}

TEST(WriteBehind, AFailedWriteStopsTheRestUntilFlush) {
  WriteBehind behind(1000, 2);
  LimitedWriter out(2500);
  std::string text(10'000, 'q');
  size_t pos = 0;
  std::optional<Error> seen;
  while (pos < text.size()) {
    auto block = behind.Next();
    if (!block) {
      seen = block.error();
      break;
    }
    behind.Submit(out, fill(*block, text, pos, SIZE_MAX));
  }
  Status flushed = behind.Flush();
  ASSERT_FALSE(flushed.has_value());
  EXPECT_EQ(flushed.error().text(), "write /tmp/x: no space left on device");
  if (seen) {
    EXPECT_EQ(seen->text(), flushed.error().text());
  }
  // Two whole blocks, then the one that failed; nothing after it, so no hole in the file.
  EXPECT_EQ(out.got, std::string(2000, 'q'));
  EXPECT_EQ(out.calls, 3);

  // Flush took the error: writing works again.
  StringWriter fresh;
  auto block = behind.Next();
  ASSERT_TRUE(block.has_value());
  pos = 0;
  behind.Submit(fresh, fill(*block, "again", pos, SIZE_MAX));
  ASSERT_TRUE(behind.Flush().has_value());
  EXPECT_EQ(fresh.str(), "again");
}

// A writer that blocks until released: the destructor must not wait for queued blocks.
class GateWriter final : public Writer {
 public:
  Result<size_t> Write(std::span<const std::byte> data) override {
    ++calls;
    while (!open.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return data.size();
  }
  std::atomic<bool> open{false};
  std::atomic<int> calls{0};
};

TEST(WriteBehind, TheDestructorDropsWhatIsStillQueued) {
  GateWriter gate;
  std::thread release;
  {
    WriteBehind behind(16, 4);
    for (int i = 0; i < 4; ++i) {
      auto block = behind.Next();
      ASSERT_TRUE(block.has_value());
      behind.Submit(gate, 16);
    }
    while (gate.calls.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    release = std::thread([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      gate.open = true;
    });
  }
  release.join();
  EXPECT_EQ(gate.calls.load(), 1);
}

}  // namespace
}  // namespace vesko
