/*
 * Follows real pipe descriptors through move, reset, release and close, asking the kernel after
 * each step whether the number is still open, and then checks the error of a failed close.
 */
#include "base/fd.h"

#include <fcntl.h>
#include <unistd.h>

#include <utility>

#include <gtest/gtest.h>

namespace vesko {
namespace {

bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(FdTest, OwnsUntilReleasedMovedOrClosed) {
  auto pipe = OpenPipe(O_CLOEXEC);
  ASSERT_TRUE(pipe.has_value()) << pipe.error().text();
  const int read_end = pipe->read.get();
  const int write_end = pipe->write.get();
  EXPECT_TRUE((::fcntl(read_end, F_GETFD) & FD_CLOEXEC) != 0);

  Fd moved = std::move(pipe->read);
  EXPECT_FALSE(pipe->read.is_open());
  EXPECT_EQ(moved.get(), read_end);
  moved.Reset();
  EXPECT_FALSE(isOpen(read_end));

  const int raw = pipe->write.Release();
  EXPECT_EQ(raw, write_end);
  EXPECT_FALSE(pipe->write.is_open());
  // Released means given up, not closed: the number stays open until again takes it over and
  // closes it.
  EXPECT_TRUE(isOpen(raw));
  Fd again(raw);
  EXPECT_TRUE(again.Close("close pipe").has_value());
  EXPECT_FALSE(again.is_open());
  EXPECT_FALSE(isOpen(raw));
  EXPECT_TRUE(again.Close("close pipe").has_value());  // none owned: nothing to do
}

TEST(FdTest, CloseReportsAFailureWithItsContext) {
  // A number no descriptor has: close fails with EBADF.
  Fd bogus(1 << 20);
  auto closed = bogus.Close("close input");
  ASSERT_FALSE(closed.has_value());
  // The context, then the EBADF text with its first letter lower-cased by ErrnoText.
  EXPECT_EQ(closed.error().text(), "close input: bad file descriptor");
  EXPECT_FALSE(bogus.is_open());
}

}  // namespace
}  // namespace vesko
