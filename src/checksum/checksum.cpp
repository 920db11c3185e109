#include "checksum/checksum.h"

#include <fcntl.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "base/file.h"
#include "checksum/blake3_impl.h"

namespace vesko::checksum {

namespace {

// Large enough that the per-read cost vanishes and the wide kernels see whole subtrees, small
// enough that the block read(2) just copied is still in the core's cache when it is hashed.
constexpr size_t kReadBufferSize = 512 * 1024;

}  // namespace

Result<size_t> Hasher::Write(std::span<const std::byte> data) {
  const auto* p = reinterpret_cast<const uint8_t*>(data.data());
  size_t len = data.size();
  if (pending_len_ > 0) {
    size_t take = std::min(kPendingSize - pending_len_, len);
    std::memcpy(pending_.get() + pending_len_, p, take);
    pending_len_ += take;
    p += take;
    len -= take;
    if (pending_len_ < kPendingSize) return data.size();
    impl_.Update({pending_.get(), kPendingSize});
    pending_len_ = 0;
  }
  // Everything hashed so far ends on a chunk boundary; whole chunks go straight through.
  size_t direct = len / blake3::kChunkLen * blake3::kChunkLen;
  if (direct > 0) impl_.Update({p, direct});
  if (len > direct) {
    if (!pending_) pending_ = std::make_unique_for_overwrite<uint8_t[]>(kPendingSize);
    std::memcpy(pending_.get(), p + direct, len - direct);
    pending_len_ = len - direct;
  }
  return data.size();
}

std::array<uint8_t, 32> Hasher::Digest() const {
  if (pending_len_ == 0) return impl_.Digest();
  blake3::Hasher copy = impl_;
  copy.Update({pending_.get(), pending_len_});
  return copy.Digest();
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
    VESKO_RETURN_IF_ERROR(hasher.Write(span.first(n)));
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
