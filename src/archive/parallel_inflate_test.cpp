/*
 * Builds raw deflate streams with zlib, feeds them from memory through InflateSegments, and checks
 * both the verdict and the bytes that reached the writer. The generators supply repeatable input,
 * deflateWithFlushes decides where cuts are possible, and run declares a size and CRC-32 taken
 * from the wanted data, so a case can pair a good stream with wrong directory values. The tests
 * cover streams that decode in segments, streams that must fall back, and a writer that fails.
 */
#include "archive/parallel_inflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>

#include <fmt/format.h>

#include "archive/crc32.h"

namespace vesko::archive::extraction {
namespace {

// Raw deflate of data with a flush (Z_FULL_FLUSH or Z_SYNC_FLUSH) after every every bytes.
std::string deflateWithFlushes(const std::string& data, size_t every, int flush, int level = 6) {
  z_stream z{};
  // Window bits of -15 give raw deflate with no zlib header or trailer, the form InflateSegments
  // expects.
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out;
  std::string buf(1 << 16, '\0');
  for (size_t at = 0;;) {
    const size_t n = std::min(every, data.size() - at);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + at));
    z.avail_in = static_cast<uInt>(n);
    at += n;
    // The last chunk is finished, not flushed, so input no longer than every yields a stream
    // without a flush.
    const int mode = at == data.size() ? Z_FINISH : flush;
    int r;
    // A full output buffer means deflate may hold more, so the same mode is repeated until space
    // is left over; finishing also needs Z_STREAM_END.
    do {
      z.next_out = reinterpret_cast<Bytef*>(buf.data());
      z.avail_out = static_cast<uInt>(buf.size());
      r = deflate(&z, mode);
      out.append(buf.data(), buf.size() - z.avail_out);
    } while (z.avail_out == 0 || (mode == Z_FINISH && r != Z_STREAM_END));
    if (mode == Z_FINISH) break;
  }
  deflateEnd(&z);
  return out;
}

class StringReader final : public Reader {
 public:
  // Keeps a reference, so the string must outlive the reader. The cap of most bytes per read
  // forces short reads: filling 256 KiB takes at least three.
  explicit StringReader(const std::string& s, size_t most = 100'000) : s_(s), most_(most) {}
  Result<size_t> Read(std::span<std::byte> buf) override {
    const size_t n = std::min({buf.size(), s_.size() - at_, most_});
    std::memcpy(buf.data(), s_.data() + at_, n);
    at_ += n;
    return n;
  }

 private:
  const std::string& s_;
  size_t most_;
  size_t at_ = 0;
};

class StringWriter final : public Writer {
 public:
  Result<size_t> Write(std::span<const std::byte> data) override {
    s.append(reinterpret_cast<const char*>(data.data()), data.size());
    return data.size();
  }
  std::string s;
};

std::string words(size_t size) {
  std::string s;
  for (int i = 0; s.size() < size; ++i) s += fmt::format("line {} of the quick brown fox\n", i);
  s.resize(size);
  return s;
}

std::string noise(size_t size) {
  std::string s(size, '\0');
  uint64_t x = 0x9e3779b97f4a7c15;
  for (char& c : s) {
    // A linear congruential step from a fixed seed: equal sizes give equal bytes. The top byte is
    // used because the low bits of such a generator repeat quickly.
    x = x * 6364136223846793005u + 1442695040888963407u;
    c = static_cast<char>(x >> 56);
  }
  return s;
}

uint32_t crcOf(const std::string& s) {
  return Crc32(0, std::as_bytes(std::span<const char>(s.data(), s.size())));
}

// Small segments, so that a few MiB make dozens of them, and zeros overflow them.
constexpr SegmentLimits kSmall{256 * 1024, 512 * 1024, 4};

struct Outcome {
  Inflated how;
  std::string bytes;
};

// A returned error fails the expectation and is then reported as kFallBack, so that the caller can
// still compare outcomes.
Outcome run(const std::string& stream, const std::string& want, WorkerPool& pool,
            const SegmentLimits& limits = kSmall) {
  StringReader in(stream);
  StringWriter out;
  auto got = InflateSegments(in, {stream.size(), want.size(), crcOf(want)}, out, pool, limits);
  EXPECT_TRUE(got) << got.error().text();
  return {got ? *got : Inflated::kFallBack, out.s};
}

TEST(InflateSegments, FullFlushStreamsMatchTheirInput) {
  struct Case {
    const char* what;
    std::string data;
    int level;
  } cases[] = {
      {"text", words(5 << 20), 6},
      {"random", noise(3 << 20), 6},
      {"zeros", std::string(16 << 20, '\0'), 6},
      {"one segment", words(1000), 6},
  };
  WorkerPool pool(4);
  // The zeros shrink to a stream that fits one segment, yet inflate to 16 MiB against an out_cap
  // of 512 KiB, so they take the streaming path for overflowed segments, in at least 32 buffers.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string stream = deflateWithFlushes(c.data, 128 * 1024, Z_FULL_FLUSH, c.level);
    Outcome o = run(stream, c.data, pool);
    EXPECT_EQ(o.how, Inflated::kDone);
    // Compared inside EXPECT_TRUE so that a mismatch prints two sizes, not megabytes of data.
    EXPECT_TRUE(o.bytes == c.data) << o.bytes.size() << " bytes instead of " << c.data.size();
  }
}

