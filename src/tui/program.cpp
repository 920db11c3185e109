#include "tui/program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

#include "base/cancel.h"
#include "base/fd.h"
#include "base/signals.h"
#include "term/terminal.h"

namespace vesko::tui {
namespace {

// ---- What the signal handlers need, set while a program runs. ----

constexpr std::array<int, 4> kEndSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr std::array<int, 5> kCrashSignals = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

std::atomic<bool> g_active{false};
int g_out_fd = -1;
int g_in_fd = -1;
bool g_have_mode = false;
termios g_mode{};
std::atomic<int> g_wake_fd{-1};
std::atomic<bool> g_resized{false};
std::atomic<bool> g_suspend{false};
std::array<struct sigaction, kEndSignals.size()> g_prev_end{};
std::array<struct sigaction, kCrashSignals.size()> g_prev_crash{};
struct sigaction g_prev_winch {};
struct sigaction g_prev_tstp {};

// Async-signal-safe: only write(2) and tcsetattr(3).
void restoreScreen() {
  if (!g_active.exchange(false)) return;
  size_t left = sizeof(kLeaveScreen) - 1;
  const char* p = kLeaveScreen;
  while (left > 0) {
    ssize_t n = ::write(g_out_fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (g_have_mode) ::tcsetattr(g_in_fd, TCSANOW, &g_mode);
}

void onEndSignal(int sig, siginfo_t* info, void* context) {
  const int saved_errno = errno;
  restoreScreen();
  for (size_t i = 0; i < kEndSignals.size(); ++i) {
    if (kEndSignals[i] == sig) PassSignalOn(sig, info, context, g_prev_end[i]);
  }
  errno = saved_errno;
}

void onCrashSignal(int sig) {
  restoreScreen();
  // Back to the default action, delivered again when this handler returns.
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

// Raises a flag for the loop and wakes it; async-signal-safe.
void wakeLoop(std::atomic<bool>& flag, char why) {
  const int saved_errno = errno;
  flag.store(true);
  int fd = g_wake_fd.load();
  if (fd >= 0) (void)!::write(fd, &why, 1);
  errno = saved_errno;
}

void onResize(int) { wakeLoop(g_resized, 'w'); }

// SIGTSTP: the loop gives the terminal back before the process stops (Session::Suspend).
void onSuspend(int) { wakeLoop(g_suspend, 'z'); }

void installHandlers() {
  struct sigaction sa {};
  sigemptyset(&sa.sa_mask);
  for (int sig : kEndSignals) sigaddset(&sa.sa_mask, sig);
  sa.sa_sigaction = onEndSignal;
  sa.sa_flags = SA_SIGINFO;
  for (size_t i = 0; i < kEndSignals.size(); ++i) ::sigaction(kEndSignals[i], &sa, &g_prev_end[i]);

  struct sigaction crash {};
  sigemptyset(&crash.sa_mask);
  crash.sa_handler = onCrashSignal;
  crash.sa_flags = static_cast<int>(SA_RESETHAND);
  for (size_t i = 0; i < kCrashSignals.size(); ++i) {
    ::sigaction(kCrashSignals[i], &crash, &g_prev_crash[i]);
  }

  struct sigaction winch {};
  sigemptyset(&winch.sa_mask);
  winch.sa_handler = onResize;
  winch.sa_flags = SA_RESTART;
  ::sigaction(SIGWINCH, &winch, &g_prev_winch);

  struct sigaction tstp {};
  sigemptyset(&tstp.sa_mask);
  tstp.sa_handler = onSuspend;
  tstp.sa_flags = SA_RESTART;
  ::sigaction(SIGTSTP, &tstp, &g_prev_tstp);
}

void restoreHandlers() {
  ::sigaction(SIGTSTP, &g_prev_tstp, nullptr);
  ::sigaction(SIGWINCH, &g_prev_winch, nullptr);
  for (size_t i = 0; i < kCrashSignals.size(); ++i)
    ::sigaction(kCrashSignals[i], &g_prev_crash[i], nullptr);
  for (size_t i = 0; i < kEndSignals.size(); ++i)
    ::sigaction(kEndSignals[i], &g_prev_end[i], nullptr);
}

Status writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, 100);
        continue;
      }
      return Fail(ErrnoError("write", errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// Results of commands on their way to the loop, each as the step that applies it. Shared
// with the worker threads, which may post after the loop has ended (they are joined only
// then).
struct Inbox {
  using Applying = std::function<Step()>;
  std::mutex mu;
  std::deque<Applying> messages;
  Pipe wake;  // one byte per post, so the loop's poll returns

  void Post(Applying msg) {
    {
      std::lock_guard<std::mutex> lock(mu);
      messages.push_back(std::move(msg));
    }
    char b = 'm';
    (void)!::write(wake.write.get(), &b, 1);
  }
  std::deque<Applying> Take() {
    std::lock_guard<std::mutex> lock(mu);
    return std::exchange(messages, {});
  }
};

// The threads of running commands. Each runs with the stop token of the program, so the
// transport ends its transfers when the program ends; the threads are then joined, and
// whatever a command made (a temporary archive) is gone with it. Threads block every
// signal: handlers run on the loop's thread.
class Workers {
 public:
  Workers() = default;
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;
  ~Workers() {
    stop_.request_stop();
    for (Worker& w : workers_) w.thread.join();
  }

  void Start(std::function<void()> work) {
    // Finished threads are joined here, so the list stays as long as what runs.
    std::erase_if(workers_, [](Worker& w) {
      if (!w.done->load()) return false;
      w.thread.join();
      return true;
    });
    auto done = std::make_shared<std::atomic<bool>>(false);
    SignalsBlocked blocked;
    std::thread thread([work = std::move(work), done, token = stop_.get_token()] {
      StopScope scope(token);
      work();
      done->store(true);
    });
    workers_.push_back({std::move(thread), std::move(done)});
  }

 private:
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::stop_source stop_;
  std::vector<Worker> workers_;
};

std::optional<WindowSizeMsg> querySize(const Options& options) {
  for (int fd : {options.out_fd, options.in_fd}) {
    auto size = term::TerminalSize(fd);
    if (size && size->columns > 0 && size->rows > 0)
      return WindowSizeMsg{size->columns, size->rows};
  }
  return std::nullopt;
}

// The terminal state a running program holds, given back on every way out.
class Session {
 public:
  Status Start(const Options& options, int wake_fd) {
    out_fd_ = options.out_fd;
    in_fd_ = options.in_fd;
    VESKO_RETURN_IF_ERROR(EnterRaw());
    g_in_fd = options.in_fd;
    g_out_fd = options.out_fd;
    g_wake_fd.store(wake_fd);
    g_resized.store(false);
    g_suspend.store(false);
    installHandlers();
    handlers_ = true;
    g_active.store(true);
    return writeAll(out_fd_, kEnterScreen);
  }

  // The terminal's suspend character as it was before raw mode; none when in_fd is no
  // terminal.
  std::optional<unsigned char> SuspendByte() const { return suspend_byte_; }

  // After SIGTSTP or the suspend key: everything given back as before the program (screen,
  // mode, handlers), then the stop as the signal's own action would do it (the system
  // discards it in an orphaned process group), then, once continued, all of it taken again
  // in the order Start takes it. The caller repaints.
  Status Suspend() {
    restoreScreen();
    restoreHandlers();
    if (raw_) (void)raw_->Leave();
    raw_.reset();
    g_have_mode = false;
    ::raise(SIGTSTP);
    // The shell may have changed the mode meanwhile: it is read afresh.
    VESKO_RETURN_IF_ERROR(EnterRaw());
    installHandlers();
    g_active.store(true);
    return writeAll(out_fd_, kEnterScreen);
  }

  ~Session() {
    if (handlers_) {
      restoreScreen();
      restoreHandlers();
      g_wake_fd.store(-1);
    }
    if (raw_) (void)raw_->Leave();
    g_have_mode = false;
  }

 private:
  Status EnterRaw() {
    if (!term::IsTerminal(in_fd_)) return {};
    termios mode{};
    suspend_byte_.reset();
    if (::tcgetattr(in_fd_, &mode) == 0) {
      g_mode = mode;
      g_have_mode = true;
      suspend_byte_ = mode.c_cc[VSUSP];
    }
    auto raw = term::RawMode::Enter(in_fd_);
    if (!raw) {
      g_have_mode = false;
      return Fail(raw.error());
    }
    raw_.emplace(std::move(*raw));
    return {};
  }

  int out_fd_ = -1;
  int in_fd_ = -1;
  bool handlers_ = false;
  std::optional<term::RawMode> raw_;
  std::optional<unsigned char> suspend_byte_;
};

}  // namespace

std::vector<std::string> SplitLines(const std::string& view) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (;;) {
    size_t nl = view.find('\n', start);
    if (nl == std::string::npos) {
      lines.push_back(view.substr(start));
      return lines;
    }
    lines.push_back(view.substr(start, nl - start));
    start = nl + 1;
  }
}

std::string RenderDiff(const std::vector<std::string>& before,
                       const std::vector<std::string>& after, Repaint repaint) {
  std::string out;
  const bool full = repaint == Repaint::kFull;
  if (full) out += "\x1b[H\x1b[2J";
  const size_t rows = std::max(before.size(), after.size());
  for (size_t i = 0; i < rows; ++i) {
    const std::string at = "\x1b[" + std::to_string(i + 1) + ";1H";
    if (i >= after.size()) {
      if (!full) out += at + "\x1b[2K";
      continue;
    }
    if (!full && i < before.size() && before[i] == after[i]) continue;
    if (full && after[i].empty()) continue;
    out += at + after[i] + "\x1b[K";
  }
  return out;
}

Status RunLoop(const Loop& loop, const Options& options) {
  auto inbox = std::make_shared<Inbox>();
  VESKO_ASSIGN_OR_RETURN(inbox->wake, OpenPipe(O_CLOEXEC | O_NONBLOCK));

  // Declared first, so the terminal is given back before the commands are waited for.
  Workers workers;
  Session session;
  VESKO_RETURN_IF_ERROR(session.Start(options, inbox->wake.write.get()));

  KeyDecoder decoder;
  decoder.SetSuspendByte(session.SuspendByte());
  std::vector<std::string> shown;
  bool repaint = true;
  bool quit = false;
  bool input_open = true;

  auto dispatch = [&](Step step) {
    if (step.quit) {
      quit = true;
    } else if (step.work) {
      workers.Start([inbox, work = std::move(step.work)] { inbox->Post(work()); });
    }
  };
  std::optional<Error> write_error;
  auto draw = [&] {
    if (write_error) return;
    std::vector<std::string> lines = SplitLines(loop.view());
    if (!repaint && lines == shown) return;
    std::string bytes = RenderDiff(shown, lines, repaint ? Repaint::kFull : Repaint::kChanged);
    repaint = false;
    shown = std::move(lines);
    if (Status s = writeAll(options.out_fd, bytes); !s) write_error = s.error();
  };
  // Every message is followed by a drawing of the view it left.
  auto deliver = [&](const auto& update) {
    if (quit) return;
    dispatch(update());
    draw();
  };
  auto resized = [&](const WindowSizeMsg& size) { deliver([&] { return loop.resize(size); }); };
  auto pressed = [&](std::string key) {
    deliver([&] { return loop.key(KeyMsg{std::move(key)}); });
  };

  // Raw mode turns the terminal's own suspend key into a byte; it stops the program just
  // as SIGTSTP does, and the model never sees it. Once continued, the whole screen is drawn
  // afresh at the size it has now.
  auto suspend = [&]() -> Status {
    VESKO_RETURN_IF_ERROR(session.Suspend());
    decoder.SetSuspendByte(session.SuspendByte());
    repaint = true;
    if (auto size = querySize(options)) {
      resized(*size);
    } else {
      draw();
    }
    return {};
  };
  auto handle = [&](std::string key) -> Status {
    if (key != kSuspendKey) {
      pressed(std::move(key));
    } else if (!quit) {
      return suspend();
    }
    return {};
  };

  if (auto size = querySize(options)) resized(*size);
  dispatch(loop.init());
  draw();

  std::array<char, 4096> buf;
  while (!quit) {
    pollfd pfds[2] = {{inbox->wake.read.get(), POLLIN, 0}, {options.in_fd, POLLIN, 0}};
    const nfds_t count = input_open ? 2 : 1;
    int timeout = -1;
    if (auto deadline = decoder.Deadline()) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      timeout = static_cast<int>(std::max<int64_t>(left, 0));
    }
    int ready = ::poll(pfds, count, timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return Fail(ErrnoError("poll", errno));
    }
    if (pfds[0].revents & POLLIN) {
      char drain[256];
      while (::read(inbox->wake.read.get(), drain, sizeof drain) > 0) {
      }
      if (g_suspend.exchange(false)) VESKO_RETURN_IF_ERROR(suspend());
      if (g_resized.exchange(false)) {
        if (auto size = querySize(options)) {
          repaint = true;
          resized(*size);
        }
      }
      for (Inbox::Applying& apply : inbox->Take()) deliver(apply);
    }
    if (input_open && (pfds[1].revents & POLLNVAL)) input_open = false;
    if (input_open && (pfds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
      ssize_t n = ::read(options.in_fd, buf.data(), buf.size());
      if (n < 0 && errno != EINTR && errno != EAGAIN) return Fail(ErrnoError("read", errno));
      if (n == 0) input_open = false;
      if (n > 0) {
        for (auto& key :
             decoder.Feed(std::string_view(buf.data(), static_cast<size_t>(n)), Clock::now())) {
          VESKO_RETURN_IF_ERROR(handle(std::move(key)));
        }
      }
    }
    for (auto& key : decoder.Expire(Clock::now())) VESKO_RETURN_IF_ERROR(handle(std::move(key)));
    if (write_error) return Fail(*write_error);
  }
  return {};
}

}  // namespace vesko::tui
