// CRC-32 of zip entries (the gzip polynomial, bit-reflected), computed with ISA-L.
#pragma once

#include <cstdint>
#include <span>

namespace vesko::archive {

// crc continued over data; 0 starts a new one. The same value as zlib's crc32.
uint32_t Crc32(uint32_t crc, std::span<const std::byte> data);

}  // namespace vesko::archive
