/*
 * Runs CopyToSelection against small scripts that take the place of the real selection tools. The
 * fixture sets PATH to a scratch directory, so a case decides which tools exist by writing scripts
 * there. Successful copies are judged by the log the scripts leave, failures by the exact error
 * text.
 */
#include "clipboard/clipboard.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "test/support/emulation.h"
#include "test/support/scoped.h"
#include "test/support/temp_dir.h"

namespace vesko::clipboard {
namespace {

namespace fs = std::filesystem;

// A PATH of fake tools that record their arguments and input in LOG.
class ClipboardTest : public ::testing::Test {
 protected:
  // The default body logs the script's path and arguments, a '|', and then its standard input. The
  // LOG assignment goes in front so that any body can use it.
  void Tool(const std::string& name,
            const std::string& body = "printf '%s' \"$0 $*|\" >> \"$LOG\"; cat >> \"$LOG\"\n") {
    testkit::WriteScript(dir_ + "/" + name, "LOG=" + log_ + "\n" + body);
  }
  std::string Log() {
    std::string log = testkit::ReadFile(log_).value_or("");
    std::string prefix = dir_ + "/";
    // $0 holds the full path of the script, so the directory is cut out wherever it occurs,
    // leaving for example "xsel --input --primary|code#key".
    for (size_t at; (at = log.find(prefix)) != std::string::npos;) log.erase(at, prefix.size());
    return log;
  }

  // The order of these members matters: dir_ is read from scratch_, and log_ and path_ are built
  // from dir_. Destruction runs backwards, so path_ ends before the directory's owner does.
  testkit::TempDir scratch_{"vesko-clipboard-test"};
  const std::string dir_ = scratch_.path();
  const std::string log_ = dir_ + "/log";
  testkit::ScopedEnv path_{"PATH", dir_};
};

TEST_F(ClipboardTest, PicksFirstToolWithBothCommands) {
  struct Case {
    std::string name;
    std::vector<std::string> programs;
    std::string want_log;
  } cases[] = {
      {"xsel is its own paste twin", {"xsel", "xclip"}, "xsel --input --primary|code#key"},
      {"xclip", {"xclip", "wl-copy", "wl-paste"}, "xclip -in -selection primary|code#key"},
      {"wl-copy with wl-paste", {"wl-copy", "wl-paste"}, "wl-copy --primary|code#key"},
      {"wl-copy alone does not count",
       {"wl-copy", "termux-clipboard-set", "termux-clipboard-get"},
       "termux-clipboard-set |code#key"},
      {"termux set alone does not count",
       {"termux-clipboard-set", "xclip"},
       "xclip -in -selection primary|code#key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The log lives in this directory too, so clearing it removes the previous case's output along
    // with its tools.
    for (const auto& entry : fs::directory_iterator(dir_)) fs::remove(entry.path());
    for (const std::string& p : c.programs) Tool(p);
    Status got = CopyToSelection("code#key");
    ASSERT_TRUE(got.has_value()) << got.error().text();
    EXPECT_EQ(Log(), c.want_log);
  }
}

TEST_F(ClipboardTest, Failures) {
  // 1 MiB is more than a Linux pipe holds by default (64 KiB), so the write cannot finish unless
  // the tool reads; a short text could fit in the pipe and hide the failure.
  std::string big(1 << 20, 'x');
  struct Case {
    std::string name;
    std::string body;  // of a fake xsel; empty: no tool at all
    std::string text;
    std::string want;
  } cases[] = {
      {"no tool", "", "code", "no clipboard utilities available"},
      {"tool fails", "cat >/dev/null; exit 1\n", "code", "waiting for command: exit status 1"},
      {"tool killed", "kill -9 $$\n", "", "waiting for command: signal: killed"},
      {"tool stops reading", "exit 0\n", big,
       "writing input for command: write to pipe: broken pipe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& entry : fs::directory_iterator(dir_)) fs::remove(entry.path());
    if (!c.body.empty()) Tool("xsel", c.body);
    // The killed tool gets an empty text, because bytes sent to a dead reader could fail in the
    // write step before Wait reports the signal.
    Status got = CopyToSelection(c.text);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().text(), c.want);
  }
}

TEST_F(ClipboardTest, ToolThatCannotStart) {
  if (!testkit::TestEmulator().empty()) {
    GTEST_SKIP()
        << "qemu-user runs the child of posix_spawn as a plain fork, so an exec that fails shows only as exit status 127";
  }
  // The file is executable and starts like an ELF binary, so the PATH search finds it but the
  // kernel refuses to run it. The literal is split because "\x7fE" would read the E as another hex
  // digit.
  std::string path = scratch_.write("xsel",
                                    "\x7f"
                                    "ELFgarbage",
                                    0755);
  Status got = CopyToSelection("code");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().text(), "starting command: cannot start " + path + ": exec format error");
}

}  // namespace
}  // namespace vesko::clipboard
