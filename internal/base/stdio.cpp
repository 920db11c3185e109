/*
 * Writes bytes to the C output streams and turns stream failures into error values. Both writers
 * go through writeStream, which flushes on every call.
 */
#include "internal/base/stdio.h"

#include <cerrno>
#include <cstdio>

namespace vesko {
namespace {

Result<size_t> writeStream(std::FILE* stream, const char* name, std::span<const std::byte> data) {
  if (std::fwrite(data.data(), 1, data.size(), stream) != data.size() || std::fflush(stream) != 0) {
    // Saved before clearerr can disturb it; if errno was left at 0, EIO stands in.
    const int err = errno;
    std::clearerr(stream);
    return Fail(ErrnoError(std::string("write ") + name, err != 0 ? err : EIO));
  }
  return data.size();
}

}  // namespace

Result<size_t> StdoutWriter::Write(std::span<const std::byte> data) {
  return writeStream(stdout, "/dev/stdout", data);
}

Result<size_t> StderrWriter::Write(std::span<const std::byte> data) {
  std::fflush(stdout);
  return writeStream(stderr, "/dev/stderr", data);
}

void Say(Writer& out, std::string_view text) { (void)out.Write(AsBytes(text)); }

}  // namespace vesko
