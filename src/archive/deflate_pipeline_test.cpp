#include "archive/deflate_pipeline.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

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
  z_stream zs{};
  EXPECT_EQ(inflateInit2(&zs, -15), Z_OK);
  std::string out;
  std::vector<char> buf(1 << 16);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  int ret;
  do {
    zs.next_out = reinterpret_cast<Bytef*>(buf.data());
    zs.avail_out = static_cast<uInt>(buf.size());
    ret = inflate(&zs, Z_NO_FLUSH);
    out.append(buf.data(), buf.size() - zs.avail_out);
  } while (ret == Z_OK);
  EXPECT_EQ(ret, Z_STREAM_END);
  EXPECT_EQ(zs.avail_in, 0u) << "bytes after the end of the deflate stream";
  inflateEnd(&zs);
  return out;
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

TEST(DeflatePipeline, ConcatenatedBlocksInflateToTheInput) {
  const size_t sizes[] = {0, 1, kBlock - 1, kBlock, kBlock + 1, 2 * kBlock, 5 * 1024 * 1024 + 77};
  for (unsigned workers : {1u, 2u, 3u}) {
    for (bool random : {true, false}) {
      for (size_t size : sizes) {
        SCOPED_TRACE(::testing::Message()
                     << "workers " << workers << " random " << random << " size " << size);
        const std::string input = random ? randomData(size, 7) : textData(size, 7);
        RecordingSink sink;
        {
          DeflatePipeline p(sink, 5, workers);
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
        if (!random && size > 4 * kBlock) {
          // Priming with the previous window keeps the ratio close to one stream's.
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
