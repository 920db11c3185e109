// Checksums of shared archives: BLAKE3 (unkeyed, 32-byte output) written as 64 lower-case
// hexadecimal digits.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/io.h"
#include "checksum/blake3.h"

namespace vesko::checksum {

// An output stream that hashes everything written to it. Writes never fail. The digest can
// be read at any time without ending or resetting the stream. Not thread-safe.
class Hasher final : public Writer {
 public:
  Result<size_t> Write(std::span<const std::byte> data) override;
  std::array<uint8_t, 32> Digest() const;

 private:
  // Writes that do not end on a chunk boundary collect here, so the hasher is fed whole
  // chunks it can hash side by side instead of finishing chunks one block at a time.
  static constexpr size_t kPendingSize = 64 * 1024;
  blake3::Hasher impl_;
  std::unique_ptr<uint8_t[]> pending_;  // allocated at the first unaligned write
  size_t pending_len_ = 0;
};

// A fresh hasher.
Hasher New();

// The checksum text of everything written to `hasher` so far.
std::string Sum(const Hasher& hasher);

// Hashes `src` to its end. A read error is returned unchanged.
Result<std::string> HashReader(Reader& src);

// Hashes the file at `path`. The open error ("open PATH: reason") or read error is returned
// unchanged; the file is closed on every way out.
Result<std::string> HashFile(const std::string& path);

// True exactly when both texts have the same length and bytes. The time taken depends only
// on the length, never on where the texts differ. No case folding, no trimming.
bool Equal(std::string_view a, std::string_view b);

// The checksum text of a digest: two lower-case hex digits per byte, in order.
std::string HexText(const std::array<uint8_t, 32>& digest);

}  // namespace vesko::checksum
