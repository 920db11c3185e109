/*
 * Switches a terminal to a quiet line mode or to raw mode and puts the earlier mode back
 * afterwards. Both paths read the current mode, arm a process-wide guard with it, change the mode,
 * and later restore it and release the guard, in that order. While the guard is armed, its signal
 * handlers restore the terminal before they pass the signal on. The guard has one slot, so a
 * second mode change begun before the first ends would overwrite the mode to restore.
 */
#include "term/terminal.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <optional>

#include "base/signals.h"
#include "term/linereader.h"

namespace vesko::term {
namespace {

constexpr std::array<int, 4> kRestoreSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// The mode to put back if a signal ends the process while ours is in force. Written only
// while the handlers are not installed; read by the handler.
std::atomic<bool> g_guard_active{false};
int g_guard_fd = -1;
termios g_guard_mode{};
// g_previous[i] holds the action that kRestoreSignals[i] had before ours, so both arrays must keep
// the same order.
std::array<struct sigaction, kRestoreSignals.size()> g_previous{};

void RestoreThenPassOn(int sig, siginfo_t* info, void* context) {
  // POSIX lists tcsetattr as async-signal-safe, so a handler may call it. It comes first because
  // passing the signal on may end the process.
  if (g_guard_active.load()) ::tcsetattr(g_guard_fd, TCSANOW, &g_guard_mode);
  for (size_t i = 0; i < kRestoreSignals.size(); ++i) {
    if (kRestoreSignals[i] == sig) PassSignalOn(sig, info, context, g_previous[i]);
  }
}

// Keeps `saved` for fd restorable from the signal handlers until released.
void GuardMode(int fd, const termios& saved) {
  g_guard_fd = fd;
  g_guard_mode = saved;
  struct sigaction sa {};
  sa.sa_sigaction = RestoreThenPassOn;
  sa.sa_flags = SA_SIGINFO;
  sigemptyset(&sa.sa_mask);
  for (int sig : kRestoreSignals) sigaddset(&sa.sa_mask, sig);
  for (size_t i = 0; i < kRestoreSignals.size(); ++i) {
    ::sigaction(kRestoreSignals[i], &sa, &g_previous[i]);
  }
  // Set last: a signal that comes before this finds the flag false and is only passed on, which is
  // enough because callers change the mode after this returns.
  g_guard_active.store(true);
}

void ReleaseGuard() {
  g_guard_active.store(false);
  for (size_t i = 0; i < kRestoreSignals.size(); ++i) {
    ::sigaction(kRestoreSignals[i], &g_previous[i], nullptr);
  }
}

Status SetMode(int fd, const termios& mode) {
  while (::tcsetattr(fd, TCSANOW, &mode) != 0) {
    if (errno != EINTR) return Fail(ErrnoError("tcsetattr", errno));
  }
  return {};
}

Result<termios> GetMode(int fd) {
  termios mode{};
  if (::tcgetattr(fd, &mode) != 0) return Fail(ErrnoError("tcgetattr", errno));
  return mode;
}

}  // namespace

bool IsTerminal(int fd) {
  termios mode{};
  return ::tcgetattr(fd, &mode) == 0;
}

Result<Size> TerminalSize(int fd) {
  winsize ws{};
  if (::ioctl(fd, TIOCGWINSZ, &ws) != 0) return Fail(ErrnoError("get terminal size", errno));
  return Size{ws.ws_col, ws.ws_row};
}

Result<std::string> ReadPasswordLineFrom(int fd, const std::function<void()>& on_quiet) {
  VESKO_ASSIGN_OR_RETURN(termios saved, GetMode(fd));
  termios quiet = saved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  // A terminal left without line editing or signal keys gets them here, and ICRNL turns the
  // carriage return of Enter into the line feed that ends the loop.
  quiet.c_lflag |= ICANON | ISIG;
  quiet.c_iflag |= ICRNL;
  GuardMode(fd, saved);
  if (Status s = SetMode(fd, quiet); !s) {
    ReleaseGuard();
    return Fail(s.error());
  }
  if (on_quiet) on_quiet();

  std::string line;
  std::optional<Error> err;
  for (;;) {
    char c;
    ssize_t n = ::read(fd, &c, 1);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = ErrnoError("read", errno);
      break;
    }
    if (n == 0) {
      if (line.empty()) err = Error("the input ended", ErrorKind::kEndOfInput);
      break;
    }
    if (c == '\n') break;
    if (c == '\b') {
      if (!line.empty()) line.pop_back();
      continue;
    }
    if (c == '\r') continue;
    line.push_back(c);
  }

  Status restored = SetMode(fd, saved);
  ReleaseGuard();
  if (err) return Fail(*err);
  if (!restored) return Fail(restored.error());
  return line;
}

Result<std::string> ReadPasswordLine(const std::function<Result<std::string>()>& read_line) {
  if (IsTerminal(STDIN_FILENO)) return ReadPasswordLineFrom(STDIN_FILENO);
  return read_line();
}

Result<RawMode> RawMode::Enter(int fd) {
  VESKO_ASSIGN_OR_RETURN(termios saved, GetMode(fd));
  termios raw = saved;
  raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                        IXON);
  raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  raw.c_cflag |= CS8;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  GuardMode(fd, saved);
  if (Status s = SetMode(fd, raw); !s) {
    ReleaseGuard();
    return Fail(s.error());
  }
  return RawMode(fd, saved);
}

RawMode::RawMode(RawMode&& other) noexcept : fd_(other.fd_), saved_(other.saved_) {
  // With -1 the moved-from object's Leave returns at once, so its destructor does not restore the
  // mode early.
  other.fd_ = -1;
}

RawMode::~RawMode() { (void)Leave(); }

Status RawMode::Leave() {
  if (fd_ < 0) return {};
  int fd = fd_;
  // Cleared before the attempt, so a failed restore is reported once and the destructor does not
  // try again.
  fd_ = -1;
  Status s = SetMode(fd, saved_);
  ReleaseGuard();
  return s;
}

}  // namespace vesko::term
