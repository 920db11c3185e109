/*
 * Builds raw deflate streams, runs WalkDeflate on them and compares its verdict and offsets with
 * hand-counted values and with zlib. Hand-made streams come from a bit writer and block helpers
 * that can also produce malformed input; the rest come from libdeflate and zlib. A stream that
 * should be accepted then goes through ContinueStream with a second stream glued on, and zlib has
 * to inflate the pair. The last test cuts a valid stream at each byte length and expects a
 * refusal.
 */
#include "archive/deflate_walk.h"

#include <gtest/gtest.h>
#include <libdeflate.h>
#include <zlib.h>

#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "test/support/zlib_inflate.h"

namespace vesko::archive {
namespace {

// Writes deflate bits, least significant first; Huffman codes most significant bit first.
class BitWriter {
 public:
  // Sends bit 0 of v first and ignores bits from n upward; n may be at most 32. Header fields can
  // therefore be packed into one call: Bits(3, 3) sends 1, 1, 0, which is BFINAL 1 followed by
  // BTYPE 1.
  void Bits(uint32_t v, unsigned n) {
    for (unsigned i = 0; i < n; ++i) bit((v >> i) & 1);
  }
  // A len of 0 writes nothing, so sending a symbol that has no code leaves the stream unchanged
  // instead of failing.
  void Code(uint32_t code, unsigned len) {
    for (unsigned i = len; i-- > 0;) bit((code >> i) & 1);
  }
  // Moves bits_ to the next multiple of 8, and does nothing when it is already there. The bytes of
  // out_ stay as they are, since the unused high bits of the last byte are already zero.
  void Align() {
    while (bits_ % 8 != 0) bit(0);
  }
  void Bytes(const std::string& s) {
    Align();
    for (char c : s) Bits(static_cast<uint8_t>(c), 8);
  }
  uint64_t bits() const { return bits_; }
  const std::string& out() const { return out_; }

