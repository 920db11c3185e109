/*
 * Exercises the terminal functions against pseudo-terminals, so no real terminal is needed. A test
 * plays the user on the master side while the code under test works on the slave, and the checks
 * look at what was read, what was echoed and which mode flags are in force. A password read blocks
 * until input comes, so tests type from another thread, type in the prompt callback, queue the
 * bytes first, or run the read in a child process.
 */
#include "term/terminal.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace vesko::term {
namespace {

// A pseudo-terminal: the test types on `master`, the code under test reads `slave`.
struct Pty {
  Pty() {
    // unlockpt has to come before the slave is opened. O_NOCTTY keeps the pair from becoming the
    // controlling terminal of the test process.
    master = ::posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(master, 0);
    EXPECT_EQ(::grantpt(master), 0);
    EXPECT_EQ(::unlockpt(master), 0);
    slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    EXPECT_GE(slave, 0);
  }
  ~Pty() {
    ::close(slave);
    ::close(master);
  }
  void Type(const std::string& s) const {
    ASSERT_EQ(::write(master, s.data(), s.size()), static_cast<ssize_t>(s.size()));
  }
  // What the terminal showed back (echo), without blocking.
  std::string Shown() const {
    // Without O_NONBLOCK the read loop would hang once the echo is drained; with it, read returns
    // -1 and ends the loop. The old flags go back so later use of the master is unchanged.
    int flags = ::fcntl(master, F_GETFL);
    ::fcntl(master, F_SETFL, flags | O_NONBLOCK);
    std::string out;
    char buf[256];
    ssize_t n;
    while ((n = ::read(master, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    ::fcntl(master, F_SETFL, flags);
    return out;
  }
  // The mode belongs to the terminal, not to a descriptor or process, so this sees changes made by
  // another thread or by a forked child.
  tcflag_t Lflag() const {
    termios t{};
    ::tcgetattr(slave, &t);
    return t.c_lflag;
  }
  int master = -1;
  int slave = -1;
};

TEST(TerminalTest, IsTerminal) {
  Pty pty;
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  int null = ::open("/dev/null", O_RDONLY);
  EXPECT_TRUE(IsTerminal(pty.slave));
  EXPECT_FALSE(IsTerminal(fds[0]));
  EXPECT_FALSE(IsTerminal(null));
  EXPECT_FALSE(IsTerminal(-1));
  ::close(fds[0]);
  ::close(fds[1]);
  ::close(null);
}

TEST(TerminalTest, TerminalSize) {
  Pty pty;
  winsize ws{};
  ws.ws_col = 132;
  ws.ws_row = 43;
  ASSERT_EQ(::ioctl(pty.master, TIOCSWINSZ, &ws), 0);
  Result<Size> got = TerminalSize(pty.slave);
  ASSERT_TRUE(got.has_value()) << got.error().text();
  EXPECT_EQ(got->columns, 132);
  EXPECT_EQ(got->rows, 43);

  int null = ::open("/dev/null", O_RDONLY);
  Result<Size> none = TerminalSize(null);
  ::close(null);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().text(), "get terminal size: inappropriate ioctl for device");
}

bool WaitForEchoOff(const Pty& pty) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Polls every 2 ms for up to 10 seconds. The flag is read once more at the end, so the result
  // tells the terminal's state and not whether time ran out.
  while ((pty.Lflag() & ECHO) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return !(pty.Lflag() & ECHO);
}

// Two backspaces take "et" off "secret", so adding "XY" gives "secrXY"; on an empty line they do
// nothing, so "\b\bab" gives "ab".
TEST(TerminalTest, PasswordLineIsNotEchoedAndModeComesBack) {
  struct Case {
    std::string typed;
    std::string want;
  } cases[] = {
      {"hunter2\n", "hunter2"},
      {"  pass word \r", "  pass word "},  // Enter sends a carriage return
      {"secret\b\bXY\n", "secrXY"},
      {"\b\bab\n", "ab"},
      {"\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    Pty pty;
    ASSERT_TRUE(pty.Lflag() & ECHO);
    // Typed once echo is off, as a person does after the prompt; typed earlier, the
    // terminal would have shown it already.
    Result<std::string> got = Fail("not read");
    // The read blocks until the line is typed, so it needs its own thread; its result is checked
    // only after join.
    std::thread reader([&] { got = ReadPasswordLineFrom(pty.slave); });
    ASSERT_TRUE(WaitForEchoOff(pty));
    pty.Type(c.typed);
    reader.join();
    ASSERT_TRUE(got.has_value()) << got.error().text();
    EXPECT_EQ(*got, c.want);
    EXPECT_EQ(pty.Shown(), "");
    EXPECT_TRUE(pty.Lflag() & ECHO);
  }
}

// The prompt is written once echo is off: a password typed the moment it appears (or
// pasted) is not shown.
TEST(TerminalTest, PasswordPromptComesOnceEchoIsOff) {
  Pty pty;
  bool echo_at_prompt = true;
  Result<std::string> got = ReadPasswordLineFrom(pty.slave, [&] {
    echo_at_prompt = (pty.Lflag() & ECHO) != 0;
    // Typed before the first read starts: the bytes wait in the terminal's input queue, so one
    // thread is enough here.
    pty.Type("typed at once\n");
  });
  ASSERT_TRUE(got.has_value()) << got.error().text();
  EXPECT_EQ(*got, "typed at once");
  EXPECT_FALSE(echo_at_prompt);
  EXPECT_EQ(pty.Shown(), "");
}

TEST(TerminalTest, PasswordLineAtEndOfInput) {
  Pty pty;
  // In canonical mode this makes the coming read return 0 with nothing collected, which is the
  // end-of-input case.
  pty.Type("\x04");  // Ctrl-D on an empty line
  Result<std::string> got = ReadPasswordLineFrom(pty.slave);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().text(), "the input ended");
  EXPECT_TRUE(got.error().Is(ErrorKind::kEndOfInput));
  EXPECT_TRUE(pty.Lflag() & ECHO);

  int null = ::open("/dev/null", O_RDONLY);
  // Fails at reading the mode, before the guard's handlers are installed.
  Result<std::string> not_tty = ReadPasswordLineFrom(null);
  ::close(null);
  ASSERT_FALSE(not_tty.has_value());
  EXPECT_EQ(not_tty.error().text(), "tcgetattr: inappropriate ioctl for device");
}

TEST(TerminalTest, PasswordLineFromPipeUsesLineReader) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  int saved = ::dup(STDIN_FILENO);
  // With a pipe on descriptor 0 IsTerminal is false, so the callback is used; the pipe itself is
  // never read.
  ASSERT_EQ(::dup2(fds[0], STDIN_FILENO), STDIN_FILENO);
  int calls = 0;
  Result<std::string> got = ReadPasswordLine([&]() -> Result<std::string> {
    ++calls;
    return std::string(" from the line reader ");
  });
  ::dup2(saved, STDIN_FILENO);
  ::close(saved);
  ::close(fds[0]);
  ::close(fds[1]);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, " from the line reader ");
  EXPECT_EQ(calls, 1);
}

// _exit may be called from a signal handler, and status 7 sets this end apart from the child's
// normal exit with 0.
void ExitSeven(int) { ::_exit(7); }

// Runs a password read on the pty in a child, signals it once echo is off, and returns the
// child's wait status.
int SignalDuringPasswordRead(const Pty& pty, int sig, bool own_handler) {
  pid_t pid = ::fork();
  if (pid == 0) {
    // Installed before the read, so that the guard finds it as the earlier action and passes the
    // signal to it.
    if (own_handler) ::signal(sig, ExitSeven);
    (void)ReadPasswordLineFrom(pty.slave);
    ::_exit(0);
  }
  // Echo goes off only after the guard is armed, so a signal sent from here on meets the restoring
  // handler.
  EXPECT_TRUE(WaitForEchoOff(pty)) << "the child switched echo off";
  ::kill(pid, sig);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

TEST(TerminalTest, SignalDuringPasswordReadRestoresEcho) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    {
      Pty pty;
      int status = SignalDuringPasswordRead(pty, sig, false);
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "default action kept";
      EXPECT_TRUE(pty.Lflag() & ECHO);
    }
    {
      Pty pty;
      int status = SignalDuringPasswordRead(pty, sig, true);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7) << "earlier handler still runs";
      EXPECT_TRUE(pty.Lflag() & ECHO);
    }
  }
}

