#include "tui/program.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "base/cancel.h"
#include "test/support/temp_dir.h"

namespace vesko::tui {
namespace {

using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using namespace std::chrono_literals;

TEST(RenderDiffTest, WritesOnlyWhatChanged) {
  const struct {
    std::string name;
    std::vector<std::string> before, after;
    Repaint repaint;
    std::string want;
  } cases[] = {
      {"first frame",
       {},
       {"title", "", "row"},
       Repaint::kFull,
       "\x1b[H\x1b[2J\x1b[1;1Htitle\x1b[K\x1b[3;1Hrow\x1b[K"},
      {"same", {"a", "b"}, {"a", "b"}, Repaint::kChanged, ""},
      {"one line", {"a", "b", "c"}, {"a", "B", "c"}, Repaint::kChanged, "\x1b[2;1HB\x1b[K"},
      {"longer", {"a"}, {"a", "b"}, Repaint::kChanged, "\x1b[2;1Hb\x1b[K"},
      {"shorter", {"a", "b", "c"}, {"a"}, Repaint::kChanged, "\x1b[2;1H\x1b[2K\x1b[3;1H\x1b[2K"},
      {"emptied line", {"a", "b"}, {"a", ""}, Repaint::kChanged, "\x1b[2;1H\x1b[K"},
      {"repaint after resize", {"a", "b"}, {"a"}, Repaint::kFull, "\x1b[H\x1b[2J\x1b[1;1Ha\x1b[K"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RenderDiff(c.before, c.after, c.repaint), c.want);
  }
}

TEST(RenderDiffTest, SplitLines) {
  EXPECT_THAT(SplitLines("a\n\nb"), ElementsAre("a", "", "b"));
  EXPECT_THAT(SplitLines("a\n"), ElementsAre("a", ""));
  EXPECT_THAT(SplitLines(""), ElementsAre(""));
}

// The recorder's messages: keys, sizes and the texts its commands return.
using Msg = std::variant<KeyMsg, WindowSizeMsg, std::string>;
using Cmd = tui::Cmd<Msg>;
using Program = tui::Program<Msg>;

TEST(CmdTest, Kinds) {
  EXPECT_TRUE(Cmd().IsNone());
  EXPECT_FALSE(Cmd().IsQuit());
  EXPECT_TRUE(Cmd::Quit().IsQuit());
  EXPECT_FALSE(Cmd::Quit().IsNone());
  Cmd c([] { return Msg(std::string("done")); });
  EXPECT_FALSE(c.IsNone());
  EXPECT_FALSE(c.IsQuit());
  EXPECT_EQ(std::get<std::string>(c.Run()), "done");
}

// A model for the loop: it records keys and command results, and quits on "q" once the
// command that Init started has answered.
struct Recorder {
  std::vector<std::string> keys;
  std::vector<std::string> results;
  std::vector<std::string> sizes;
  bool want_quit = false;
};

struct RecorderModel {
  std::shared_ptr<Recorder> rec;
  std::function<Msg()> init_work;

