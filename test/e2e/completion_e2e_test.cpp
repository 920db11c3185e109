// Completion as a person meets it: the scripts `vesko completion SHELL` prints, loaded the
// way they are installed, in a real bash and zsh at a terminal (tmux: keys in with
// send-keys, the screen back with capture-pane) and in fish's own completion engine.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "test/e2e/harness.h"

namespace vesko::e2e {
namespace {

using namespace std::chrono_literals;

constexpr char kTmux[] = "/usr/bin/tmux";
// Typed after the Tab keys: once it shows, the shell has finished with them.
constexpr char kMarker[] = "@";

struct Case {
  std::string line;  // typed before the Tab keys
  int tabs;          // bash lists the choices at the second Tab, zsh at the first
  std::string want;  // the whole screen afterwards, trailing blanks removed
};

class CompletionE2eTest : public E2eTest {
 protected:
  void SetUp() override {
    E2eTest::SetUp();
    if (HasFatalFailure()) return;
    socket_ = (sandbox().root() / "tmux.sock").string();
    // A file to upload: a flag's value must not offer it.
    WriteFile(sandbox().work() / "report.txt", "quarterly\n");
  }

  void TearDown() override {
    if (started_) Tmux({"kill-server"});
    E2eTest::TearDown();
  }

  // The script the program prints for shell, saved as file in the sandbox.
  fs::path Script(const std::string& shell, const std::string& file) {
    RunResult run = RunVesko({"completion", shell});
    EXPECT_EQ(run.err, "");
    const fs::path path = sandbox().root() / "completions" / file;
    WriteFile(path, run.out);
    return path;
  }

  RunResult Tmux(std::vector<std::string> args) {
    args.insert(args.begin(), {"-S", socket_});
    RunOptions options;
    options.timeout = 10s;
    return RunProgram(kTmux, args, sandbox().Environment({{"TERM", "xterm-256color"}}), options);
  }

  // Runs command in an 80x24 pane and waits for the shell's "$ " prompt.
  void StartShell(const std::string& command) {
    RunResult r = Tmux({"new-session", "-d", "-x", "80", "-y", "24", "-s", "t", command});
    ASSERT_EQ(r.status, 0) << r.err;
    started_ = true;
    WaitForScreen("$");
  }

  // The pane's text, trailing blanks and empty lines removed.
  std::string Screen() {
    std::string text = Tmux({"capture-pane", "-p", "-t", "t"}).out;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
  }

  // Waits until the screen shows text; returns the screen.
  std::string WaitForScreen(const std::string& text) {
    std::string screen;
    for (auto until = std::chrono::steady_clock::now() + 15s;
         std::chrono::steady_clock::now() < until;) {
      screen = Screen();
      if (screen.find(text) != std::string::npos) return screen;
      std::this_thread::sleep_for(50ms);
    }
    ADD_FAILURE() << "the screen never showed \"" << text << "\"; it shows:\n" << screen;
    return screen;
  }

  // Types the case's line and Tab keys at a clear prompt, then the marker; returns the
  // screen, and clears the line and the screen again.
  std::string Complete(const Case& c) {
    EXPECT_EQ(Tmux({"send-keys", "-t", "t", "-l", c.line}).status, 0);
    for (int i = 0; i < c.tabs; ++i) EXPECT_EQ(Tmux({"send-keys", "-t", "t", "Tab"}).status, 0);
    EXPECT_EQ(Tmux({"send-keys", "-t", "t", "-l", kMarker}).status, 0);
    std::string screen = WaitForScreen(kMarker);
    EXPECT_EQ(Tmux({"send-keys", "-t", "t", "C-u"}).status, 0);
    EXPECT_EQ(Tmux({"send-keys", "-t", "t", "-l", "clear"}).status, 0);
    EXPECT_EQ(Tmux({"send-keys", "-t", "t", "Enter"}).status, 0);
    for (auto until = std::chrono::steady_clock::now() + 15s;
         Screen() != "$" && std::chrono::steady_clock::now() < until;) {
      std::this_thread::sleep_for(50ms);
    }
    return screen;
  }