TEST(TerminalTest, RawModeEnterAndLeave) {
  Pty pty;
  termios before{};
  ASSERT_EQ(::tcgetattr(pty.slave, &before), 0);
  {
    Result<RawMode> raw = RawMode::Enter(pty.slave);
    ASSERT_TRUE(raw.has_value()) << raw.error().text();
    termios now{};
    ::tcgetattr(pty.slave, &now);
    EXPECT_EQ(now.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
    EXPECT_EQ(now.c_oflag & OPOST, 0u);
    EXPECT_EQ(now.c_iflag & (ICRNL | IXON), 0u);
    EXPECT_EQ(now.c_cc[VMIN], 1);
    // With ISIG off the byte 0x03 raises no signal, and with ICANON off the read returns without
    // waiting for a line feed.
    pty.Type("\x03q");  // Ctrl-C arrives as a byte
    char keys[2];
    ASSERT_EQ(::read(pty.slave, keys, 2), 2);
    EXPECT_EQ(std::string(keys, 2), "\x03q");
    ASSERT_TRUE(raw->Leave().has_value());
    ASSERT_TRUE(raw->Leave().has_value()) << "second leave does nothing";
  }
  termios after{};
  ::tcgetattr(pty.slave, &after);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);

  {
    Result<RawMode> raw = RawMode::Enter(pty.slave);
    ASSERT_TRUE(raw.has_value());
  }  // left by the destructor
  ::tcgetattr(pty.slave, &after);
  EXPECT_EQ(after.c_lflag, before.c_lflag);

  int null = ::open("/dev/null", O_RDONLY);
  Result<RawMode> none = RawMode::Enter(null);
  ::close(null);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().text(), "tcgetattr: inappropriate ioctl for device");
}

}  // namespace
}  // namespace vesko::term