  Cmd Init() const { return init_work ? Cmd(init_work) : Cmd(); }
  std::pair<RecorderModel, Cmd> Update(const Msg& msg) const {
    RecorderModel next = *this;
    if (auto* key = std::get_if<KeyMsg>(&msg)) {
      rec->keys.push_back(key->key);
      if (key->key == "q") rec->want_quit = true;
    } else if (auto* text = std::get_if<std::string>(&msg)) {
      rec->results.push_back(*text);
    } else if (auto* size = std::get_if<WindowSizeMsg>(&msg)) {
      rec->sizes.push_back(std::to_string(size->width) + "x" + std::to_string(size->height));
    }
    const bool done = rec->want_quit && (!init_work || !rec->results.empty());
    return {next, done ? Cmd::Quit() : Cmd()};
  }
  std::string View() const {
    std::string v = "keys:";
    for (const auto& k : rec->keys) v += " " + k;
    v += "\nsizes:";
    for (const auto& s : rec->sizes) v += " " + s;
    return v;
  }
};

struct Pipe {
  int r = -1, w = -1;
  Pipe() {
    int fds[2];
    if (::pipe(fds) != 0) std::abort();
    r = fds[0];
    w = fds[1];
  }
  ~Pipe() {
    if (r >= 0) ::close(r);
    if (w >= 0) ::close(w);
  }
  void Write(const std::string& s) const {
    ASSERT_EQ(::write(w, s.data(), s.size()), static_cast<ssize_t>(s.size()));
  }
};

TEST(RunTest, KeysReachUpdateAndTheScreenIsGivenBack) {
  testkit::TempDir dir;
  const std::string out_path = dir.path("screen");
  int out = ::open(out_path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
  ASSERT_GE(out, 0);
  Pipe in;
  in.Write("ab\x1b[A\x1b[200~x y\x1b[201~q");

  auto rec = std::make_shared<Recorder>();
  Status s = tui::Run(ProgramOf(RecorderModel{rec, {}}), Options{in.r, out});
  ::close(out);
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_THAT(rec->keys, ElementsAre("a", "b", "up", "[x y]", "q"));
  EXPECT_TRUE(rec->sizes.empty());  // neither side is a terminal

  std::string screen = testkit::ReadFile(out_path).value_or("");
  EXPECT_THAT(screen, StartsWith(std::string(kEnterScreen) + "\x1b[H\x1b[2J\x1b[1;1Hkeys:\x1b[K"));
  EXPECT_THAT(screen, EndsWith(kLeaveScreen));
}

TEST(RunTest, CommandsRunWhileKeysKeepComingIn) {
  testkit::TempDir dir;
  int out = ::open(dir.path("screen").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
  ASSERT_GE(out, 0);
  Pipe in;
  // The command finishes only after the loop has handled "g": if the loop waited for the
  // command, it would never see the key.
  auto gate = std::make_shared<std::promise<void>>();
  std::shared_future<void> opened = gate->get_future().share();
  auto rec = std::make_shared<Recorder>();
  RecorderModel model{rec, [opened] {
                        bool ok = opened.wait_for(20s) == std::future_status::ready;
                        return Msg(std::string(ok ? "loaded" : "gave up"));
                      }};
  Program program = ProgramOf(model);
  auto update = program.update;
  program.update = [update, gate](const Msg& msg) {
    if (auto* key = std::get_if<KeyMsg>(&msg); key && key->key == "g") gate->set_value();
    return update(msg);
  };
  in.Write("gq");
  Status s = tui::Run(program, Options{in.r, out});
  ::close(out);
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_THAT(rec->keys, ElementsAre("g", "q"));
  EXPECT_THAT(rec->results, ElementsAre("loaded"));
}

// Quitting asks a running command to stop and waits for it, so nothing the command made
// (a temporary archive half written) is left when Run returns.
TEST(RunTest, QuitStopsRunningCommandsAndWaitsForThem) {
  testkit::TempDir dir;
  int out = ::open(dir.path("screen").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
  ASSERT_GE(out, 0);
  Pipe in;
  // 0: still running, 1: stopped when asked, 2: never asked.
  auto outcome = std::make_shared<std::atomic<int>>(0);
  auto rec = std::make_shared<Recorder>();
  RecorderModel model{rec, [outcome] {
                        const auto until = std::chrono::steady_clock::now() + 20s;
                        while (!StopRequested() && std::chrono::steady_clock::now() < until) {
                          std::this_thread::sleep_for(1ms);
                        }
                        outcome->store(StopRequested() ? 1 : 2);
                        return Msg(std::string("stopped"));
                      }};
  Program program = ProgramOf(model);
  auto update = program.update;
  program.update = [update](const Msg& msg) {
    if (auto* key = std::get_if<KeyMsg>(&msg); key && key->key == "q") return Cmd::Quit();
    return update(msg);
  };
  in.Write("q");
  Status s = tui::Run(program, Options{in.r, out});
  ::close(out);
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_EQ(outcome->load(), 1);
  EXPECT_FALSE(StopRequested()) << "the stop belongs to the command's thread";
}

// A command's thread never runs a signal handler: the loop's thread does, as it would
// without the workers.
TEST(RunTest, CommandsRunWithEverySignalBlocked) {
  testkit::TempDir dir;
  int out = ::open(dir.path("screen").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
  ASSERT_GE(out, 0);
  Pipe in;
  auto rec = std::make_shared<Recorder>();
  RecorderModel model{
      rec, [] {
        sigset_t mask;
        sigemptyset(&mask);
        pthread_sigmask(SIG_BLOCK, nullptr, &mask);
        std::string blocked;
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGWINCH, SIGTSTP, SIGPIPE}) {
          blocked += sigismember(&mask, sig) == 1 ? "y" : "n";
        }
        return Msg(blocked);
      }};
  in.Write("q");
  Status s = tui::Run(ProgramOf(model), Options{in.r, out});
  ::close(out);
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_THAT(rec->results, ElementsAre("yyyyyyy"));
}

// ---- In a real terminal: a pseudo-terminal whose other end the test holds. ----

// Reads from fd until the text seen so far contains want, or 10 s pass.
std::string ReadUntil(int fd, std::string& seen, const std::string& want) {
  auto until = std::chrono::steady_clock::now() + 10s;
  while (seen.find(want) == std::string::npos && std::chrono::steady_clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[4096];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    seen.append(buf, static_cast<size_t>(n));
  }
  return seen;
}

struct PtyChild {
  pid_t pid = -1;
  int master = -1;
};

// Runs a recorder program in a child process whose terminal is a new pseudo-terminal of
// 80x24; a key "c" makes the child crash.
PtyChild StartInPty() {
  winsize ws{};
  ws.ws_row = 24;
  ws.ws_col = 80;
  PtyChild child;
  child.pid = ::forkpty(&child.master, nullptr, nullptr, &ws);
  if (child.pid == 0) {
    auto rec = std::make_shared<Recorder>();
    Program program = ProgramOf(RecorderModel{rec, {}});
    auto update = program.update;
    program.update = [update](const Msg& msg) {
      if (auto* key = std::get_if<KeyMsg>(&msg); key && key->key == "c") std::abort();
      return update(msg);
    };
    Status s = tui::Run(program, Options{STDIN_FILENO, STDOUT_FILENO});
    ::_exit(s ? 0 : 3);
  }
  return child;
}

// The terminal's mode as the shell would find it.
bool EchoAndLinesOn(int fd) {
  termios mode{};
  if (::tcgetattr(fd, &mode) != 0) return false;
  return (mode.c_lflag & ECHO) && (mode.c_lflag & ICANON) && (mode.c_lflag & ISIG);
}

int WaitStatus(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

TEST(RunInTerminalTest, QuitGivesTheTerminalBack) {
  PtyChild child = StartInPty();
  ASSERT_GT(child.pid, 0);
  std::string seen;
  ReadUntil(child.master, seen, "sizes: 80x24");
  EXPECT_FALSE(EchoAndLinesOn(child.master));  // raw while it runs

  // A resize reaches the model as a message.
  winsize ws{};
  ws.ws_row = 30;
  ws.ws_col = 100;
  ::ioctl(child.master, TIOCSWINSZ, &ws);
  ReadUntil(child.master, seen, "sizes: 80x24 100x30");
  EXPECT_THAT(seen, HasSubstr("sizes: 80x24 100x30"));

  ASSERT_EQ(::write(child.master, "xq", 2), 2);
  ReadUntil(child.master, seen, kLeaveScreen);
  int status = WaitStatus(child.pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_THAT(seen, StartsWith(kEnterScreen));
  EXPECT_THAT(seen, HasSubstr("keys: x q"));
  EXPECT_THAT(seen, EndsWith(kLeaveScreen));
  EXPECT_TRUE(EchoAndLinesOn(child.master));
  ::close(child.master);
}

// SIGTSTP: the terminal is given back before the stop, and taken again with a whole new
// screen once the process goes on. The child leads its own session, so its process group
// is orphaned and the system discards the stop itself: what the test sees is the give-back
// and the return, without the pause between them.
TEST(RunInTerminalTest, SuspendGivesTheTerminalBackAndResumeRedraws) {
  PtyChild child = StartInPty();
  ASSERT_GT(child.pid, 0);
  std::string seen;
  ReadUntil(child.master, seen, "sizes: 80x24");
  ASSERT_EQ(::kill(child.pid, SIGTSTP), 0);
  const std::string redrawn = std::string(kLeaveScreen) + kEnterScreen +
                              "\x1b[H\x1b[2J\x1b[1;1Hkeys:\x1b[K";
  ReadUntil(child.master, seen, redrawn);
  ::kill(child.pid, SIGCONT);  // in case the stop was not discarded after all
  ReadUntil(child.master, seen, "sizes: 80x24 80x24");
  EXPECT_THAT(seen, HasSubstr(redrawn));
  EXPECT_THAT(seen, HasSubstr("sizes: 80x24 80x24"));
  EXPECT_FALSE(EchoAndLinesOn(child.master));  // raw again

  ASSERT_EQ(::write(child.master, "jq", 2), 2);
  // The screen was left once already: wait for the leaving that follows the last frame.
  ReadUntil(child.master, seen, std::string("keys: j q\x1b[K") + kLeaveScreen);
  int status = WaitStatus(child.pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_THAT(seen, EndsWith(kLeaveScreen));
  EXPECT_TRUE(EchoAndLinesOn(child.master));
  ::close(child.master);
}

// Ctrl+Z, which raw mode reads as a byte, takes the way SIGTSTP takes (see above) and is no
// key for the model; Ctrl+C stays a key. Without job control in the orphaned group, the
// stop itself is discarded.
TEST(RunInTerminalTest, SuspendKeyGivesTheTerminalBackAndResumeRedraws) {
  PtyChild child = StartInPty();
  ASSERT_GT(child.pid, 0);
  std::string seen;
  ReadUntil(child.master, seen, "sizes: 80x24");
  ASSERT_EQ(::write(child.master, "a\x1a", 2), 2);
  const std::string redrawn = std::string(kLeaveScreen) + kEnterScreen +
                              "\x1b[H\x1b[2J\x1b[1;1Hkeys: a\x1b[K";
  ReadUntil(child.master, seen, redrawn);
  ::kill(child.pid, SIGCONT);  // in case the stop was not discarded after all
  ReadUntil(child.master, seen, "sizes: 80x24 80x24");
  EXPECT_THAT(seen, HasSubstr(redrawn));
  EXPECT_THAT(seen, HasSubstr("sizes: 80x24 80x24"));
  EXPECT_FALSE(EchoAndLinesOn(child.master));  // raw again

  ASSERT_EQ(::write(child.master, "\x03q", 2), 2);
  ReadUntil(child.master, seen, std::string("keys: a ctrl+c q\x1b[K") + kLeaveScreen);
  int status = WaitStatus(child.pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_THAT(seen, Not(HasSubstr("ctrl+z")));
  EXPECT_THAT(seen, HasSubstr("keys: a ctrl+c q"));
  EXPECT_THAT(seen, EndsWith(kLeaveScreen));
  EXPECT_TRUE(EchoAndLinesOn(child.master));
  ::close(child.master);
}

TEST(RunInTerminalTest, SignalsAndCrashesGiveTheTerminalBack) {
  const struct {
    std::string name;
    int signal;  // sent by the test; 0: the key "c" makes the child abort
    int want;
  } cases[] = {
      {"SIGTERM", SIGTERM, SIGTERM},
      {"SIGHUP", SIGHUP, SIGHUP},
      {"SIGINT", SIGINT, SIGINT},
      {"crash", 0, SIGABRT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PtyChild child = StartInPty();
    ASSERT_GT(child.pid, 0);
    std::string seen;
    ReadUntil(child.master, seen, "sizes: 80x24");
    if (c.signal != 0) {
      ::kill(child.pid, c.signal);
    } else {
      ASSERT_EQ(::write(child.master, "c", 1), 1);
    }
    ReadUntil(child.master, seen, kLeaveScreen);
    int status = WaitStatus(child.pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.want) << status;
    EXPECT_THAT(seen, EndsWith(kLeaveScreen));
    EXPECT_TRUE(EchoAndLinesOn(child.master));
    ::close(child.master);
  }
}

}  // namespace
}  // namespace vesko::tui
