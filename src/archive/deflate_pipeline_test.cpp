#include "archive/deflate_pipeline.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "test/support/zlib_inflate.h"

namespace vesko::archive {
namespace {

struct Collected {
  uint64_t tag;
  std::string compressed;
  StreamTotals totals;
  bool ended = false;
};

// Records every stream in delivery order.
class RecordingSink final : public DeflateSink {
 public:
  Status BeginStream(uint64_t tag) override {
    streams.push_back({tag, "", {}, false});
    return {};
  }
  Status StreamData(std::span<const std::byte> data) override {
    streams.back().compressed.append(AsText(data));
    return {};
  }
  Status EndStream(uint64_t tag, const StreamTotals& t) override {
    EXPECT_EQ(tag, streams.back().tag);
    streams.back().totals = t;
    streams.back().ended = true;
    return {};
  }
  std::vector<Collected> streams;
};

// Inflates a raw deflate stream; fails the test if it is not exactly one complete stream.
std::string inflateRaw(const std::string& in) {
  std::optional<std::string> out = testkit::ZlibInflate(in);
  EXPECT_TRUE(out) << "not exactly one complete raw deflate stream";
  return out.value_or("");
}

std::string randomData(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

// Text-like: words from a small vocabulary, so matches reach across block boundaries.
std::string textData(size_t n, uint32_t seed) {
  static const char* const kWords[] = {"archive ", "vesko ",   "deflate ", "block ",      "the ",
                                       "of ",      "stream\n", "window ",  "dictionary ", "zip "};
  std::mt19937 rng(seed);
  std::string s;
  s.reserve(n + 16);
  while (s.size() < n) s += kWords[rng() % 10];
  s.resize(n);
  return s;
}

uint32_t crcOf(const std::string& s) {
  return static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

constexpr size_t kBlock = DeflatePipeline::kDefaultBlockSize;

// Inflates part of a raw deflate stream on its own, with no window before it; nothing when
// zlib finds it malformed.
std::optional<std::string> inflateAlone(std::string_view in) {
  return testkit::ZlibInflate(in, testkit::InflateUntil::kInputEnd);
}

// Each block's output ends with an empty stored block and inflates on its own, without
// the blocks before it, to that block's input: what a reader that inflates the blocks in
// parallel relies on.
void expectIndependentBlocks(const std::string& compressed, const std::string& input,
                             size_t block_size) {
  const std::string_view marker("\x00\x00\xff\xff", 4);
  size_t pos = 0;
  size_t start = 0;
  for (; start + block_size < input.size(); start += block_size) {
    SCOPED_TRACE(::testing::Message() << "block at " << start);
    const std::string_view want = std::string_view(input).substr(start, block_size);
    // The block's end is the first marker after which its part inflates to its input (the
    // marker's bytes may also occur inside the compressed data).
    size_t end = std::string::npos;
    for (size_t m = compressed.find(marker, pos); m != std::string::npos;
         m = compressed.find(marker, m + 1)) {
      const auto got = inflateAlone(std::string_view(compressed).substr(pos, m + 4 - pos));
      if (got && *got == want) {
        end = m + 4;
        break;
      }
    }
    ASSERT_NE(end, std::string::npos) << "no independent block";
    pos = end;
  }
  EXPECT_TRUE(inflateRaw(compressed.substr(pos)) == input.substr(start)) << "the last block";
}

TEST(DeflatePipeline, ConcatenatedBlocksInflateToTheInput) {
  enum class Kind { kRandom, kText, kZeros };
  struct Setup {
    size_t block_size;
    unsigned workers;
  };
  const Setup setups[] = {{kBlock, 1},    {kBlock, 2}, {kBlock, 3},
                          {64 * 1024, 2}, {4096, 2},   {1000, 3}};
  for (const Setup& setup : setups) {
    const size_t bs = setup.block_size;
    const size_t large = bs == kBlock ? 5 * 1024 * 1024 + 77 : 5 * bs + 77;
    const size_t sizes[] = {0, 1, bs - 1, bs, bs + 1, 2 * bs, large};
    for (Kind kind : {Kind::kRandom, Kind::kText, Kind::kZeros}) {
      for (size_t size : sizes) {
        SCOPED_TRACE(::testing::Message()
                     << "block size " << bs << " workers " << setup.workers << " kind "
                     << static_cast<int>(kind) << " size " << size);
        const std::string input = kind == Kind::kRandom ? randomData(size, 7)
                                  : kind == Kind::kText ? textData(size, 7)
                                                        : std::string(size, '\0');
        RecordingSink sink;
        {
          DeflatePipeline p(sink, 5, setup.workers, bs);
          ASSERT_TRUE(p.Begin(42));
          // Uneven writes, so block boundaries fall inside writes.
          for (size_t off = 0; off < input.size();) {
            const size_t n = std::min<size_t>(input.size() - off, 1000 + off % 70000);
            ASSERT_TRUE(p.Write(AsBytes(std::string_view(input).substr(off, n))));
            off += n;
          }
          ASSERT_TRUE(p.End());
          ASSERT_TRUE(p.Finish());
        }
        ASSERT_EQ(sink.streams.size(), 1u);
        const Collected& s = sink.streams[0];
        EXPECT_EQ(s.tag, 42u);
        EXPECT_TRUE(s.ended);
        EXPECT_EQ(s.totals.uncompressed, input.size());
        EXPECT_EQ(s.totals.compressed, s.compressed.size());
        EXPECT_EQ(s.totals.crc32, crcOf(input));
        EXPECT_TRUE(inflateRaw(s.compressed) == input);
        if (size > 0) expectIndependentBlocks(s.compressed, input, bs);
        if (kind == Kind::kText && bs == kBlock && size > 4 * kBlock) {
          // Blocks compressed on their own still compress text about as well as one stream.
          EXPECT_LT(s.compressed.size(), input.size() / 3);
        }
      }
    }
  }
}

TEST(DeflatePipeline, EmptyStreamIsTheEncodingOfNoInput) {
  RecordingSink sink;
  DeflatePipeline p(sink, 5, 2);
  ASSERT_TRUE(p.Begin(0));
  ASSERT_TRUE(p.End());
  ASSERT_TRUE(p.Finish());
  ASSERT_EQ(sink.streams.size(), 1u);
  EXPECT_EQ(sink.streams[0].compressed, std::string("\x03\x00", 2));
  EXPECT_EQ(sink.streams[0].totals.crc32, 0u);
}

TEST(DeflatePipeline, ManyStreamsArriveInOrder) {
  RecordingSink sink;
  std::vector<std::string> inputs;
  for (uint32_t i = 0; i < 300; ++i) inputs.push_back(textData((i * 7919) % (3 * kBlock), i));
  {
    DeflatePipeline p(sink, 5, 2);
    for (size_t i = 0; i < inputs.size(); ++i) {
      ASSERT_TRUE(p.Begin(i));
      ASSERT_TRUE(p.Write(AsBytes(inputs[i])));
      ASSERT_TRUE(p.End());
    }
    ASSERT_TRUE(p.Finish());
  }
  ASSERT_EQ(sink.streams.size(), inputs.size());
  for (size_t i = 0; i < inputs.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(sink.streams[i].tag, i);
    EXPECT_EQ(sink.streams[i].totals.crc32, crcOf(inputs[i]));
    EXPECT_TRUE(inflateRaw(sink.streams[i].compressed) == inputs[i]);
  }
}

// Small streams share blocks; a stream's output must still be exactly what it would be
// with the pipeline to itself, whatever precedes it and whatever size it was expected to
// have (a file may change between the scan and the read).
TEST(DeflatePipeline, SharedBlocksGiveEachStreamItsOwnOutput) {
  enum class Hint { kNone, kExact, kSmaller, kLarger };
  struct Input {
    size_t size;
    Hint hint;
  };
  const std::vector<Input> inputs = [] {
    std::vector<Input> v = {
        {1000, Hint::kExact},
        {30000, Hint::kExact},
        {kBlock - 31000, Hint::kExact},  // fills a block exactly
        {5000, Hint::kNone},
        {kBlock, Hint::kNone},  // starts behind another, moves to a block of its own
        {0, Hint::kExact},
        {3 * kBlock + 5, Hint::kSmaller},
        {7, Hint::kLarger},
        {60000, Hint::kSmaller},
        {90000, Hint::kNone},
        {kBlock + 1, Hint::kExact},
        {200, Hint::kNone},
    };
    // More empty streams than one block takes, then one with input.
    for (size_t i = 0; i < DeflatePipeline::kMaxStreamsPerBlock + 3; ++i)
      v.push_back({0, Hint::kNone});
    v.push_back({40000, Hint::kExact});
    v.push_back({kBlock - 1, Hint::kSmaller});
    return v;
  }();
  auto expected = [](const Input& in) -> uint64_t {
    switch (in.hint) {
      case Hint::kNone: return 0;
      case Hint::kExact: return in.size;
      case Hint::kSmaller: return in.size / 2;
      case Hint::kLarger: return in.size + 2 * kBlock;
    }
    return 0;
  };
  std::vector<std::string> data;
  for (size_t i = 0; i < inputs.size(); ++i)
    data.push_back(textData(inputs[i].size, static_cast<uint32_t>(i)));

  for (unsigned workers : {1u, 2u}) {
    SCOPED_TRACE(::testing::Message() << "workers " << workers);
    RecordingSink shared;
    {
      DeflatePipeline p(shared, 5, workers);
      for (size_t i = 0; i < inputs.size(); ++i) {
        ASSERT_TRUE(p.Begin(i, expected(inputs[i])));
        // Writes of 3000 bytes, so block ends fall inside writes.
        for (size_t off = 0; off < data[i].size(); off += 3000) {
          ASSERT_TRUE(p.Write(AsBytes(std::string_view(data[i]).substr(off, 3000))));
        }
        ASSERT_TRUE(p.End());
      }
      ASSERT_TRUE(p.Finish());
    }
    ASSERT_EQ(shared.streams.size(), inputs.size());
    for (size_t i = 0; i < inputs.size(); ++i) {
      SCOPED_TRACE(::testing::Message() << "stream " << i << " size " << inputs[i].size);
      RecordingSink alone;
      {
        DeflatePipeline p(alone, 5, workers);
        ASSERT_TRUE(p.Begin(7));
        ASSERT_TRUE(p.Write(AsBytes(data[i])));
        ASSERT_TRUE(p.Finish());
      }
      const Collected& s = shared.streams[i];
      EXPECT_EQ(s.tag, i);
      EXPECT_TRUE(s.ended);
      EXPECT_TRUE(s.compressed == alone.streams[0].compressed);
      EXPECT_EQ(s.totals.crc32, crcOf(data[i]));
      EXPECT_EQ(s.totals.uncompressed, data[i].size());
      EXPECT_EQ(s.totals.compressed, s.compressed.size());
      EXPECT_TRUE(inflateRaw(s.compressed) == data[i]);
    }
  }
}

class FailingSink final : public DeflateSink {
 public:
  Status BeginStream(uint64_t) override { return {}; }
  Status StreamData(std::span<const std::byte>) override {
    return Fail("write out.zip: no space left on device");
  }
  Status EndStream(uint64_t, const StreamTotals&) override { return {}; }
};

TEST(DeflatePipeline, SinkErrorStopsEveryLaterCall) {
  FailingSink sink;
  DeflatePipeline p(sink, 5, 2);
  ASSERT_TRUE(p.Begin(0));
  const std::string input = randomData(4 * kBlock, 1);
  Status st = p.Write(AsBytes(input));
  if (st) st = p.End();
  if (st) st = p.Finish();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "write out.zip: no space left on device");
  Status again = p.Begin(1);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text(), "write out.zip: no space left on device");
}

}  // namespace
}  // namespace vesko::archive