TEST(InflateSegments, StreamsThatCannotBeCutFallBack) {
  const std::string text = words(3 << 20);
  const std::string full = deflateWithFlushes(text, 128 * 1024, Z_FULL_FLUSH);
  std::string damaged = full;
  damaged[damaged.size() / 2] ^= 0x5a;
  // Stored data that holds the marker bytes itself: a cut there is not kept.
  std::string marked;
  while (marked.size() < (3 << 20)) marked += noise(1000) + std::string("\0\0\xff\xff", 4);
  // With in_max at 16 KiB the first segment's target is also 16 KiB, so a full buffer without a
  // marker ends the attempt before anything is written.
  const SegmentLimits tiny{16 * 1024, 512 * 1024, 4};
  struct Case {
    const char* what;
    std::string stream;
    std::string declared;  // what the directory says the entry holds
    SegmentLimits limits = kSmall;
  } cases[] = {
      {"markers inside stored blocks", deflateWithFlushes(marked, 128 * 1024, Z_FULL_FLUSH, 0),
       marked},
      // Back-references across the flushes: a fresh state cannot decode past a cut.
      {"sync flushes", deflateWithFlushes(text, 128 * 1024, Z_SYNC_FLUSH), text},
      {"no flush within in_max bytes", deflateWithFlushes(text, text.size(), Z_FULL_FLUSH), text,
       tiny},
      {"a damaged segment", damaged, text},
      {"one byte less declared", full, text.substr(0, text.size() - 1)},
      {"one byte more declared", full, text + "x"},
      {"another CRC-32", full, std::string(text).replace(7, 1, "?")},
  };
  WorkerPool pool(4);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Outcome o = run(c.stream, c.declared, pool, c.limits);
    EXPECT_EQ(o.how, Inflated::kFallBack);
    // Falling back may leave output behind, but not beyond the declared size: with one byte less
    // declared, the write that would pass the limit is refused whole.
    EXPECT_LE(o.bytes.size(), c.declared.size());
  }
}

TEST(InflateSegments, AFailedWriteIsTheError) {
  class Refusing final : public Writer {
   public:
    Result<size_t> Write(std::span<const std::byte>) override { return Fail("write x: no room"); }
  };
  const std::string text = words(1 << 20);
  const std::string stream = deflateWithFlushes(text, 128 * 1024, Z_FULL_FLUSH);
  StringReader in(stream);
  Refusing out;
  WorkerPool pool(2);
  auto got = InflateSegments(in, {stream.size(), text.size(), crcOf(text)}, out, pool, kSmall);
  // The writer's failure must come back as an error, not as kFallBack, since starting over would
  // not help a writer that refuses.
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "write x: no room");
}

}  // namespace
}  // namespace vesko::archive::extraction