  void ExpectScreens(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.line);
      EXPECT_EQ(Complete(c), c.want);
    }
  }

  std::string socket_;
  bool started_ = false;
};

// bash with the script sourced, as the package's file is loaded by bash-completion.
TEST_F(CompletionE2eTest, BashAtATerminal) {
  const fs::path script = Script("bash", "vesko");
  const fs::path rc = sandbox().root() / "bashrc";
  WriteFile(rc,
            "PS1='$ '\nsource '" + script.string() + "'\ncd '" + sandbox().work().string() + "'\n");
  StartShell("bash --noprofile --rcfile '" + rc.string() + "' -i");
  if (HasFatalFailure()) return;
  ExpectScreens({
      {"vesko co", 2, "$ vesko co\ncompletion  configure\n$ vesko co@"},
      {"vesko --e", 2, "$ vesko --e\n--encrypt  --exp\n$ vesko --e@"},
      {"vesko --enc", 1, "$ vesko --encrypt @"},
      {"vesko -x ", 2, "$ vesko -x @"},
      {"vesko rep", 1, "$ vesko report.txt @"},
      {"vesko completion z", 1, "$ vesko completion zsh @"},
  });
}

// zsh with compinit and the script as _vesko in a directory of $fpath, where the package
// installs it.
TEST_F(CompletionE2eTest, ZshAtATerminal) {
  const fs::path script = Script("zsh", "_vesko");
  const fs::path zdotdir = sandbox().root() / "zdotdir";
  WriteFile(zdotdir / ".zshrc", "PS1='$ '\nfpath=('" + script.parent_path().string() +
                                    "' $fpath)\nautoload -Uz compinit && compinit -u -d '" +
                                    (sandbox().root() / "zcompdump").string() + "'\ncd '" +
                                    sandbox().work().string() + "'\n");
  StartShell("env ZDOTDIR='" + zdotdir.string() + "' zsh -i");
  if (HasFatalFailure()) return;
  ExpectScreens({
      {"vesko co", 1,
       "$ vesko co@\n"
       "completion  -- Generate the autocompletion script for the specified shell\n"
       "configure   -- Configure the Vesko CLI"},
      {"vesko --e", 1,
       "$ vesko --e@\n"
       "--encrypt  -- Encrypt the upload end-to-end\n"
       "--exp      -- Expiration duration"},
      {"vesko --enc", 1, "$ vesko --encrypt @"},
      {"vesko -x ", 1, "$ vesko -x @"},
      {"vesko rep", 1, "$ vesko report.txt @"},
      {"vesko completion z", 1, "$ vesko completion zsh @"},
  });
}

// fish's completion engine on the script, as fish loads it from vendor_completions.d.
TEST_F(CompletionE2eTest, FishCompletes) {
  const fs::path script = Script("fish", "vesko.fish");
  const std::pair<std::string, std::string> cases[] = {
      {"vesko co",
       "completion\tGenerate the autocompletion script for the specified shell\n"
       "configure\tConfigure the Vesko CLI\n"},
      {"vesko --e", "--encrypt\tEncrypt the upload end-to-end\n--exp\tExpiration duration\n"},
      {"vesko --enc", "--encrypt\tEncrypt the upload end-to-end\n"},
      {"vesko -x ", ""},
      {"vesko rep", "report.txt\n"},
      {"vesko completion z", "zsh\tGenerate the autocompletion script for zsh\n"},
  };
  for (const auto& [line, want] : cases) {
    SCOPED_TRACE(line);
    RunOptions options;
    options.timeout = 30s;
    options.cwd = sandbox().work();
    RunResult fish = RunProgram(
        "/usr/bin/fish",
        {"--no-config", "-c", "source $argv[1]; and complete -C $argv[2]", script.string(), line},
        sandbox().Environment({{"XDG_CONFIG_HOME", sandbox().home().string()},
                               {"XDG_DATA_HOME", sandbox().home().string()}}),
        options);
    EXPECT_EQ(fish.out, want);
    EXPECT_EQ(fish.err, "");
  }
}

}  // namespace
}  // namespace vesko::e2e
