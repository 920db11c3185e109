// Sixteen inputs at once in 512-bit registers: lane j of state word i is word i of input j.
// Only this file's functions use AVX-512; they run after a CPU check (blake3.cpp).
// GCC 12's AVX-512 intrinsics start from deliberately undefined registers, which its
// (maybe-)uninitialized analysis reports as soon as they are inlined.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"

#include <immintrin.h>

#include "checksum/blake3_impl.h"

#define VESKO_TARGET __attribute__((target("avx512f")))

namespace vesko::checksum::blake3 {

namespace {

constexpr size_t kPrefetchBlocks = 4;

VESKO_TARGET inline __m512i add(__m512i a, __m512i b) { return _mm512_add_epi32(a, b); }
VESKO_TARGET inline __m512i xor2(__m512i a, __m512i b) { return _mm512_xor_si512(a, b); }

VESKO_TARGET inline void g(__m512i* v, int a, int b, int c, int d, __m512i x, __m512i y) {
  v[a] = add(add(v[a], v[b]), x);
  v[d] = _mm512_ror_epi32(xor2(v[d], v[a]), 16);
  v[c] = add(v[c], v[d]);
  v[b] = _mm512_ror_epi32(xor2(v[b], v[c]), 12);
  v[a] = add(add(v[a], v[b]), y);
  v[d] = _mm512_ror_epi32(xor2(v[d], v[a]), 8);
  v[c] = add(v[c], v[d]);
  v[b] = _mm512_ror_epi32(xor2(v[b], v[c]), 7);
}

// 16x16 transpose of 32-bit words: afterwards r[c] holds what was column c.
VESKO_TARGET inline void transpose16(__m512i* r) {
  __m512i t[16], u[16];
  for (int p = 0; p < 8; ++p) {
    t[2 * p] = _mm512_unpacklo_epi32(r[2 * p], r[2 * p + 1]);
    t[2 * p + 1] = _mm512_unpackhi_epi32(r[2 * p], r[2 * p + 1]);
  }
  // u[4g + c], 128-bit lane k: column 4k + c of rows 4g..4g+3.
  for (int g4 = 0; g4 < 4; ++g4) {
    __m512i* tt = t + 4 * g4;
    u[4 * g4 + 0] = _mm512_unpacklo_epi64(tt[0], tt[2]);
    u[4 * g4 + 1] = _mm512_unpackhi_epi64(tt[0], tt[2]);
    u[4 * g4 + 2] = _mm512_unpacklo_epi64(tt[1], tt[3]);
    u[4 * g4 + 3] = _mm512_unpackhi_epi64(tt[1], tt[3]);
  }
  // For each c, a 4x4 transpose of 128-bit lanes across u[c], u[4+c], u[8+c], u[12+c].
  for (int c = 0; c < 4; ++c) {
    __m512i ab_lo = _mm512_shuffle_i32x4(u[c], u[4 + c], 0x44);       // A0 A1 B0 B1
    __m512i ab_hi = _mm512_shuffle_i32x4(u[c], u[4 + c], 0xEE);       // A2 A3 B2 B3
    __m512i cd_lo = _mm512_shuffle_i32x4(u[8 + c], u[12 + c], 0x44);  // C0 C1 D0 D1
    __m512i cd_hi = _mm512_shuffle_i32x4(u[8 + c], u[12 + c], 0xEE);  // C2 C3 D2 D3
    r[c] = _mm512_shuffle_i32x4(ab_lo, cd_lo, 0x88);                  // A0 B0 C0 D0
    r[4 + c] = _mm512_shuffle_i32x4(ab_lo, cd_lo, 0xDD);              // A1 B1 C1 D1
    r[8 + c] = _mm512_shuffle_i32x4(ab_hi, cd_hi, 0x88);
    r[12 + c] = _mm512_shuffle_i32x4(ab_hi, cd_hi, 0xDD);
  }
}

}  // namespace

VESKO_TARGET void HashBatch16Avx512(const HashManyArgs& a, size_t first) {
  const uint8_t* in[16];
  for (size_t j = 0; j < 16; ++j) in[j] = a.input + (first + j) * a.stride;
  uint32_t lo[16], hi[16];
  for (size_t j = 0; j < 16; ++j) {
    uint64_t c = a.counter + (a.step == CounterStep::kPerInput ? first + j : 0);
    lo[j] = static_cast<uint32_t>(c);
    hi[j] = static_cast<uint32_t>(c >> 32);
  }
  const __m512i counter_lo = _mm512_loadu_si512(lo);
  const __m512i counter_hi = _mm512_loadu_si512(hi);

  __m512i h[8];
  for (int i = 0; i < 8; ++i) h[i] = _mm512_set1_epi32(static_cast<int>(a.key[i]));

  for (size_t b = 0; b < a.blocks; ++b) {
    size_t off = b * kBlockLen;
    __m512i m[16];
    for (int j = 0; j < 16; ++j) m[j] = _mm512_loadu_si512(in[j] + off);
    // Sixteen input streams are more than the hardware prefetcher follows well.
    if (b + kPrefetchBlocks < a.blocks) {
      for (int j = 0; j < 16; ++j) {
        _mm_prefetch(reinterpret_cast<const char*>(in[j] + off + kPrefetchBlocks * kBlockLen),
                     _MM_HINT_T0);
      }
    }
    transpose16(m);
    uint32_t flags = a.flags;
    if (b == 0) flags |= a.flags_start;
    if (b + 1 == a.blocks) flags |= a.flags_end;
    __m512i v[16] = {h[0],
                     h[1],
                     h[2],
                     h[3],
                     h[4],
                     h[5],
                     h[6],
                     h[7],
                     _mm512_set1_epi32(static_cast<int>(kIV[0])),
                     _mm512_set1_epi32(static_cast<int>(kIV[1])),
                     _mm512_set1_epi32(static_cast<int>(kIV[2])),
                     _mm512_set1_epi32(static_cast<int>(kIV[3])),
                     counter_lo,
                     counter_hi,
                     _mm512_set1_epi32(static_cast<int>(kBlockLen)),
                     _mm512_set1_epi32(static_cast<int>(flags))};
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
    for (int i = 0; i < 8; ++i) h[i] = xor2(v[i], v[i + 8]);
  }

  // Back to one row per input: 8 words of 16 lanes become 16 outputs of 32 bytes.
  __m512i t[8], u[8];
  for (int p = 0; p < 4; ++p) {
    t[2 * p] = _mm512_unpacklo_epi32(h[2 * p], h[2 * p + 1]);
    t[2 * p + 1] = _mm512_unpackhi_epi32(h[2 * p], h[2 * p + 1]);
  }
  // u[4g + c], 128-bit lane k: words 4g..4g+3 of input 4k + c.
  for (int g4 = 0; g4 < 2; ++g4) {
    __m512i* tt = t + 4 * g4;
    u[4 * g4 + 0] = _mm512_unpacklo_epi64(tt[0], tt[2]);
    u[4 * g4 + 1] = _mm512_unpackhi_epi64(tt[0], tt[2]);
    u[4 * g4 + 2] = _mm512_unpacklo_epi64(tt[1], tt[3]);
    u[4 * g4 + 3] = _mm512_unpackhi_epi64(tt[1], tt[3]);
  }
  uint8_t* out = a.out + first * kOutLen;
  for (size_t c = 0; c < 4; ++c) {
    // Lane k of u[c] and of u[4 + c] are the two halves of input 4k + c.
    __m512i x = _mm512_shuffle_i32x4(u[c], u[4 + c],
                                     0x44);  // in c: lo, in 4+c: lo, in c: hi, in 4+c: hi
    __m512i y = _mm512_shuffle_i32x4(u[c], u[4 + c], 0xEE);  // the same for inputs 8+c, 12+c
    x = _mm512_shuffle_i32x4(x, x, 0xD8);                    // in c: lo, hi, in 4+c: lo, hi
    y = _mm512_shuffle_i32x4(y, y, 0xD8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + c * kOutLen), _mm512_castsi512_si256(x));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + (4 + c) * kOutLen),
                        _mm512_extracti64x4_epi64(x, 1));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + (8 + c) * kOutLen),
                        _mm512_castsi512_si256(y));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + (12 + c) * kOutLen),
                        _mm512_extracti64x4_epi64(y, 1));
  }
}

}  // namespace vesko::checksum::blake3
