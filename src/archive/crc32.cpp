#include "archive/crc32.h"

#include <isa-l/crc.h>

namespace vesko::archive {
namespace {

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx"))) void zeroUpper() { __builtin_ia32_vzeroupper(); }
#endif

// ISA-L takes its AVX-512 kernel where the CPU has one and returns with the upper halves of
// the vector registers still in use. Every legacy-SSE instruction that follows on the thread
// then pays for that state: packing 1 GiB of text cost 9% more CPU, zlib's deflate coming
// after each block's CRC. Clearing the state keeps ISA-L's speed without that cost.
void clearVectorState() {
#if defined(__x86_64__) || defined(__i386__)
  static const bool kHasAvx = __builtin_cpu_supports("avx");
  if (kHasAvx) zeroUpper();
#endif
}

}  // namespace

uint32_t Crc32(uint32_t crc, std::span<const std::byte> data) {
  crc = crc32_gzip_refl(crc, reinterpret_cast<const unsigned char*>(data.data()), data.size());
  clearVectorState();
  return crc;
}

}  // namespace vesko::archive
