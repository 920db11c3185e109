#include "checksum/blake3.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>

#include "checksum/blake3_impl.h"

namespace vesko::checksum::blake3 {

namespace {

// Largest subtree hashed in one go by the wide path: its chaining values live on the stack
// (32 bytes per chunk), and bigger subtrees gain nothing measurable.
constexpr size_t kMaxSubtreeChunks = 1024;
// Chunks hashed side by side while the counter catches up with a subtree boundary.
constexpr size_t kRunAlign = 16;

inline uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

inline void g(uint32_t* v, int a, int b, int c, int d, uint32_t x, uint32_t y) {
  v[a] = v[a] + v[b] + x;
  v[d] = rotr(v[d] ^ v[a], 16);
  v[c] = v[c] + v[d];
  v[b] = rotr(v[b] ^ v[c], 12);
  v[a] = v[a] + v[b] + y;
  v[d] = rotr(v[d] ^ v[a], 8);
  v[c] = v[c] + v[d];
  v[b] = rotr(v[b] ^ v[c], 7);
}

// The compression function, truncated to the 8 words every caller needs (the chaining value,
// or the first 32 bytes of root output). out may alias cv.
void compress(const uint32_t cv[8], const uint8_t block[64], uint32_t block_len, uint64_t counter,
              uint32_t flags, uint32_t out[8]) {
  uint32_t m[16];
  for (int i = 0; i < 16; ++i) m[i] = load32(block + 4 * i);
  uint32_t v[16] = {cv[0],
                    cv[1],
                    cv[2],
                    cv[3],
                    cv[4],
                    cv[5],
                    cv[6],
                    cv[7],
                    kIV[0],
                    kIV[1],
                    kIV[2],
                    kIV[3],
                    static_cast<uint32_t>(counter),
                    static_cast<uint32_t>(counter >> 32),
                    block_len,
                    flags};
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
  for (int i = 0; i < 8; ++i) out[i] = v[i] ^ v[i + 8];
}

}  // namespace

void hashPortable(const HashManyArgs& a, size_t first, size_t count) {
  for (size_t i = first; i < first + count; ++i) {
    const uint8_t* in = a.input + i * a.stride;
    uint64_t counter = a.counter + (a.step == CounterStep::kPerInput ? i : 0);
    uint32_t cv[8];
    std::memcpy(cv, a.key, sizeof cv);
    for (size_t b = 0; b < a.blocks; ++b) {
      uint32_t flags = a.flags;
      if (b == 0) flags |= a.flags_start;
      if (b + 1 == a.blocks) flags |= a.flags_end;
      compress(cv, in + b * kBlockLen, kBlockLen, counter, flags, cv);
    }
    for (int w = 0; w < 8; ++w) store32(a.out + i * kOutLen + 4 * w, cv[w]);
  }
}

namespace {

Backend detect() {
#if defined(__x86_64__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f")) return Backend::kAvx512;
  if (__builtin_cpu_supports("avx2")) return Backend::kAvx2;
  if (__builtin_cpu_supports("sse4.1")) return Backend::kSse41;
#endif
  return Backend::kPortable;
}

std::atomic<int> forced_backend{-1};

}  // namespace

// Batches go to the widest kernel that has a full batch; the tail drops to narrower ones.
void hashMany(const HashManyArgs& a, size_t n) {
  Backend backend = ActiveBackend();
  size_t i = 0;
#if defined(__x86_64__)
  if (backend >= Backend::kAvx512) {
    for (; n - i >= 16; i += 16) hashBatch16Avx512(a, i);
  }
  if (backend >= Backend::kAvx2) {
    for (; n - i >= 8; i += 8) hashBatch8Avx2(a, i);
  }
  if (backend >= Backend::kSse41) {
    for (; n - i >= 4; i += 4) hashBatch4Sse41(a, i);
  }
#else
  (void)backend;
#endif
  hashPortable(a, i, n - i);
}

namespace {

void wordsToBytes(const uint32_t w[8], uint8_t out[32]) {
  for (int i = 0; i < 8; ++i) store32(out + 4 * i, w[i]);
}

void bytesToWords(const uint8_t in[32], uint32_t w[8]) {
  for (int i = 0; i < 8; ++i) w[i] = load32(in + 4 * i);
}

void parentCv(const uint32_t left[8], const uint32_t right[8], uint32_t out[8]) {
  uint8_t block[64];
  wordsToBytes(left, block);
  wordsToBytes(right, block + 32);
  compress(kIV, block, kBlockLen, 0, kParent, out);
}

// Hashes 2^k whole chunks (k >= 1, at most kMaxSubtreeChunks) whose first chunk has index
// `counter`, and returns the chaining values of the subtree root's two children. The root
// itself is left to the caller, which alone knows whether it is the final root.
void subtreeChildren(const uint8_t* input, size_t chunks, uint64_t counter, uint32_t left[8],
                     uint32_t right[8]) {
  alignas(64) uint8_t cvs[kMaxSubtreeChunks * kOutLen];
  hashMany({input, kChunkLen, kBlocksPerChunk, kIV, counter, CounterStep::kPerInput, 0, kChunkStart,
            kChunkEnd, cvs},
           chunks);
  // Each level reads pairs of values and writes the parents over the front of the same
  // array; a batch is loaded before it is stored, so nothing unread is overwritten.
  for (size_t n = chunks; n > 2; n /= 2) {
    hashMany({cvs, 2 * kOutLen, 1, kIV, 0, CounterStep::kSame, kParent, 0, 0, cvs}, n / 2);
  }
  bytesToWords(cvs, left);
  bytesToWords(cvs + kOutLen, right);
}

}  // namespace

Backend BestBackend() {
  static const Backend best = detect();
  return best;
}

Backend ActiveBackend() {
  int forced = forced_backend.load(std::memory_order_relaxed);
  return forced >= 0 ? static_cast<Backend>(forced) : BestBackend();
}

const char* BackendName(Backend backend) {
  switch (backend) {
    case Backend::kPortable: return "portable";
    case Backend::kSse41: return "sse4.1";
    case Backend::kAvx2: return "avx2";
    case Backend::kAvx512: return "avx512";
  }
  return "unknown";
}

bool ForceBackendForTesting(Backend backend) {
  if (backend > BestBackend()) return false;
  forced_backend.store(static_cast<int>(backend), std::memory_order_relaxed);
  return true;
}

Hasher::Hasher() { resetChunk(0); }

void Hasher::resetChunk(uint64_t counter) {
  std::memcpy(chunk_.cv, kIV, sizeof chunk_.cv);
  chunk_.counter = counter;
  chunk_.block_len = 0;
  chunk_.blocks_done = 0;
}

// Adds bytes to the current chunk; the caller never passes more than fit. A full block is
// compressed only when more bytes arrive, since the chunk's last block needs CHUNK_END.
void Hasher::chunkUpdate(const uint8_t* data, size_t len) {
  while (len > 0) {
    if (chunk_.block_len == kBlockLen) {
      uint32_t flags = chunk_.blocks_done == 0 ? kChunkStart : 0;
      compress(chunk_.cv, chunk_.block, kBlockLen, chunk_.counter, flags, chunk_.cv);
      ++chunk_.blocks_done;
      chunk_.block_len = 0;
    }
    if (chunk_.block_len == 0) {
      // Whole blocks that are not the last go straight from the caller's buffer.
      while (len > kBlockLen) {
        uint32_t flags = chunk_.blocks_done == 0 ? kChunkStart : 0;
        compress(chunk_.cv, data, kBlockLen, chunk_.counter, flags, chunk_.cv);
        ++chunk_.blocks_done;
        data += kBlockLen;
        len -= kBlockLen;
      }
    }
    size_t take = std::min(kBlockLen - chunk_.block_len, len);
    std::memcpy(chunk_.block + chunk_.block_len, data, take);
    chunk_.block_len = static_cast<uint8_t>(chunk_.block_len + take);
    data += take;
    len -= take;
  }
}

void Hasher::chunkChainingValue(uint32_t out[8]) const {
  uint8_t block[64] = {};
  std::memcpy(block, chunk_.block, chunk_.block_len);
  uint32_t flags = (chunk_.blocks_done == 0 ? kChunkStart : 0) | kChunkEnd;
  compress(chunk_.cv, block, chunk_.block_len, chunk_.counter, flags, out);
}

// Joins the newest pairs until the stack holds one entry per set bit of total_chunks, the
// shape of a tree over that many chunks.
void Hasher::mergeStack(uint64_t total_chunks) {
  size_t want = static_cast<size_t>(std::popcount(total_chunks));
  while (stack_len_ > want) {
    parentCv(stack_[stack_len_ - 2], stack_[stack_len_ - 1], stack_[stack_len_ - 2]);
    --stack_len_;
  }
}

void Hasher::pushCv(const uint32_t cv[8], uint64_t first_chunk) {
  mergeStack(first_chunk);
  std::memcpy(stack_[stack_len_], cv, 32);
  ++stack_len_;
}

void Hasher::Update(std::span<const uint8_t> data) {
  const uint8_t* p = data.data();
  size_t len = data.size();
  if (chunk_.length() > 0) {
    size_t take = std::min(kChunkLen - chunk_.length(), len);
    chunkUpdate(p, take);
    p += take;
    len -= take;
    if (len == 0) return;
    // The chunk is full and more input follows, so it is not the root.
    uint32_t cv[8];
    chunkChainingValue(cv);
    pushCv(cv, chunk_.counter);
    resetChunk(chunk_.counter + 1);
  }
  // Whole chunks go through the wide kernels: subtrees as large as the input and the tree's
  // alignment allow. A lone first chunk stays behind, since it may turn out to be the root.
  while (len >= kChunkLen) {
    uint64_t counter = chunk_.counter;
    if (counter == 0 && len == kChunkLen) break;
    size_t chunks = std::min(std::bit_floor(len / kChunkLen), kMaxSubtreeChunks);
    while ((counter & (chunks - 1)) != 0) chunks /= 2;
    if (chunks == 1) {
      // Not aligned for a subtree: hash the chunks up to the next multiple of kRunAlign side
      // by side and push each on its own.
      size_t run = std::min<size_t>(len / kChunkLen, kRunAlign - counter % kRunAlign);
      uint8_t cvs[kRunAlign * kOutLen];
      hashMany({p, kChunkLen, kBlocksPerChunk, kIV, counter, CounterStep::kPerInput, 0, kChunkStart,
                kChunkEnd, cvs},
               run);
      for (size_t i = 0; i < run; ++i) {
        uint32_t cv[8];
        bytesToWords(cvs + i * kOutLen, cv);
        pushCv(cv, counter + i);
      }
      chunks = run;
    } else {
      // Push both children rather than their parent: if the input ends here, that parent is
      // the root and must be compressed with the ROOT flag in Digest().
      uint32_t left[8], right[8];
      subtreeChildren(p, chunks, counter, left, right);
      pushCv(left, counter);
      pushCv(right, counter + chunks / 2);
    }
    resetChunk(counter + chunks);
    p += chunks * kChunkLen;
    len -= chunks * kChunkLen;
  }
  if (len > 0) {
    chunkUpdate(p, len);
    // More input sits in the current chunk, so every stacked pair can be joined now.
    mergeStack(chunk_.counter);
  }
}

std::array<uint8_t, 32> Hasher::Digest() const {
  // The node that will become the root: input chaining value, block, length, flags.
  uint32_t cv[8];
  uint8_t block[64] = {};
  uint32_t block_len;
  uint32_t flags;
  size_t i = stack_len_;
  if (chunk_.length() > 0 || stack_len_ == 0) {
    std::memcpy(cv, chunk_.cv, sizeof cv);
    std::memcpy(block, chunk_.block, chunk_.block_len);
    block_len = chunk_.block_len;
    flags = (chunk_.blocks_done == 0 ? kChunkStart : 0) | kChunkEnd;
    if (i > 0) {
      // Not the root after all: fold it into the stack below.
      uint32_t chunk_cv[8];
      compress(cv, block, block_len, chunk_.counter, flags, chunk_cv);
      wordsToBytes(stack_[i - 1], block);
      wordsToBytes(chunk_cv, block + 32);
      std::memcpy(cv, kIV, sizeof cv);
      block_len = kBlockLen;
      flags = kParent;
      --i;
    }
  } else {
    // The input ended on a chunk boundary with every chunk stacked: the newest two entries
    // are joined first, and the root is the last join.
    wordsToBytes(stack_[i - 2], block);
    wordsToBytes(stack_[i - 1], block + 32);
    std::memcpy(cv, kIV, sizeof cv);
    block_len = kBlockLen;
    flags = kParent;
    i -= 2;
  }
  while (i > 0) {
    uint32_t node_cv[8];
    compress(cv, block, block_len, 0, flags, node_cv);
    wordsToBytes(stack_[i - 1], block);
    wordsToBytes(node_cv, block + 32);
    std::memcpy(cv, kIV, sizeof cv);
    block_len = kBlockLen;
    flags = kParent;
    --i;
  }
  uint32_t root[8];
  compress(cv, block, block_len, 0, flags | kRoot, root);
  std::array<uint8_t, 32> out;
  wordsToBytes(root, out.data());
  return out;
}

std::array<uint8_t, 32> Hash(std::span<const uint8_t> data) {
  Hasher h;
  h.Update(data);
  return h.Digest();
}

}  // namespace vesko::checksum::blake3
