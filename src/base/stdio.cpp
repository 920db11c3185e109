/*
 * Connects the process's standard streams to Reader and Writer: input goes straight to the
 * descriptor, while both outputs share writeStream, which goes through stdio and flushes on each
 * call.
 */
#include "base/stdio.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace vesko {
namespace {

Result<size_t> writeStream(std::FILE* stream, const char* name, std::span<const std::byte> data) {
  if (std::fwrite(data.data(), 1, data.size(), stream) != data.size() || std::fflush(stream) != 0) {
    // Saved first, because the calls below may change errno; if it is 0, EIO stands in so the
    // error still has a cause.
    const int err = errno;
    // The stream's error flag is sticky and would outlast this failure.
    std::clearerr(stream);
    return Fail(ErrnoError(std::string("write ") + name, err != 0 ? err : EIO));
  }
  return data.size();
}

}  // namespace

Result<size_t> StdinReader::Read(std::span<std::byte> buf) {
  // Returns before the system call; this 0 does not mean the end of input.
  if (buf.empty()) return 0;
  for (;;) {
    ssize_t n = ::read(0, buf.data(), buf.size());
    if (n >= 0) return static_cast<size_t>(n);
    if (errno == EINTR) continue;
    return Fail(ErrnoError("read /dev/stdin", errno));
  }
}

Result<size_t> StdoutWriter::Write(std::span<const std::byte> data) {
  return writeStream(stdout, "/dev/stdout", data);
}

Result<size_t> StderrWriter::Write(std::span<const std::byte> data) {
  std::fflush(stdout);
  return writeStream(stderr, "/dev/stderr", data);
}

void Say(Writer& out, std::string_view text) { (void)out.Write(AsBytes(text)); }

}  // namespace vesko
