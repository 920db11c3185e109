/*
 * Moves bytes between Reader and Writer objects in chunks, with in-memory and length-limited
 * streams to put at either end. CopyBuffer holds the loop: Copy gives it a heap buffer, and both
 * ReadAll forms run Copy into a StringWriter. A read of 0 bytes ends each loop, so CopyBuffer
 * needs a non-empty buffer, or it stops at once with a total of 0.
 */
#include "base/io.h"

#include <algorithm>
#include <cstring>

namespace vesko {

Result<uint64_t> CopyBuffer(Writer& dst, Reader& src, std::span<std::byte> buf) {
  uint64_t total = 0;
  for (;;) {
    VESKO_ASSIGN_OR_RETURN(size_t n, src.Read(buf));
    if (n == 0) return total;
    // Only the first n bytes are fresh; the rest of buf may still hold an earlier chunk.
    VESKO_RETURN_IF_ERROR(dst.Write(buf.first(n)));
    total += n;
  }
}

Result<uint64_t> Copy(Writer& dst, Reader& src) {
  std::vector<std::byte> buf(kCopyBufferSize);
  return CopyBuffer(dst, src, buf);
}

Result<size_t> ReadFull(Reader& src, std::span<std::byte> buf) {
  size_t got = 0;
  while (got < buf.size()) {
    VESKO_ASSIGN_OR_RETURN(size_t n, src.Read(buf.subspan(got)));
    if (n == 0) break;
    got += n;
  }
  return got;
}

Result<std::string> ReadAll(Reader& src) {
  StringWriter out;
  VESKO_RETURN_IF_ERROR(Copy(out, src));
  return std::move(out.str());
}

Result<std::string> ReadAll(Reader& src, size_t limit) {
  // One byte past the limit tells a body of exactly limit bytes from a longer one.
  LimitReader bounded(src, uint64_t{limit} + 1);
  StringWriter out;
  VESKO_RETURN_IF_ERROR(Copy(out, bounded));
  if (out.str().size() > limit) {
    return Fail("body longer than " + std::to_string(limit) + " bytes", ErrorKind::kTooLarge);
  }
  return std::move(out.str());
}

Result<size_t> MultiWriter::Write(std::span<const std::byte> data) {
  // Writers ahead of the failing one have already taken this data; nothing is rolled back.
  for (Writer* w : writers_) VESKO_RETURN_IF_ERROR(w->Write(data));
  return data.size();
}

Result<size_t> StringReader::Read(std::span<std::byte> buf) {
  // pos_ never passes data_.size(), so the subtraction cannot wrap; at the end n is 0, which
  // signals the end.
  size_t n = std::min(buf.size(), data_.size() - pos_);
  std::memcpy(buf.data(), data_.data() + pos_, n);
  pos_ += n;
  return n;
}

Result<size_t> StringWriter::Write(std::span<const std::byte> data) {
  data_.append(AsText(data));
  return data.size();
}

Result<size_t> LimitReader::Read(std::span<std::byte> buf) {
  if (left_ == 0) return size_t{0};
  // The cast loses nothing, since left_ is smaller than a size_t here.
  if (buf.size() > left_) buf = buf.first(static_cast<size_t>(left_));
  VESKO_ASSIGN_OR_RETURN(size_t n, src_.Read(buf));
  left_ -= n;
  return n;
}

}  // namespace vesko
