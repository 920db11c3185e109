// An owned POSIX descriptor, and a pipe made of two of them.
#pragma once

#include <string_view>

#include "base/error.h"

namespace vesko {

// Owns one descriptor (or none: -1) and closes it when the object goes. Move-only.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.Release()) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { Reset(); }

  // The descriptor, -1 when none is owned.
  int get() const { return fd_; }
  bool is_open() const { return fd_ >= 0; }

  // Closes the descriptor owned so far, if any, and owns fd instead. A failure to close is
  // not reported: use Close where it matters.
  void Reset(int fd = -1);
  // Gives the descriptor up without closing it; -1 when none was owned.
  int Release();
  // Closes now and reports a failure as "CONTEXT: reason". EINTR counts as closed: Linux
  // releases the descriptor whatever close returns. Owns none afterwards, failed or not;
  // with none owned it does nothing.
  Status Close(std::string_view context);

 private:
  int fd_ = -1;
};

// Both ends of a pipe(2).
struct Pipe {
  Fd read;
  Fd write;
};

// A new pipe made with pipe2 and flags (O_CLOEXEC, O_NONBLOCK, ...). Error: "pipe: reason".
Result<Pipe> OpenPipe(int flags);

}  // namespace vesko
