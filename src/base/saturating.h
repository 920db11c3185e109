// Byte counts added up without wrapping: a sum past the 64-bit range stays at its top, which
// no free space can reach.
#pragma once

#include <cstdint>
#include <limits>

namespace vesko {

constexpr uint64_t SaturatingAdd(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max()
                                                      : a + b;
}

}  // namespace vesko
