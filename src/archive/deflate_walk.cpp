#include "archive/deflate_walk.h"

#include <array>
#include <bit>
#include <cstring>

namespace vesko::archive {
namespace {

constexpr unsigned kMaxCodeLen = 15;
constexpr size_t kLitLenSymbols = 288;  // 286 and 287 have codes but never occur
constexpr size_t kDistSymbols = 32;     // 30 and 31 likewise
constexpr size_t kCodeLenSymbols = 19;

constexpr std::array<uint16_t, 29> kLengthBase = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                                  15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                                  67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                  2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<uint32_t, 30> kDistBase = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<uint8_t, 30> kDistExtra = {0, 0, 0,  0,  1,  1,  2,  2,  3,  3,
                                                4, 4, 5,  5,  6,  6,  7,  7,  8,  8,
                                                9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The order in which a dynamic block lists the code-length code's lengths.
constexpr std::array<uint8_t, kCodeLenSymbols> kCodeLenOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                                11, 4,  12, 3, 13, 2, 14, 1, 15};

// Least-significant-bit-first reader over the data. The buffer holds `count` valid bits;
// any bits above them are the following input bytes or zero, never garbage.
class BitReader {
 public:
  explicit BitReader(std::span<const std::byte> data)
      : begin_(reinterpret_cast<const uint8_t*>(data.data())), p_(begin_),
        end_(begin_ + data.size()) {}

  // At least 56 bits when 8 input bytes remain, else all that remain.
  void Refill() {
    if (end_ - p_ >= 8) {
      uint64_t word;
      std::memcpy(&word, p_, 8);
      if constexpr (std::endian::native == std::endian::big) word = std::byteswap(word);
      buf_ |= word << count_;
      p_ += (63 - count_) >> 3;
      count_ |= 56;
    } else {
      while (count_ <= 56 && p_ < end_) {
        buf_ |= static_cast<uint64_t>(*p_++) << count_;
        count_ += 8;
      }
    }
  }
  bool Need(unsigned n) {
    if (count_ < n) Refill();
    return count_ >= n;
  }
  uint64_t Peek() const { return buf_; }
  unsigned Count() const { return count_; }
  void Drop(unsigned n) {
    buf_ >>= n;
    count_ -= n;
  }
  // n <= Count().
  uint32_t Take(unsigned n) {
    const uint32_t v = static_cast<uint32_t>(buf_ & ((uint64_t{1} << n) - 1));
    Drop(n);
    return v;
  }
  uint64_t BitPosition() const { return static_cast<uint64_t>(p_ - begin_) * 8 - count_; }
  size_t Size() const { return static_cast<size_t>(end_ - begin_); }
  const uint8_t* Begin() const { return begin_; }
  // Continues at byte offset pos (<= Size()), dropping what is buffered.
  void SeekByte(size_t pos) {
    p_ = begin_ + pos;
    buf_ = 0;
    count_ = 0;
  }

 private:
  const uint8_t* begin_;
  const uint8_t* p_;
  const uint8_t* end_;
  uint64_t buf_ = 0;
  unsigned count_ = 0;
};

// A canonical Huffman code: codes up to TableBits long are found with one table look-up,
// longer ones (rare by construction) bit by bit from the counts.
template <unsigned TableBits, size_t Symbols>
struct HuffmanCode {
  // Entry: code length in the low 4 bits (0: not in the table), symbol above.
  std::array<uint16_t, size_t{1} << TableBits> table;
  std::array<uint16_t, kMaxCodeLen + 1> count;
  std::array<uint16_t, Symbols> symbol;  // in code order

