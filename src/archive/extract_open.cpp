/*
 * Opens a zip through a libzip source that reads from the file but clears selected flag bits on
 * the way. OpenArchive first collects the offsets of those bits with UTF8MarkBytes, which finds
 * the central directory from the file's tail and walks its headers through a Window, then hands
 * them over with the descriptor in a MaskedFile. From then on libzip drives maskedFileCallback,
 * which patches the bytes in memory after reading, so the file itself stays unchanged. A directory
 * that cannot be found or walked yields no marks, and libzip then sees the bytes as they are.
 */
#include "archive/extract_open.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>

#include "archive/zip_format.h"
#include "base/fd.h"

namespace vesko::archive::extraction {
namespace {

// Lengths of the fixed parts only: names, extra fields and comments come on top. kMaxComment is
// the limit of the end record's 16-bit comment length.
constexpr size_t kEndSize = 22;
constexpr size_t kEnd64LocatorSize = 20;
constexpr size_t kEnd64Size = 56;
constexpr size_t kCentralHeaderSize = 46;
constexpr uint64_t kMaxComment = 0xffff;
constexpr unsigned char kUTF8Bit = 0x08;  // bit 11 of the flags, in their high byte

bool preadAll(int fd, unsigned char* buf, size_t n, uint64_t offset) {
  while (n > 0) {
    const ssize_t got = ::pread(fd, buf, n, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    // Zero means the file ended before n bytes came, which counts as a failure although pread sets
    // no errno for it.
    if (got <= 0) return false;
    buf += got;
    n -= static_cast<size_t>(got);
    offset += static_cast<uint64_t>(got);
  }
  return true;
}

// Reads the file through one window, so that walking a directory of many small headers
// takes few system calls.
class Window {
 public:
  Window(int fd, uint64_t size) : fd_(fd), size_(size), buf_(std::make_unique<Buffer>()) {}

  // n bytes (at most the window's size) at offset; nullptr past the end or on a failed read.
  const unsigned char* Get(uint64_t offset, size_t n) {
    // Subtracting only after the first test keeps a huge offset taken from the archive from
    // wrapping around.
    if (offset > size_ || n > size_ - offset || n > buf_->size()) return nullptr;
    // A refill overwrites the buffer, so a pointer from an earlier Get holds only until the next
    // one.
    if (offset < start_ || offset + n > start_ + len_) {
      const size_t want = static_cast<size_t>(std::min<uint64_t>(buf_->size(), size_ - offset));
      // The window counts as empty during the refill, so after a failed read no half-overwritten
      // bytes are served.
      len_ = 0;
      if (!preadAll(fd_, buf_->data(), want, offset)) return nullptr;
      start_ = offset;
      len_ = want;
    }
    return buf_->data() + (offset - start_);
  }

 private:
  // The largest end record with its comment, and the ZIP64 locator before it.
  using Buffer = std::array<unsigned char, 128 * 1024>;
  int fd_;
  uint64_t size_;
  std::unique_ptr<Buffer> buf_;
  uint64_t start_ = 0;
  size_t len_ = 0;
};

// What libzip reads from: the file as stored, but the bytes at marks (sorted) with bit 11
// of the flags cleared.
struct MaskedFile {
  Fd fd;
  uint64_t size = 0;
  uint64_t offset = 0;
  std::vector<uint64_t> marks;
  zip_error_t error;
};

zip_int64_t maskedFileCallback(void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto* f = static_cast<MaskedFile*>(state);
  switch (cmd) {
    case ZIP_SOURCE_OPEN: f->offset = 0; return 0;
    case ZIP_SOURCE_READ: {
      // At or past the end n becomes 0, which libzip takes as the end of the file.
      const uint64_t n = std::min<uint64_t>(len, f->size - std::min(f->offset, f->size));
      auto* out = static_cast<unsigned char*>(data);
      // Cleared so that a file that turns out shorter than size is reported as EIO and not with a
      // stale errno.
      errno = 0;
      if (!preadAll(f->fd.get(), out, static_cast<size_t>(n), f->offset)) {
        zip_error_set(&f->error, ZIP_ER_READ, errno != 0 ? errno : EIO);
        return -1;
      }
      // A read of 50 bytes at 100 with a mark at 109 changes out[9]; marks outside the range read
      // are left for other reads.
      for (auto it = std::lower_bound(f->marks.begin(), f->marks.end(), f->offset);
           it != f->marks.end() && *it < f->offset + n; ++it) {
        out[*it - f->offset] &= static_cast<unsigned char>(~kUTF8Bit);
      }
      f->offset += n;
      return static_cast<zip_int64_t>(n);
    }
    case ZIP_SOURCE_CLOSE: return 0;
    case ZIP_SOURCE_STAT: {
      if (len < sizeof(zip_stat_t)) {
        zip_error_set(&f->error, ZIP_ER_INVAL, 0);
        return -1;
      }
      auto* st = static_cast<zip_stat_t*>(data);
      zip_stat_init(st);
      st->size = f->size;
      st->valid |= ZIP_STAT_SIZE;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR: return zip_error_to_data(&f->error, data, len);
    // Ends the life of the state that OpenArchive released to the source, its descriptor included.
    case ZIP_SOURCE_FREE:
      zip_error_fini(&f->error);
      delete f;
      return 0;
    case ZIP_SOURCE_SEEK: {
      const zip_int64_t to = zip_source_seek_compute_offset(f->offset, f->size, data, len,
                                                            &f->error);
      if (to < 0) return -1;
      f->offset = static_cast<uint64_t>(to);
      return 0;
    }
    case ZIP_SOURCE_TELL: return static_cast<zip_int64_t>(f->offset);
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(
          ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR,
          ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL, ZIP_SOURCE_SUPPORTS, -1);
    default: zip_error_set(&f->error, ZIP_ER_OPNOTSUPP, 0); return -1;
  }
}

}  // namespace

namespace {

std::optional<CentralDirectory> findCentralDirectory(Window& file, uint64_t size) {
  if (size < kEndSize) return std::nullopt;
  // The end record whose comment reaches the end of the file exactly, the last one first.
  const uint64_t lowest = size - kEndSize > kMaxComment ? size - kEndSize - kMaxComment : 0;
  // At most 22 + 65535 = 65557 bytes, so the whole search fits in one window.
  const unsigned char* tail = file.Get(lowest, static_cast<size_t>(size - lowest));
  if (tail == nullptr) return std::nullopt;
  uint64_t end = size - kEndSize;
  for (;; --end) {
    const unsigned char* p = tail + (end - lowest);
    // The signature may also occur inside a comment, so the length must match too: in a file of
    // 1000 bytes with a 10-byte comment, end stops at 968, as 1000 - 968 - 22 = 10.
    if (LoadLE(p, 4) == kEndSig && LoadLE(p + 20, 2) == size - end - kEndSize) break;
    if (end == lowest) return std::nullopt;
  }
  const unsigned char* rec = tail + (end - lowest);
  // Copied out now, since the Get calls below may refill the window that tail points into.
  CentralDirectory cd{LoadLE(rec + 16, 4), LoadLE(rec + 12, 4), LoadLE(rec + 10, 2)};
  uint64_t before = end;  // the directory lies before this
  if (end >= kEnd64LocatorSize) {
    const unsigned char* loc = file.Get(end - kEnd64LocatorSize, kEnd64LocatorSize);
    if (loc != nullptr && LoadLE(loc, 4) == kEnd64LocatorSig) {
      // With a locator present the ZIP64 record replaces all three values and the directory must
      // end before that record. A locator that leads to no such record fails the search; the
      // 32-bit values are not used instead.
      before = LoadLE(loc + 8, 8);
      const unsigned char* rec64 = file.Get(before, kEnd64Size);
      if (rec64 == nullptr || LoadLE(rec64, 4) != kEnd64Sig) return std::nullopt;
      cd = {LoadLE(rec64 + 48, 8), LoadLE(rec64 + 40, 8), LoadLE(rec64 + 32, 8)};
    }
  }
  if (cd.offset > before || cd.size > before - cd.offset) return std::nullopt;
  return cd;
}

}  // namespace

std::optional<CentralDirectory> FindCentralDirectory(int fd, uint64_t size) {
  Window file(fd, size);
  return findCentralDirectory(file, size);
}

std::vector<uint64_t> UTF8MarkBytes(int fd, uint64_t size) {
  Window file(fd, size);
  const std::optional<CentralDirectory> cd = findCentralDirectory(file, size);
  if (!cd) return {};
  const uint64_t cd_offset = cd->offset;
  const uint64_t cd_size = cd->size;

  std::vector<uint64_t> marks;
  const uint64_t cd_end = cd_offset + cd_size;
  for (uint64_t at = cd_offset; at < cd_end;) {
    const unsigned char* h = file.Get(at, kCentralHeaderSize);
    // One bad header drops the marks found so far: the result is complete or empty.
    if (h == nullptr || LoadLE(h, 4) != kCentralHeaderSig) return {};
    // The flags are bytes 8 and 9 of the header, so a header at 100 gives the mark 109. Walking
    // forward keeps marks sorted, as the callback's lower_bound needs.
    if ((h[9] & kUTF8Bit) != 0) marks.push_back(at + 9);
    at += kCentralHeaderSize + LoadLE(h + 28, 2) + LoadLE(h + 30, 2) + LoadLE(h + 32, 2);
  }
  return marks;
}

Result<ZipArchive> OpenArchive(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.is_open()) return Fail(ErrnoError("open " + path, errno));
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return Fail(ErrnoError("stat " + path, errno));

  auto state = std::make_unique<MaskedFile>();
  state->size = static_cast<uint64_t>(st.st_size);
  state->marks = UTF8MarkBytes(fd.get(), state->size);
  state->fd = std::move(fd);
  zip_error_init(&state->error);

  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_function_create(maskedFileCallback, state.get(), &err);
  if (src == nullptr) {
    // The source was not created, so state is still owned here and frees the rest itself.
    zip_error_fini(&state->error);
    Error e = ZipError(&err);
    zip_error_fini(&err);
    return Fail(std::move(e));
  }
  (void)state.release();  // the source frees it
  zip_t* za = zip_open_from_source(src, ZIP_RDONLY, &err);
  if (za == nullptr) {
    // libzip takes over the source only on success; freeing it here also deletes the state through
    // ZIP_SOURCE_FREE.
    zip_source_free(src);
    Error e = ZipError(&err);
    zip_error_fini(&err);
    return Fail(std::move(e));
  }
  zip_error_fini(&err);
  return ZipArchive(za);
}

}  // namespace vesko::archive::extraction
