// BLAKE3 building blocks shared by the portable code and the SIMD kernels. Internal to the
// checksum module.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace vesko::checksum::blake3 {

inline constexpr size_t kBlockLen = 64;
inline constexpr size_t kChunkLen = 1024;
inline constexpr size_t kBlocksPerChunk = kChunkLen / kBlockLen;
inline constexpr size_t kOutLen = 32;

// Domain flags of the compression function.
inline constexpr uint8_t kChunkStart = 1 << 0;
inline constexpr uint8_t kChunkEnd = 1 << 1;
inline constexpr uint8_t kParent = 1 << 2;
inline constexpr uint8_t kRoot = 1 << 3;

// The SHA-256 initial hash values; also the key of the plain (unkeyed) hashing mode.
inline constexpr uint32_t kIV[8] = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                                    0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};

inline constexpr size_t kRounds = 7;

// Message words are permuted this way between rounds.
inline constexpr uint8_t kPermutation[16] = {2, 6, 3, 10, 7, 0, 4, 13, 1, 11, 12, 5, 9, 14, 15, 8};

// kSchedule[r][i] is the original message word that sits at position i in round r, so the
// kernels index the message instead of moving it around.
inline constexpr std::array<std::array<uint8_t, 16>, kRounds> kSchedule = [] {
  std::array<std::array<uint8_t, 16>, kRounds> s{};
  for (uint8_t i = 0; i < 16; ++i) s[0][i] = i;
  for (size_t r = 1; r < kRounds; ++r) {
    for (size_t i = 0; i < 16; ++i) s[r][i] = s[r - 1][kPermutation[i]];
  }
  return s;
}();

// Whether input i of a batch uses counter + i (chunks) or the same counter (parents).
enum class CounterStep { kPerInput, kSame };

// Hashes n inputs that lie stride bytes apart, each exactly `blocks` full 64-byte blocks,
// all starting from the chaining value `key`. Every block gets `flags`; the first block of
// an input also gets flags_start and the last one flags_end. Writes n 32-byte chaining
// values to out, input i at out + 32 * i. out may overlap the inputs when it starts at or
// before them and outputs are never longer than inputs (each kernel loads a batch before it
// stores that batch's results), which the parent reduction relies on.
struct HashManyArgs {
  const uint8_t* input;
  size_t stride;
  size_t blocks;
  const uint32_t* key;
  uint64_t counter;
  CounterStep step;
  uint8_t flags;
  uint8_t flags_start;
  uint8_t flags_end;
  uint8_t* out;
};

// All n inputs, on the widest kernels the active backend allows.
void HashMany(const HashManyArgs& a, size_t n);
// Inputs first .. first + count - 1, one at a time without SIMD.
void HashPortable(const HashManyArgs& a, size_t first, size_t count);

// Each kernel hashes exactly its batch width of inputs, starting at input index `first`
// (which also offsets the counter when it steps per input).
void HashBatch4Sse41(const HashManyArgs& a, size_t first);
void HashBatch8Avx2(const HashManyArgs& a, size_t first);
void HashBatch16Avx512(const HashManyArgs& a, size_t first);
void HashBatch4Neon(const HashManyArgs& a, size_t first);

inline uint32_t Load32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
inline void Store32(uint8_t* p, uint32_t w) {
  p[0] = static_cast<uint8_t>(w);
  p[1] = static_cast<uint8_t>(w >> 8);
  p[2] = static_cast<uint8_t>(w >> 16);
  p[3] = static_cast<uint8_t>(w >> 24);
}

}  // namespace vesko::checksum::blake3
