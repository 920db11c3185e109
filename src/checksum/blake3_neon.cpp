// Four inputs at once in 128-bit NEON registers: lane j of state word i is word i of input j.
// NEON is part of every AArch64 CPU, so this runs without a CPU check.
#include <arm_neon.h>

#include "checksum/blake3_impl.h"

#if defined(__ARM_BIG_ENDIAN)
#error "the NEON kernel loads message words as little-endian lanes"
#endif

namespace vesko::checksum::blake3 {

namespace {

inline uint32x4_t add(uint32x4_t a, uint32x4_t b) { return vaddq_u32(a, b); }
inline uint32x4_t xor2(uint32x4_t a, uint32x4_t b) { return veorq_u32(a, b); }
// Swapping the 16-bit halves of each word is one instruction.
inline uint32x4_t rot16(uint32x4_t x) {
  return vreinterpretq_u32_u16(vrev32q_u16(vreinterpretq_u16_u32(x)));
}
// Shift left, then shift right and insert: two instructions for a rotation.
inline uint32x4_t rot12(uint32x4_t x) { return vsriq_n_u32(vshlq_n_u32(x, 20), x, 12); }
inline uint32x4_t rot8(uint32x4_t x) {
  // Output byte i is source byte kRot8[i], so a word's bytes 0 1 2 3 become 1 2 3 0, a right
  // rotation by 8: 0x11223344 turns into 0x44112233.
  static constexpr uint8_t kRot8[16] = {1, 2, 3, 0, 5, 6, 7, 4, 9, 10, 11, 8, 13, 14, 15, 12};
  return vreinterpretq_u32_u8(vqtbl1q_u8(vreinterpretq_u8_u32(x), vld1q_u8(kRot8)));
}
inline uint32x4_t rot7(uint32x4_t x) { return vsriq_n_u32(vshlq_n_u32(x, 25), x, 7); }

// Mixes message words x and y into four state words, in all four lanes at once. Each line uses the
// result of the one before, so the order is fixed.
inline void g(uint32x4_t* v, int a, int b, int c, int d, uint32x4_t x, uint32x4_t y) {
  v[a] = add(add(v[a], v[b]), x);
  v[d] = rot16(xor2(v[d], v[a]));
  v[c] = add(v[c], v[d]);
  v[b] = rot12(xor2(v[b], v[c]));
  v[a] = add(add(v[a], v[b]), y);
  v[d] = rot8(xor2(v[d], v[a]));
  v[c] = add(v[c], v[d]);
  v[b] = rot7(xor2(v[b], v[c]));
}

// 4x4 transpose of 32-bit words: afterwards r<c> holds what was column c.
inline void transpose4(uint32x4_t& r0, uint32x4_t& r1, uint32x4_t& r2, uint32x4_t& r3) {
  // The parameters are references, so all four rows must be read into temporaries before any is
  // overwritten.
  uint32x4_t t0 = vtrn1q_u32(r0, r1);  // r0[0] r1[0] r0[2] r1[2]
  uint32x4_t t1 = vtrn2q_u32(r0, r1);  // r0[1] r1[1] r0[3] r1[3]
  uint32x4_t t2 = vtrn1q_u32(r2, r3);
  uint32x4_t t3 = vtrn2q_u32(r2, r3);
  auto lo = [](uint32x4_t p, uint32x4_t q) {
    return vreinterpretq_u32_u64(vtrn1q_u64(vreinterpretq_u64_u32(p), vreinterpretq_u64_u32(q)));
  };
  auto hi = [](uint32x4_t p, uint32x4_t q) {
    return vreinterpretq_u32_u64(vtrn2q_u64(vreinterpretq_u64_u32(p), vreinterpretq_u64_u32(q)));
  };
  // t0 and t2 hold columns 0 and 2, t1 and t3 columns 1 and 3; the low 64-bit halves give columns
  // 0 and 1, the high halves 2 and 3.
  r0 = lo(t0, t2);
  r1 = lo(t1, t3);
  r2 = hi(t0, t2);
  r3 = hi(t1, t3);
}

inline uint32x4_t loadu(const uint8_t* p) { return vreinterpretq_u32_u8(vld1q_u8(p)); }

}  // namespace

// The caller must have four inputs left from `first` on, as no count is checked here. Results are
// stored only after the last block of all four is read, which the permitted overlap of out and
// input needs.
void HashBatch4Neon(const HashManyArgs& a, size_t first) {
  const uint8_t* in[4];
  for (size_t j = 0; j < 4; ++j) in[j] = a.input + (first + j) * a.stride;
  uint32_t lo[4], hi[4];
  for (size_t j = 0; j < 4; ++j) {
    // The sum is done in 64 bits before the split, so a carry reaches the high word: counter
    // 0xFFFFFFFF with first 0 gives lane 1 lo 0 and hi 1.
    uint64_t c = a.counter + (a.step == CounterStep::kPerInput ? first + j : 0);
    lo[j] = static_cast<uint32_t>(c);
    hi[j] = static_cast<uint32_t>(c >> 32);
  }
  const uint32x4_t counter_lo = vld1q_u32(lo);
  const uint32x4_t counter_hi = vld1q_u32(hi);

  uint32x4_t h[8];
  for (int i = 0; i < 8; ++i) h[i] = vdupq_n_u32(a.key[i]);

  for (size_t b = 0; b < a.blocks; ++b) {
    size_t off = b * kBlockLen;
    uint32x4_t m[16];
    // Each pass takes the next 16 bytes of every input; q = 1 reads bytes 16..31, and after the
    // transpose m[4]..m[7] hold words 4..7 with one input per lane.
    for (int q = 0; q < 4; ++q) {
      m[4 * q + 0] = loadu(in[0] + off + 16 * q);
      m[4 * q + 1] = loadu(in[1] + off + 16 * q);
      m[4 * q + 2] = loadu(in[2] + off + 16 * q);
      m[4 * q + 3] = loadu(in[3] + off + 16 * q);
      transpose4(m[4 * q + 0], m[4 * q + 1], m[4 * q + 2], m[4 * q + 3]);
    }
    uint32_t flags = a.flags;
    // Both tests hold for a single-block input, which then gets the start and end flags together.
    if (b == 0) flags |= a.flags_start;
    if (b + 1 == a.blocks) flags |= a.flags_end;
    // The state is rebuilt for every block; only h carries over from one to the next.
    uint32x4_t v[16] = {h[0],
                        h[1],
                        h[2],
                        h[3],
                        h[4],
                        h[5],
                        h[6],
                        h[7],
                        vdupq_n_u32(kIV[0]),
                        vdupq_n_u32(kIV[1]),
                        vdupq_n_u32(kIV[2]),
                        vdupq_n_u32(kIV[3]),
                        counter_lo,
                        counter_hi,
                        vdupq_n_u32(static_cast<uint32_t>(kBlockLen)),
                        vdupq_n_u32(flags)};
#pragma GCC unroll 7
    for (size_t r = 0; r < kRounds; ++r) {
      const auto& s = kSchedule[r];
      // The first four calls mix the columns of the 4x4 state, the next four its diagonals. Calls
      // within a group touch separate words.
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

  // Now h[j] holds words 0..3 of input j and h[4 + j] its words 4..7.
  transpose4(h[0], h[1], h[2], h[3]);
  transpose4(h[4], h[5], h[6], h[7]);
  for (size_t j = 0; j < 4; ++j) {
    // The slot follows the index in the whole set, not in the batch: first = 4, j = 1 writes at
    // byte 160.
    uint8_t* out = a.out + (first + j) * kOutLen;
    vst1q_u8(out, vreinterpretq_u8_u32(h[j]));
    vst1q_u8(out + 16, vreinterpretq_u8_u32(h[4 + j]));
  }
}

}  // namespace vesko::checksum::blake3