  // False when the lengths do not form a usable code: oversubscribed, or incomplete but
  // for a single code of length 1 where allow_single (zlib's rules, so whatever passes
  // here zlib inflates too).
  bool Build(const uint8_t* lengths, size_t n, bool allow_single = true) {
    count.fill(0);
    for (size_t s = 0; s < n; ++s) ++count[lengths[s]];
    count[0] = 0;
    int left = 1;
    unsigned max_len = 0;
    for (unsigned len = 1; len <= kMaxCodeLen; ++len) {
      left = (left << 1) - count[len];
      if (left < 0) return false;
      if (count[len] != 0) max_len = len;
    }
    if (left > 0 && (max_len > 1 || (max_len == 1 && !allow_single))) return false;
    std::array<uint16_t, kMaxCodeLen + 2> offset{};
    for (unsigned len = 1; len <= kMaxCodeLen; ++len) offset[len + 1] = offset[len] + count[len];
    std::array<uint32_t, kMaxCodeLen + 1> next{};
    uint32_t code = 0;
    for (unsigned len = 1; len <= kMaxCodeLen; ++len) {
      code = (code + count[len - 1]) << 1;
      next[len] = code;
    }
    table.fill(0);
    for (size_t s = 0; s < n; ++s) {
      const unsigned len = lengths[s];
      if (len == 0) continue;
      symbol[offset[len]++] = static_cast<uint16_t>(s);
      const uint32_t c = next[len]++;
      if (len > TableBits) continue;
      // The stream sends a code's most significant bit first.
      uint32_t rev = 0;
      for (unsigned i = 0; i < len; ++i) rev |= ((c >> i) & 1) << (len - 1 - i);
      const auto entry = static_cast<uint16_t>(len | (s << 4));
      for (uint32_t i = rev; i < table.size(); i += uint32_t{1} << len) table[i] = entry;
    }
    return true;
  }

  // The next symbol, or -1 for a code that is not in the table or not in the input.
  int Decode(BitReader& in) const {
    const uint16_t e = table[in.Peek() & (table.size() - 1)];
    const unsigned len = e & 15;
    if (len != 0) [[likely]] {
      if (len > in.Count()) return -1;
      in.Drop(len);
      return e >> 4;
    }
    return DecodeSlow(in);
  }

