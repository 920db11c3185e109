// The signatures that open each record of a zip archive, shared by the writer and the
// reader's look at the central directory.
#pragma once

#include <cstdint>

namespace vesko::archive {

inline constexpr uint32_t kLocalHeaderSig = 0x04034b50;
inline constexpr uint32_t kDataDescriptorSig = 0x08074b50;
inline constexpr uint32_t kCentralHeaderSig = 0x02014b50;
inline constexpr uint32_t kEnd64Sig = 0x06064b50;
inline constexpr uint32_t kEnd64LocatorSig = 0x07064b50;
inline constexpr uint32_t kEndSig = 0x06054b50;

}  // namespace vesko::archive
