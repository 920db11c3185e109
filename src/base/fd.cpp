/*
 * Keeps a descriptor number in one owner at a time, closing it on replacement or on request.
 */
#include "base/fd.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace vesko {

Fd& Fd::operator=(Fd&& other) noexcept {
  // Release leaves -1 in other before its number is stored here, so two objects never close the
  // same descriptor.
  if (this != &other) Reset(other.Release());
  return *this;
}

void Fd::Reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

int Fd::Release() { return std::exchange(fd_, -1); }

Status Fd::Close(std::string_view context) {
  const int fd = Release();
  if (fd < 0) return {};
  if (::close(fd) != 0 && errno != EINTR) return Fail(ErrnoError(context, errno));
  return {};
}

Result<Pipe> OpenPipe(int flags) {
  int fds[2];
  if (::pipe2(fds, flags) != 0) return Fail(ErrnoError("pipe", errno));
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

}  // namespace vesko
