// Eight inputs at once in 256-bit registers: lane j of state word i is word i of input j.
// Only this file's functions use AVX2; they run after a CPU check (blake3.cpp).
#include <immintrin.h>

#include "checksum/blake3_impl.h"

// Enables AVX2 per function, so the file itself needs no compiler flag for it; the inline helpers
// carry it too, since the intrinsics require it in the function that uses them.
#define VESKO_TARGET __attribute__((target("avx2")))

namespace vesko::checksum::blake3 {

namespace {

VESKO_TARGET inline __m256i add(__m256i a, __m256i b) { return _mm256_add_epi32(a, b); }
VESKO_TARGET inline __m256i xor2(__m256i a, __m256i b) { return _mm256_xor_si256(a, b); }
// Rotating by 16 bits moves whole bytes, so one shuffle does it. The indices are listed from the
// highest byte down; 0x11223344 becomes 0x33441122 in every lane.
VESKO_TARGET inline __m256i rot16(__m256i x) {
  return _mm256_shuffle_epi8(
      x, _mm256_set_epi8(13, 12, 15, 14, 9, 8, 11, 10, 5, 4, 7, 6, 1, 0, 3, 2, 13, 12, 15, 14, 9, 8,
                         11, 10, 5, 4, 7, 6, 1, 0, 3, 2));
}
// AVX2 has no 32-bit rotate and 12 bits are not whole bytes, so two shifts are joined; their
// distances, 12 and 20, add up to 32.
VESKO_TARGET inline __m256i rot12(__m256i x) {
  return _mm256_or_si256(_mm256_srli_epi32(x, 12), _mm256_slli_epi32(x, 20));
}
VESKO_TARGET inline __m256i rot8(__m256i x) {
  return _mm256_shuffle_epi8(
      x, _mm256_set_epi8(12, 15, 14, 13, 8, 11, 10, 9, 4, 7, 6, 5, 0, 3, 2, 1, 12, 15, 14, 13, 8,
                         11, 10, 9, 4, 7, 6, 5, 0, 3, 2, 1));
}
VESKO_TARGET inline __m256i rot7(__m256i x) {
  return _mm256_or_si256(_mm256_srli_epi32(x, 7), _mm256_slli_epi32(x, 25));
}

VESKO_TARGET inline void g(__m256i* v, int a, int b, int c, int d, __m256i x, __m256i y) {
  v[a] = add(add(v[a], v[b]), x);
  v[d] = rot16(xor2(v[d], v[a]));
  v[c] = add(v[c], v[d]);
  v[b] = rot12(xor2(v[b], v[c]));
  v[a] = add(add(v[a], v[b]), y);
  v[d] = rot8(xor2(v[d], v[a]));
  v[c] = add(v[c], v[d]);
  v[b] = rot7(xor2(v[b], v[c]));
}

// 8x8 transpose of 32-bit words: afterwards r[c] holds what was column c.
VESKO_TARGET inline void transpose8(__m256i* r) {
  __m256i t[8], u[8];
  // Unpacking works within each 128-bit half: t[0] gets columns 0 and 1 of rows 0 and 1 in its low
  // half, and columns 4 and 5 in its high half.
  for (int p = 0; p < 4; ++p) {
    t[2 * p] = _mm256_unpacklo_epi32(r[2 * p], r[2 * p + 1]);
    t[2 * p + 1] = _mm256_unpackhi_epi32(r[2 * p], r[2 * p + 1]);
  }
  // u[4g + c], 128-bit lane k: column 4k + c of rows 4g..4g+3.
  for (int g4 = 0; g4 < 2; ++g4) {
    __m256i* tt = t + 4 * g4;
    u[4 * g4 + 0] = _mm256_unpacklo_epi64(tt[0], tt[2]);
    u[4 * g4 + 1] = _mm256_unpackhi_epi64(tt[0], tt[2]);
    u[4 * g4 + 2] = _mm256_unpacklo_epi64(tt[1], tt[3]);
    u[4 * g4 + 3] = _mm256_unpackhi_epi64(tt[1], tt[3]);
  }
  for (int c = 0; c < 4; ++c) {
    // 0x20 joins the two low halves, giving column c of all eight rows; 0x31 joins the high
    // halves, giving column 4 + c.
    r[c] = _mm256_permute2x128_si256(u[c], u[4 + c], 0x20);
    r[4 + c] = _mm256_permute2x128_si256(u[c], u[4 + c], 0x31);
  }
}

VESKO_TARGET inline __m256i loadu(const uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

}  // namespace

// The eight inputs share block count and flags, so the lanes advance in lockstep and differ only
// in data and counter.
VESKO_TARGET void HashBatch8Avx2(const HashManyArgs& a, size_t first) {
  const uint8_t* in[8];
  for (size_t j = 0; j < 8; ++j) in[j] = a.input + (first + j) * a.stride;
  uint32_t lo[8], hi[8];
  for (size_t j = 0; j < 8; ++j) {
    // With kPerInput, counter 5 and first 8 give the lanes 13 to 20; otherwise every lane uses
    // a.counter.
    uint64_t c = a.counter + (a.step == CounterStep::kPerInput ? first + j : 0);
    lo[j] = static_cast<uint32_t>(c);
    hi[j] = static_cast<uint32_t>(c >> 32);
  }
  const __m256i counter_lo = loadu(reinterpret_cast<const uint8_t*>(lo));
  const __m256i counter_hi = loadu(reinterpret_cast<const uint8_t*>(hi));

  __m256i h[8];
  for (int i = 0; i < 8; ++i) h[i] = _mm256_set1_epi32(static_cast<int>(a.key[i]));

  for (size_t b = 0; b < a.blocks; ++b) {
    size_t off = b * kBlockLen;
    __m256i m[16];
    for (int j = 0; j < 8; ++j) {
      // m[j] starts as eight consecutive words of input j; the transposes turn m[w] into message
      // word w of all eight inputs, the layout g works on.
      m[j] = loadu(in[j] + off);
      m[8 + j] = loadu(in[j] + off + 32);
    }
    transpose8(m);
    transpose8(m + 8);
    uint32_t flags = a.flags;
    // An input of a single block gets both the start and the end flags.
    if (b == 0) flags |= a.flags_start;
    if (b + 1 == a.blocks) flags |= a.flags_end;
    __m256i v[16] = {h[0],
                     h[1],
                     h[2],
                     h[3],
                     h[4],
                     h[5],
                     h[6],
                     h[7],
                     _mm256_set1_epi32(static_cast<int>(kIV[0])),
                     _mm256_set1_epi32(static_cast<int>(kIV[1])),
                     _mm256_set1_epi32(static_cast<int>(kIV[2])),
                     _mm256_set1_epi32(static_cast<int>(kIV[3])),
                     counter_lo,
                     counter_hi,
                     _mm256_set1_epi32(static_cast<int>(kBlockLen)),
                     _mm256_set1_epi32(static_cast<int>(flags))};
#pragma GCC unroll 7
    for (size_t r = 0; r < kRounds; ++r) {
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
    // The folded state is the chaining value the next block starts from.
    for (int i = 0; i < 8; ++i) h[i] = xor2(v[i], v[i + 8]);
  }

  transpose8(h);
  // All eight inputs have been read by now, so out may be the input array if outputs are packed
  // tighter: with one-block inputs 64 bytes apart, first = 8 reads bytes 512 to 1023 and writes
  // 256 to 511.
  for (size_t j = 0; j < 8; ++j) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(a.out + (first + j) * kOutLen), h[j]);
  }
}

}  // namespace vesko::checksum::blake3
