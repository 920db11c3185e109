#include "internal/utils/checksum/checksum.h"

#include <fcntl.h>

#include <memory>

#include "internal/base/file.h"

namespace vesko::checksum {

namespace {

// Large enough that the per-read cost vanishes and the wide kernels see whole subtrees, small
// enough that the block read(2) just copied is still in the core's cache when it is hashed.
constexpr size_t kReadBufferSize = 512 * 1024;

}  // namespace

Result<size_t> Hasher::Write(std::span<const std::byte> data) {
  impl_.Update({reinterpret_cast<const uint8_t*>(data.data()), data.size()});
  return data.size();
}

Hasher New() { return Hasher(); }

std::string HexText(const std::array<uint8_t, 32>& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text(64, '0');
  for (size_t i = 0; i < digest.size(); ++i) {
    text[2 * i] = kDigits[digest[i] >> 4];
    text[2 * i + 1] = kDigits[digest[i] & 0x0f];
  }
  return text;
}

std::string Sum(const Hasher& hasher) { return HexText(hasher.Digest()); }

Result<std::string> HashReader(Reader& src) {
  auto buf = std::make_unique_for_overwrite<std::byte[]>(kReadBufferSize);
  std::span<std::byte> span(buf.get(), kReadBufferSize);
  Hasher hasher;
  for (;;) {
    VESKO_ASSIGN_OR_RETURN(size_t n, src.Read(span));
    if (n == 0) break;
    hasher.Write(span.first(n));
  }
  return Sum(hasher);
}

Result<std::string> HashFile(const std::string& path) {
  VESKO_ASSIGN_OR_RETURN(File file, File::Open(path));
  // Only a hint for the kernel's read-ahead; hashing works the same without it.
  (void)::posix_fadvise(file.fd(), 0, 0, POSIX_FADV_SEQUENTIAL);
  return HashReader(file);
}

bool Equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // volatile keeps the compiler from ending the loop at the first difference.
  volatile unsigned char acc = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    acc = acc | static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return acc == 0;
}

}  // namespace vesko::checksum
