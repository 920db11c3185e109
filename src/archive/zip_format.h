// The signatures that open each record of a zip archive, shared by the writer and the
// reader's look at the central directory.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vesko::archive {

inline constexpr uint32_t kLocalHeaderSig = 0x04034b50;
inline constexpr uint32_t kDataDescriptorSig = 0x08074b50;
inline constexpr uint32_t kCentralHeaderSig = 0x02014b50;
inline constexpr uint32_t kEnd64Sig = 0x06064b50;
inline constexpr uint32_t kEnd64LocatorSig = 0x07064b50;
inline constexpr uint32_t kEndSig = 0x06054b50;

// The n-byte little-endian number at p, as zip records store their fields.
inline uint64_t LoadLE(const unsigned char* p, int n) {
  uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}
inline uint64_t LoadLE(const std::byte* p, int n) {
  return LoadLE(reinterpret_cast<const unsigned char*>(p), n);
}

}  // namespace vesko::archive