  int DecodeSlow(BitReader& in) const {
    const uint64_t bits = in.Peek();
    int code = 0;
    int first = 0;
    int index = 0;
    for (unsigned len = 1; len <= kMaxCodeLen && len <= in.Count(); ++len) {
      code |= static_cast<int>((bits >> (len - 1)) & 1);
      const int n = count[len];
      if (code - n < first) {
        in.Drop(len);
        return symbol[static_cast<size_t>(index + code - first)];
      }
      index += n;
      first = (first + n) << 1;
      code <<= 1;
    }
    return -1;
  }
};

using LitLenCode = HuffmanCode<11, kLitLenSymbols>;
using DistCode = HuffmanCode<9, kDistSymbols>;
using CodeLenCode = HuffmanCode<7, kCodeLenSymbols>;

struct FixedCodes {
  LitLenCode litlen;
  DistCode dist;
  FixedCodes() {
    std::array<uint8_t, kLitLenSymbols> l{};
    for (size_t s = 0; s < kLitLenSymbols; ++s) l[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
    litlen.Build(l.data(), l.size());
    std::array<uint8_t, kDistSymbols> d;
    d.fill(5);
    dist.Build(d.data(), d.size());
  }
};

const FixedCodes& fixedCodes() {
  static const FixedCodes kCodes;
  return kCodes;
}

// Reads a dynamic block's code tables.
bool readDynamicCodes(BitReader& in, LitLenCode& litlen, DistCode& dist) {
  if (!in.Need(14)) return false;
  const unsigned nlit = in.Take(5) + 257;
  const unsigned ndist = in.Take(5) + 1;
  const unsigned ncode = in.Take(4) + 4;
  if (nlit > 286 || ndist > 30) return false;
  std::array<uint8_t, kCodeLenSymbols> code_lens{};
  for (unsigned i = 0; i < ncode; ++i) {
    if (!in.Need(3)) return false;
    code_lens[kCodeLenOrder[i]] = static_cast<uint8_t>(in.Take(3));
  }
  CodeLenCode clc;
  if (!clc.Build(code_lens.data(), code_lens.size(), /*allow_single=*/false)) return false;

  std::array<uint8_t, 286 + 30> lens{};
  for (unsigned i = 0; i < nlit + ndist;) {
    in.Refill();
    const int sym = clc.Decode(in);
    if (sym < 0) return false;
    if (sym < 16) {
      lens[i++] = static_cast<uint8_t>(sym);
      continue;
    }
    uint8_t value = 0;
    unsigned repeat;
    if (sym == 16) {
      if (i == 0 || !in.Need(2)) return false;
      value = lens[i - 1];
      repeat = 3 + in.Take(2);
    } else if (sym == 17) {
      if (!in.Need(3)) return false;
      repeat = 3 + in.Take(3);
    } else {
      if (!in.Need(7)) return false;
      repeat = 11 + in.Take(7);
    }
    if (i + repeat > nlit + ndist) return false;
    while (repeat-- > 0) lens[i++] = value;
  }
  // A block without an end-of-block code could never end.
  if (lens[256] == 0) return false;
  return litlen.Build(lens.data(), nlit) && dist.Build(lens.data() + nlit, ndist);
}

// Walks one Huffman-coded block up to and including its end-of-block code; out counts the
// bytes inflated so far in the stream.
bool walkCodes(BitReader& in, const LitLenCode& litlen, const DistCode& dist, uint64_t& out) {
  for (;;) {
    // 56 bits cover the longest step: a 15-bit length code with 5 extra bits and a 15-bit
    // distance code with 13.
    in.Refill();
    const int sym = litlen.Decode(in);
    if (sym < 256) {
      if (sym < 0) return false;
      ++out;
      continue;
    }
    if (sym == 256) return true;
    const unsigned li = static_cast<unsigned>(sym) - 257;
    if (li >= kLengthBase.size()) return false;
    const unsigned lextra = kLengthExtra[li];
    if (in.Count() < lextra) return false;
    const uint32_t length = kLengthBase[li] + in.Take(lextra);
    const int dsym = dist.Decode(in);
    if (dsym < 0 || dsym >= static_cast<int>(kDistBase.size())) return false;
    const unsigned dextra = kDistExtra[static_cast<size_t>(dsym)];
    if (in.Count() < dextra) return false;
    const uint32_t distance = kDistBase[static_cast<size_t>(dsym)] + in.Take(dextra);
    if (distance > out) return false;
    out += length;
  }
}

}  // namespace

std::optional<DeflateLayout> WalkDeflate(std::span<const std::byte> data) {
  BitReader in(data);
  DeflateLayout layout;
  LitLenCode litlen;
  DistCode dist;
  for (;;) {
    const uint64_t header_bit = in.BitPosition();
    if (!in.Need(3)) return std::nullopt;
    const bool final = in.Take(1) != 0;
    const unsigned type = in.Take(2);
    if (type == 0) {
      in.Drop(in.Count() & 7);  // to the byte boundary
      const size_t pos = static_cast<size_t>(in.BitPosition() / 8);
      if (in.Size() - pos < 4) return std::nullopt;
      const uint8_t* h = in.Begin() + pos;
      const unsigned len = unsigned{h[0]} | (unsigned{h[1]} << 8);
      const unsigned nlen = unsigned{h[2]} | (unsigned{h[3]} << 8);
      if ((len ^ nlen) != 0xffff || in.Size() - pos - 4 < len) return std::nullopt;
      in.SeekByte(pos + 4 + len);
      layout.inflated_size += len;
    } else if (type == 1) {
      if (!walkCodes(in, fixedCodes().litlen, fixedCodes().dist, layout.inflated_size)) {
        return std::nullopt;
      }
    } else if (type == 2) {
      if (!readDynamicCodes(in, litlen, dist) ||
          !walkCodes(in, litlen, dist, layout.inflated_size)) {
        return std::nullopt;
      }
    } else {
      return std::nullopt;
    }
    if (final) {
      layout.final_block_bit = header_bit;
      layout.end_bit = in.BitPosition();
      break;
    }
  }
  // Nothing may follow the final block but the padding of its last byte.
  if ((layout.end_bit + 7) / 8 != data.size()) return std::nullopt;
  return layout;
}

size_t ContinueStream(std::byte* data, size_t size, const DeflateLayout& layout) {
  data[layout.final_block_bit / 8] &= ~std::byte{
      static_cast<uint8_t>(1u << (layout.final_block_bit % 8))};
  const uint64_t end = layout.end_bit;
  if (end % 8 != 0) data[end / 8] &= std::byte{static_cast<uint8_t>((1u << (end % 8)) - 1)};
  // The stored block's header: BFINAL 0 and BTYPE 00, which may spill into one more byte.
  const size_t header_end = static_cast<size_t>((end + 3 + 7) / 8);
  for (size_t i = size; i < header_end; ++i) data[i] = std::byte{0};
  const std::byte empty_stored[] = {std::byte{0x00}, std::byte{0x00}, std::byte{0xff},
                                    std::byte{0xff}};
  std::memcpy(data + header_end, empty_stored, sizeof empty_stored);
  return header_end + sizeof empty_stored;
}

}  // namespace vesko::archive