 private:
  // A new zero byte is appended as soon as its first bit is due, so out_ holds (bits_ + 7) / 8
  // bytes at any moment and can be read without a closing flush.
  void bit(uint32_t b) {
    if (bits_ % 8 == 0) out_.push_back('\0');
    if (b != 0) out_.back() = static_cast<char>(out_.back() | (1 << (bits_ % 8)));
    ++bits_;
  }
  std::string out_;
  uint64_t bits_ = 0;
};

// The fixed code gives literals 0-143 eight bits from 0x30 and 144-255 nine bits from 0x190. 'a'
// (97) becomes 0x91 in 8 bits, and 0xf0 (240) becomes 0x1f0 in 9 bits.
void fixedLiteral(BitWriter& w, uint8_t c) {
  if (c < 144) {
    w.Code(0x30 + c, 8);
  } else {
    w.Code(0x190 + c - 144, 9);
  }
}
// Length symbols 256-287 of the fixed code (256 is the end of block).
void fixedLengthSymbol(BitWriter& w, unsigned sym) {
  // Symbols 256-279 are 7-bit codes from 0, the others 8-bit codes from 0xc0, so the end of block
  // is seven zero bits and 285 is 0xc5.
  if (sym < 280) {
    w.Code(sym - 256, 7);
  } else {
    w.Code(0xc0 + sym - 280, 8);
  }
}
// Takes 3 header bits, 8 or 9 bits per literal and 7 bits for the end of block, with no alignment
// after it. An empty block is thus 10 bits long, and the next block starts in the middle of a
// byte.
void fixedBlock(BitWriter& w, bool final, const std::string& literals) {
  w.Bits(final ? 1 : 0, 1);
  w.Bits(1, 2);
  for (char c : literals) fixedLiteral(w, static_cast<uint8_t>(c));
  fixedLengthSymbol(w, 256);
}
// LEN has 16 bits, so data may be at most 65535 bytes. With good_nlen false, LEN is sent twice; a
// value never equals its own complement, so the check fails for any length.
void storedBlock(BitWriter& w, bool final, const std::string& data, bool good_nlen = true) {
  w.Bits(final ? 1 : 0, 1);
  w.Bits(0, 2);
  w.Align();
  const auto len = static_cast<uint32_t>(data.size());
  w.Bits(len, 16);
  w.Bits(good_nlen ? ~len & 0xffff : len, 16);
  w.Bytes(data);
}

// Canonical codes for the lengths, as (code, length).
std::vector<std::pair<uint32_t, unsigned>> canonical(const std::vector<uint8_t>& lens) {
  // Lengths index this array directly and must be at most 15.
  unsigned count[16] = {};
  for (uint8_t l : lens) ++count[l];
  count[0] = 0;
  uint32_t next[16] = {};
  uint32_t code = 0;
  // The first code of each length follows the last one of the length before, shifted left by one.
  // Lengths 1, 2, 2 give next[1] = 0 and next[2] = (0 + 1) << 1 = 2, hence the codes 0, 10 and 11.
  // This is the same numbering as in HuffmanCode::Build.
  for (unsigned l = 1; l < 16; ++l) next[l] = code = (code + count[l - 1]) << 1;
  std::vector<std::pair<uint32_t, unsigned>> codes(lens.size());
  for (size_t s = 0; s < lens.size(); ++s) {
    // Symbols are visited in ascending order, which decides ties between equal lengths. A symbol
    // of length 0 keeps the pair (0, 0).
    if (lens[s] != 0) codes[s] = {next[lens[s]]++, lens[s]};
  }
  return codes;
}

// A dynamic block's header. The code-length code is complete (13 lengths of 4 bits, six of
// 5); `lens_symbols` are the code-length symbols as sent, with their extra bits.
struct DynamicCodes {
  // Both are indexed by symbol; dist starts again at 0 although its lengths are sent in one run
  // with those of litlen.
  std::vector<std::pair<uint32_t, unsigned>> litlen, dist;
};
// Sends the header and at the same time expands lens_symbols the way a decoder would, so that the
// codes returned match what was sent. It does not check the symbols, which lets callers send
// invalid sequences. nlit must be at least 257 and ndist at least 1, because the fields hold the
// differences.
DynamicCodes dynamicHeader(BitWriter& w, bool final, unsigned nlit, unsigned ndist,
                           const std::vector<std::pair<unsigned, uint32_t>>& lens_symbols) {
  static const unsigned kOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                      11, 4,  12, 3, 13, 2, 14, 1, 15};
  std::vector<uint8_t> cl(19, 4);
  // The sum 13/16 + 6/32 is exactly 1, so the code-length code has no gap and any refusal comes
  // from the lengths sent with it.
  for (unsigned s : {14u, 15u, 16u, 17u, 18u, 13u}) cl[s] = 5;
  const auto clc = canonical(cl);
  w.Bits(final ? 1 : 0, 1);
  w.Bits(2, 2);
  w.Bits(nlit - 257, 5);
  w.Bits(ndist - 1, 5);
  w.Bits(19 - 4, 4);
  for (unsigned i : kOrder) w.Bits(cl[i], 3);
  std::vector<uint8_t> lens;
  for (auto [sym, extra] : lens_symbols) {
    w.Code(clc[sym].first, clc[sym].second);
    if (sym < 16) lens.push_back(static_cast<uint8_t>(sym));
    if (sym == 16) {
      w.Bits(extra, 2);
      // With nothing before it, a repeat expands to zeros here, while readDynamicCodes refuses it
      // at i == 0.
      lens.insert(lens.end(), 3 + extra, lens.empty() ? 0 : lens.back());
    }
    if (sym == 17) {
      w.Bits(extra, 3);
      lens.insert(lens.end(), 3 + extra, 0);
    }
    if (sym == 18) {
      w.Bits(extra, 7);
      lens.insert(lens.end(), 11 + extra, 0);
    }
  }
  // Sequences that run past the end are cut and short ones are filled with zeros, so the split
  // below stays within lens even for a deliberately wrong header.
  lens.resize(nlit + ndist);
  return {canonical({lens.begin(), lens.begin() + nlit}),
          canonical({lens.begin() + nlit, lens.end()})};
}

// Code-length symbols giving each listed symbol its length and every other one 0.
std::vector<std::pair<unsigned, uint32_t>> lengthsOf(
    unsigned n, std::vector<std::pair<unsigned, unsigned>> set) {
  // Each length goes out as its own symbol, without the run symbols 16-18, so lengths in set must
  // stay below 16. If a symbol is listed twice, the last entry counts.
  std::vector<std::pair<unsigned, uint32_t>> out;
  for (unsigned s = 0; s < n; ++s) {
    unsigned len = 0;
    for (auto [sym, l] : set) {
      if (sym == s) len = l;
    }
    out.push_back({len, 0});
  }
  return out;
}
std::vector<std::pair<unsigned, uint32_t>> concat(
    std::vector<std::pair<unsigned, uint32_t>> a,
    const std::vector<std::pair<unsigned, uint32_t>>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
void put(BitWriter& w, const std::pair<uint32_t, unsigned>& code) {
  w.Code(code.first, code.second);
}

// Inflates a raw deflate stream with zlib; nothing unless it is exactly one complete stream.
std::optional<std::string> zlibInflate(const std::string& in) { return testkit::ZlibInflate(in); }

// The layout holds only offsets and a size, so s may be a temporary.
std::optional<DeflateLayout> walk(const std::string& s) {
  return WalkDeflate({reinterpret_cast<const std::byte*>(s.data()), s.size()});
}

// Makes the stream continue and puts a second stream after it; zlib must inflate the pair
// to both contents, and the first part must end in an empty stored block.
void expectJoins(const std::string& stream, const DeflateLayout& layout,
                 const std::string& content) {
  // The spare bytes are filled with 0x55 rather than zero, so a header byte that ContinueStream
  // forgot to clear would corrupt the joined stream and show up.
  std::string buf = stream + std::string(kContinueExtra, '\x55');
  const size_t n = ContinueStream(reinterpret_cast<std::byte*>(buf.data()), stream.size(), layout);
  buf.resize(n);
  // The 3 header bits are rounded up to a byte and 4 length bytes follow. An end at bit 10 gives
  // 20 / 8 + 4 = 6 bytes; an end at bit 80 needs a fresh header byte and gives 90 / 8 + 4 = 15,
  // using all of kContinueExtra.
  EXPECT_EQ(n, (layout.end_bit + 3 + 7) / 8 + 4);
  // The explicit length 4 is required, since the literal starts with a NUL and would otherwise
  // yield an empty string.
  EXPECT_EQ(buf.substr(n - 4), std::string("\x00\x00\xff\xff", 4));
  BitWriter next;
  fixedBlock(next, true, "next");
  const auto joined = zlibInflate(buf + next.out());
  // A failed assertion here returns from this helper only; the calling test goes on.
  ASSERT_TRUE(joined.has_value());
  EXPECT_TRUE(*joined == content + "next");
}

// For a refused stream only valid is compared. An end_bit of 0 in an accepted case means that the
// writer's own bit count is expected, which is unambiguous because no accepted stream ends at bit
// 0.
struct Case {
  const char* name;
  std::function<void(BitWriter&)> build;
  bool valid;
  uint64_t final_block_bit = 0;
  uint64_t end_bit = 0;
  uint64_t inflated = 0;
};

TEST(WalkDeflate, HandMadeStreams) {
  std::vector<Case> cases = {
      {"stored final only", [](BitWriter& w) { storedBlock(w, true, "hello"); }, true, 0, 80, 5},
      {"empty stored final", [](BitWriter& w) { storedBlock(w, true, ""); }, true, 0, 40, 0},
      {"fixed empty", [](BitWriter& w) { fixedBlock(w, true, ""); }, true, 0, 10, 0},
      {"stored then fixed",
       [](BitWriter& w) {
         storedBlock(w, false, "ab");
         fixedBlock(w, true, "c");
       },
       true, 56, 74, 3},
      {"fixed then stored final",
       [](BitWriter& w) {
         fixedBlock(w, false, "x");
         storedBlock(w, true, "yz");
       },
       true, 18, 72, 3},
      {"fixed with matches",
       [](BitWriter& w) {
         w.Bits(1, 1);
         w.Bits(1, 2);
         fixedLiteral(w, 'a');
         fixedLiteral(w, 'b');
         fixedLengthSymbol(w, 265);  // length 11 + 1 extra bit
         w.Bits(1, 1);
         w.Code(1, 5);               // distance 2
         // Symbol 285 has no extra bits, so its distance code follows at once.
         fixedLengthSymbol(w, 285);  // length 258
         w.Code(0, 5);               // distance 1
         fixedLengthSymbol(w, 256);
       },
       true, 0, 3 + 16 + 7 + 1 + 5 + 8 + 5 + 7, 2 + 12 + 258},
      {"dynamic with a single distance code",
       [](BitWriter& w) {
         // 'A' 1 bit, end of block and length 3 two bits each; one distance code of 1 bit.
         const auto c = dynamicHeader(
             w, true, 258, 1, concat(lengthsOf(258, {{'A', 1}, {256, 2}, {257, 2}}), {{1, 0}}));
         put(w, c.litlen['A']);
         put(w, c.litlen[257]);
         put(w, c.dist[0]);
         put(w, c.litlen['A']);
         put(w, c.litlen[256]);
       },
       true, 0, 0, 5},
      {"dynamic with 15-bit codes and repeats",
       [](BitWriter& w) {
         // Symbols 0-14 take lengths 1-15 and the end of block 15 too, so the code is
         // complete; 18 sends the zeros between them.
         std::vector<std::pair<unsigned, uint32_t>> l;
         for (unsigned s = 0; s < 14; ++s) l.push_back({s + 1, 0});
         l.push_back({15, 0});    // symbol 14
         l.push_back({18, 127});  // 15-152: 138 zeros
         l.push_back({18, 92});   // 153-255: 103 zeros
         l.push_back({15, 0});    // 256
         l.push_back({0, 0});     // the one distance code has no length
         const auto c = dynamicHeader(w, true, 257, 1, l);
         // Symbols 14 and 11 have 15 and 12 bits, more than the 11 the literal table covers, and
         // go through DecodeSlow; symbol 0 has one bit and is found in the table.
         put(w, c.litlen[14]);
         put(w, c.litlen[11]);
         put(w, c.litlen[0]);
         put(w, c.litlen[256]);
       },
       true, 0, 0, 3},
      {"block type 3",
       [](BitWriter& w) {
         w.Bits(7, 3);
         w.Bits(0, 13);
       },
       false},
      {"stored length check wrong", [](BitWriter& w) { storedBlock(w, true, "abc", false); },
       false},
      {"stored data cut short",
       [](BitWriter& w) {
         w.Bits(1, 3);
         w.Align();
         w.Bits(10, 16);
         w.Bits(~10u & 0xffff, 16);
         w.Bytes("abc");
       },
       false},
      {"byte after the final block",
       [](BitWriter& w) {
         fixedBlock(w, true, "a");
         w.Bytes("!");
       },
       false},
      {"no final block", [](BitWriter& w) { fixedBlock(w, false, "a"); }, false},
      {"cut inside a fixed block",
       [](BitWriter& w) {
         w.Bits(1, 1);
         w.Bits(1, 2);
         // The literals end at bit 51, leaving 5 zero bits of padding in the seventh byte. They
         // look like the start of the 7-bit end of block, and Decode refuses them because the code
         // is longer than the bits left.
         for (char c : std::string("abcdef")) fixedLiteral(w, static_cast<uint8_t>(c));
       },
       false},
      {"distance before the start",
       [](BitWriter& w) {
         w.Bits(3, 3);  // final, fixed
         fixedLiteral(w, 'a');
         fixedLengthSymbol(w, 257);
         w.Code(1, 5);  // distance 2, one byte so far
         fixedLengthSymbol(w, 256);
       },
       false},
      {"length symbol 286",
       [](BitWriter& w) {
         w.Bits(3, 3);  // final, fixed
         fixedLiteral(w, 'a');
         fixedLengthSymbol(w, 286);
         w.Code(0, 5);
         fixedLengthSymbol(w, 256);
       },
       false},
      {"distance symbol 30",
       [](BitWriter& w) {
         w.Bits(3, 3);  // final, fixed
         fixedLiteral(w, 'a');
         fixedLengthSymbol(w, 257);
         w.Code(30, 5);
         fixedLengthSymbol(w, 256);
       },
       false},
      {"dynamic oversubscribed",
       [](BitWriter& w) {
         std::vector<std::pair<unsigned, unsigned>> all;
         // 257 codes of 8 bits are one more than the 256 that exist, so Build's left falls to -1.
         for (unsigned s = 0; s < 257; ++s) all.push_back({s, 8});
         dynamicHeader(w, true, 257, 1, concat(lengthsOf(257, all), {{1, 0}}));
         w.Bits(0, 16);
       },
       false},
      {"dynamic incomplete",
       [](BitWriter& w) {
         // Two 2-bit codes fill only half of the code space. The exception for incomplete codes
         // covers just a single 1-bit code.
         dynamicHeader(w, true, 257, 1, concat(lengthsOf(257, {{'A', 2}, {256, 2}}), {{1, 0}}));
         w.Bits(0, 16);
       },
       false},
      {"dynamic without an end-of-block code",
       [](BitWriter& w) {
         dynamicHeader(w, true, 257, 1, concat(lengthsOf(257, {{'A', 1}, {'B', 1}}), {{1, 0}}));
         w.Bits(0, 16);
       },
       false},
      {"dynamic repeat with nothing to repeat",
       [](BitWriter& w) {
         dynamicHeader(w, true, 257, 1, concat({{16, 0}}, lengthsOf(255, {{'A', 1}})));
         w.Bits(0, 16);
       },
       false},
      {"dynamic repeat past the last length",
       [](BitWriter& w) {
         // 250 lengths plus a run of 11 + 20 zeros make 281, beyond the 258 announced.
         dynamicHeader(w, true, 257, 1, concat(lengthsOf(250, {{'A', 1}}), {{18, 20}}));
         w.Bits(0, 16);
       },
       false},
      {"dynamic with 287 literal/length codes",
       [](BitWriter& w) {
         w.Bits(1, 1);
         w.Bits(2, 2);
         w.Bits(30, 5);
         w.Bits(0, 5 + 4);
         w.Bits(0, 16);
       },
       false},
  };
  // The final block's header at each bit position: non-final blocks of k 9-bit literals
  // take 10 + 9k bits.
  for (unsigned k = 0; k < 8; ++k) {
    // Since 9k mod 8 equals k, the eight values of k put the final header at bits 2 to 7, 0 and 1
    // of a byte. The lambda copies k because it runs only after this loop has ended.
    cases.push_back({"final bit after 9-bit literals",
                     [k](BitWriter& w) {
                       fixedBlock(w, false, std::string(k, '\xf0'));
                       fixedBlock(w, true, "z");
                     },
                     true, 10 + 9 * k, 10 + 9 * k + 18, k + 1});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BitWriter w;
    c.build(w);
    const std::string stream = w.out();
    const auto layout = walk(stream);
    const auto inflated = zlibInflate(stream);
    // Whatever the walker accepts zlib inflates, and the other way round.
    EXPECT_EQ(inflated.has_value(), c.valid);
    // Must stop the test on a mismatch, as layout is dereferenced below.
    ASSERT_EQ(layout.has_value(), c.valid);
    if (!c.valid) continue;
    EXPECT_EQ(layout->final_block_bit, c.final_block_bit);
    EXPECT_EQ(layout->end_bit, c.end_bit != 0 ? c.end_bit : w.bits());
    EXPECT_EQ(layout->inflated_size, c.inflated);
    ASSERT_TRUE(inflated.has_value());
    EXPECT_EQ(inflated->size(), c.inflated);
    expectJoins(stream, *layout, *inflated);
  }
}

// mt19937's sequence is fixed by the standard, so a seed gives the same bytes everywhere. Text
// draws from 11 characters and compresses well; the other mode gives random bytes that hardly
// compress.
std::string sample(size_t n, bool text, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) {
    s[i] = text ? "abcdefgh  \n"[rng() % 11] : static_cast<char>(rng());
  }
  return s;
}

// Real encoders' output, every block type and end position they make.
TEST(WalkDeflate, EncodersOutput) {
  const std::string mixed = sample(70000, true, 1) + sample(70000, false, 2) +
                            std::string(9000, 'q');
  {
    const std::string* input = &mixed;
    for (int level = 0; level <= 12; ++level) {
      SCOPED_TRACE(::testing::Message() << "libdeflate level " << level);
      libdeflate_compressor* c = libdeflate_alloc_compressor(level);
      ASSERT_NE(c, nullptr);
      for (size_t size : {size_t{1}, size_t{56}, size_t{300}, input->size()}) {
        std::string out(libdeflate_deflate_compress_bound(c, size), '\0');
        // The compressor runs on the full buffer before resize trims it to the size returned.
        out.resize(libdeflate_deflate_compress(c, input->data(), size, out.data(), out.size()));
        const auto layout = walk(out);
        ASSERT_TRUE(layout.has_value()) << "size " << size;
        EXPECT_EQ(layout->inflated_size, size);
        expectJoins(out, *layout, input->substr(0, size));
      }
      libdeflate_free_compressor(c);
    }
    for (int strategy : {Z_DEFAULT_STRATEGY, Z_FIXED, Z_HUFFMAN_ONLY, Z_RLE}) {
      for (int flush : {Z_NO_FLUSH, Z_BLOCK, Z_PARTIAL_FLUSH, Z_FULL_FLUSH}) {
        SCOPED_TRACE(::testing::Message() << "zlib strategy " << strategy << " flush " << flush);
        z_stream zs{};
        // Negative window bits select raw deflate, without the zlib header and checksum that
        // WalkDeflate would misread as blocks.
        ASSERT_EQ(deflateInit2(&zs, 6, Z_DEFLATED, -15, 8, strategy), Z_OK);
        // The extra 4096 bytes leave room for what the 20 flushes add to the bound.
        std::string out(deflateBound(&zs, input->size()) + 4096, '\0');
        zs.next_out = reinterpret_cast<Bytef*>(out.data());
        zs.avail_out = static_cast<uInt>(out.size());
        // Flushes every 7777 bytes leave blocks ending at many bit positions.
        for (size_t off = 0; off < input->size(); off += 7777) {
          zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input->data() + off));
          zs.avail_in = static_cast<uInt>(std::min<size_t>(7777, input->size() - off));
          // Each call has to consume its whole piece, since the next turn overwrites next_in.
          ASSERT_EQ(deflate(&zs, flush), Z_OK);
        }
        ASSERT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
        out.resize(zs.total_out);
        deflateEnd(&zs);
        const auto layout = walk(out);
        ASSERT_TRUE(layout.has_value());
        EXPECT_EQ(layout->inflated_size, input->size());
        expectJoins(out, *layout, *input);
      }
    }
  }
}

// Every cut of a valid stream short of its end is refused.
TEST(WalkDeflate, TruncatedStreamsAreRefused) {
  const std::string input = sample(5000, true, 3);
  // A null compressor asks for a bound that holds for any level, so the buffer can be sized before
  // one is allocated.
  std::string out(libdeflate_deflate_compress_bound(nullptr, input.size()), '\0');
  libdeflate_compressor* c = libdeflate_alloc_compressor(5);
  out.resize(libdeflate_deflate_compress(c, input.data(), input.size(), out.data(), out.size()));
  libdeflate_free_compressor(c);
  // Shows that the uncut stream is accepted, so the refusals below are due to the cuts alone.
  ASSERT_TRUE(walk(out).has_value());
  for (size_t n = 0; n < out.size(); ++n) {
    SCOPED_TRACE(n);
    EXPECT_FALSE(walk(out.substr(0, n)).has_value());
  }
}

}  // namespace
}  // namespace vesko::archive
