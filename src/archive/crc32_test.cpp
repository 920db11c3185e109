/*
 * Compares Crc32 with zlib's crc32 on empty, short and 200000-byte input, whole and in two chained
 * calls.
 */
#include "archive/crc32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

namespace vesko::archive {
namespace {

// The view borrows s, so a temporary argument serves only within its full expression.
std::span<const std::byte> bytes(const std::string& s) {
  return {reinterpret_cast<const std::byte*>(s.data()), s.size()};
}

uLong zlibCrc(const std::string& s) {
  return crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size()));
}

TEST(Crc32Test, SameAsZlibWholeAndContinued) {
  const std::string big(200000, 'x');
  for (const std::string& text : {std::string(), std::string("123456789"), big}) {
    SCOPED_TRACE(text.size());
    EXPECT_EQ(Crc32(0, bytes(text)), zlibCrc(text));
    // 9 bytes split into 3 and 6; empty text gives two empty parts.
    const std::string head = text.substr(0, text.size() / 3);
    const std::string tail = text.substr(text.size() / 3);
    EXPECT_EQ(Crc32(Crc32(0, bytes(head)), bytes(tail)), zlibCrc(text));
  }
  // A fixed value, independent of the linked zlib.
  EXPECT_EQ(Crc32(0, bytes("123456789")), 0xCBF43926u);
}

}  // namespace
}  // namespace vesko::archive
