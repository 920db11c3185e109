// Four inputs at once in 128-bit registers: lane j of state word i is word i of input j.
// Only this file's functions use SSE4.1; they run after a CPU check (blake3.cpp).
#include <immintrin.h>

#include "checksum/blake3_impl.h"

// Enables the instruction set per function, so each helper that uses these intrinsics or is
// inlined into the kernel carries it too.
#define VESKO_TARGET __attribute__((target("sse4.1")))

namespace vesko::checksum::blake3 {

namespace {

VESKO_TARGET inline __m128i add(__m128i a, __m128i b) { return _mm_add_epi32(a, b); }
VESKO_TARGET inline __m128i xor3(__m128i a, __m128i b) { return _mm_xor_si128(a, b); }
VESKO_TARGET inline __m128i rot16(__m128i x) {
  // _mm_set_epi8 takes the highest byte first, so read the indices from the right: bytes 0 1 2 3
  // become 2 3 0 1, which swaps the 16-bit halves.
  return _mm_shuffle_epi8(x, _mm_set_epi8(13, 12, 15, 14, 9, 8, 11, 10, 5, 4, 7, 6, 1, 0, 3, 2));
}
VESKO_TARGET inline __m128i rot12(__m128i x) {
  // SSE has no 32-bit rotate. The two shift counts add up to 32, so the parts share no bits and OR
  // joins them.
  return _mm_or_si128(_mm_srli_epi32(x, 12), _mm_slli_epi32(x, 20));
}
VESKO_TARGET inline __m128i rot8(__m128i x) {
  // Read from the right, each word takes its bytes in the order 1 2 3 0, a right rotation by 8.
  return _mm_shuffle_epi8(x, _mm_set_epi8(12, 15, 14, 13, 8, 11, 10, 9, 4, 7, 6, 5, 0, 3, 2, 1));
}
VESKO_TARGET inline __m128i rot7(__m128i x) {
  return _mm_or_si128(_mm_srli_epi32(x, 7), _mm_slli_epi32(x, 25));
}

// The rotations 16, 12, 8 and 7 and the order of the steps belong to the BLAKE3 definition; the
// array v is updated in place.
VESKO_TARGET inline void g(__m128i* v, int a, int b, int c, int d, __m128i x, __m128i y) {
  v[a] = add(add(v[a], v[b]), x);
  v[d] = rot16(xor3(v[d], v[a]));
  v[c] = add(v[c], v[d]);
  v[b] = rot12(xor3(v[b], v[c]));
  v[a] = add(add(v[a], v[b]), y);
  v[d] = rot8(xor3(v[d], v[a]));
  v[c] = add(v[c], v[d]);
  v[b] = rot7(xor3(v[b], v[c]));
}

// Afterwards r<c> holds column c. Interleaving gives t0 = r0[0] r1[0] r0[1] r1[1], and t2 the same
// for r2 and r3, so their low halves form column 0 and their high halves column 1; t1 and t3 give
// columns 2 and 3.
VESKO_TARGET inline void transpose4(__m128i& r0, __m128i& r1, __m128i& r2, __m128i& r3) {
  __m128i t0 = _mm_unpacklo_epi32(r0, r1);
  __m128i t1 = _mm_unpackhi_epi32(r0, r1);
  __m128i t2 = _mm_unpacklo_epi32(r2, r3);
  __m128i t3 = _mm_unpackhi_epi32(r2, r3);
  r0 = _mm_unpacklo_epi64(t0, t2);
  r1 = _mm_unpackhi_epi64(t0, t2);
  r2 = _mm_unpacklo_epi64(t1, t3);
  r3 = _mm_unpackhi_epi64(t1, t3);
}

VESKO_TARGET inline __m128i loadu(const uint8_t* p) {
  // The unaligned load is required, as input may start at any byte address.
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

}  // namespace

// Reads and writes exactly inputs first .. first + 3, so a shorter remainder must go elsewhere.
VESKO_TARGET void HashBatch4Sse41(const HashManyArgs& a, size_t first) {
  const uint8_t* in[4];
  for (size_t j = 0; j < 4; ++j) in[j] = a.input + (first + j) * a.stride;
  uint32_t lo[4], hi[4];
  for (size_t j = 0; j < 4; ++j) {
    // With kSame every lane gets a.counter unchanged; with kPerInput, first = 8 and j = 3 add 11.
    uint64_t c = a.counter + (a.step == CounterStep::kPerInput ? first + j : 0);
    lo[j] = static_cast<uint32_t>(c);
    hi[j] = static_cast<uint32_t>(c >> 32);
  }
  const __m128i counter_lo = loadu(reinterpret_cast<const uint8_t*>(lo));
  const __m128i counter_hi = loadu(reinterpret_cast<const uint8_t*>(hi));

  __m128i h[8];
  // All lanes start from the same key; they diverge once message words are mixed in.
  for (int i = 0; i < 8; ++i) h[i] = _mm_set1_epi32(static_cast<int>(a.key[i]));

  for (size_t b = 0; b < a.blocks; ++b) {
    size_t off = b * kBlockLen;
    __m128i m[16];
    for (int q = 0; q < 4; ++q) {
      m[4 * q + 0] = loadu(in[0] + off + 16 * q);
      m[4 * q + 1] = loadu(in[1] + off + 16 * q);
      m[4 * q + 2] = loadu(in[2] + off + 16 * q);
      m[4 * q + 3] = loadu(in[3] + off + 16 * q);
      // Turns four rows, one per input, into four message words with input j in lane j.
      transpose4(m[4 * q + 0], m[4 * q + 1], m[4 * q + 2], m[4 * q + 3]);
    }
    uint32_t flags = a.flags;
    if (b == 0) flags |= a.flags_start;
    if (b + 1 == a.blocks) flags |= a.flags_end;
    // Words 0..7 are the chaining value, 8..11 constants, then counter low, counter high, block
    // length and flags. The length is fixed because inputs consist of full blocks only.
    __m128i v[16] = {h[0],
                     h[1],
                     h[2],
                     h[3],
                     h[4],
                     h[5],
                     h[6],
                     h[7],
                     _mm_set1_epi32(static_cast<int>(kIV[0])),
                     _mm_set1_epi32(static_cast<int>(kIV[1])),
                     _mm_set1_epi32(static_cast<int>(kIV[2])),
                     _mm_set1_epi32(static_cast<int>(kIV[3])),
                     counter_lo,
                     counter_hi,
                     _mm_set1_epi32(static_cast<int>(kBlockLen)),
                     _mm_set1_epi32(static_cast<int>(flags))};
#pragma GCC unroll 7
    for (size_t r = 0; r < kRounds; ++r) {
      // The row s picks the message words for this round, so m itself stays in its original order.
      const auto& s = kSchedule[r];
      g(v, 0, 4, 8, 12, m[s[0]], m[s[1]]);
      g(v, 1, 5, 9, 13, m[s[2]], m[s[3]]);
      g(v, 2, 6, 10, 14, m[s[4]], m[s[5]]);
      g(v, 3, 7, 11, 15, m[s[6]], m[s[7]]);
      g(v, 0, 5, 10, 15, m[s[8]], m[s[9]]);
      g(v, 1, 6, 11, 12, m[s[10]], m[s[11]]);
      g(v, 2, 7, 8, 13, m[s[12]], m[s[13]]);
      g(v, 3, 4, 9, 14, m[s[14]], m[s[15]]);
    }
    // Folding the upper half into the lower gives the chaining value for the next block, or the
    // result after the last.
    for (int i = 0; i < 8; ++i) h[i] = xor3(v[i], v[i + 8]);
  }

  // Goes back from one word per register to one input per register, with words 0..3 and 4..7
  // handled apart.
  transpose4(h[0], h[1], h[2], h[3]);
  transpose4(h[4], h[5], h[6], h[7]);
  for (size_t j = 0; j < 4; ++j) {
    uint8_t* out = a.out + (first + j) * kOutLen;
    // x86 is little-endian, so storing the register directly writes the words in the byte order
    // Store32 produces.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), h[j]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), h[4 + j]);
  }
}

}  // namespace vesko::checksum::blake3
