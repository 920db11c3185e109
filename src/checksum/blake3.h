// BLAKE3 in its plain hashing mode with a 32-byte output.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace vesko::checksum::blake3 {

// Instruction sets the many-chunks kernels can use. On x86-64 each includes the narrower
// ones; NEON is AArch64's and the only one there.
enum class Backend { kPortable, kSse41, kAvx2, kAvx512, kNeon };
// Every backend, narrowest first; BackendSupported tells which this build and CPU can run.
inline constexpr Backend kAllBackends[] = {Backend::kPortable, Backend::kSse41, Backend::kAvx2,
                                           Backend::kAvx512, Backend::kNeon};

// The widest backend this CPU (and OS) supports.
Backend BestBackend();
// Whether this build and CPU can run `backend`; the portable code runs everywhere.
bool BackendSupported(Backend backend);
// The backend in use: BestBackend() unless a test forced another.
Backend ActiveBackend();
const char* BackendName(Backend backend);
// Test and benchmark hook: makes every hasher of the process use `backend` from now on.
// Returns false (and changes nothing) when the CPU lacks it. Not for use while other threads
// are hashing.
bool ForceBackendForTesting(Backend backend);

// Incremental hasher: any sequence of Update calls gives the hash of their concatenation.
// Digest() may be called at any time and does not change the state. Not thread-safe.
class Hasher {
 public:
  Hasher();
  void Update(std::span<const uint8_t> data);
  std::array<uint8_t, 32> Digest() const;

 private:
  struct ChunkState {
    uint32_t cv[8];
    uint64_t counter;
    uint8_t block[64];
    uint8_t block_len;
    uint8_t blocks_done;
    size_t length() const { return size_t{blocks_done} * 64 + block_len; }
  };
  void ResetChunk(uint64_t counter);
  void ChunkUpdate(const uint8_t* data, size_t len);
  void ChunkChainingValue(uint32_t out[8]) const;
  void PushCv(const uint32_t cv[8], uint64_t first_chunk);
  void MergeStack(uint64_t total_chunks);

  ChunkState chunk_;
  // Chaining values of completed subtrees, largest first. Merging is lazy: the newest entry
  // is joined with its sibling only when more input shows the pair is not the root.
  // 2^64 bytes need 54 levels; one more for the lazily kept pair.
  uint32_t stack_[56][8];
  size_t stack_len_ = 0;
};

// One-shot hash of a buffer.
std::array<uint8_t, 32> Hash(std::span<const uint8_t> data);

}  // namespace vesko::checksum::blake3
