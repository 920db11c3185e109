/*
 * Runs small shell scripts as child processes and checks the lookup on PATH, the exact error
 * texts, how arguments and input arrive, and that ended children are reaped. The fixture makes a
 * scratch directory the whole PATH, so a bare name resolves to nothing but a script the test put
 * there. Several scripts record what they received in a log file in that directory. The log may be
 * read only once the child is done: Run, Wait and the destructor guarantee that, while the
 * detached case has to poll.
 */
#include "process/process.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "test/support/emulation.h"
#include "test/support/scoped.h"
#include "test/support/temp_dir.h"

namespace vesko::process {
namespace {

namespace fs = std::filesystem;

using testkit::ReadFile;

// A scratch directory that serves as the whole PATH while the test runs.
class ProcessTest : public ::testing::Test {
 protected:
  // Returns the full path, which is also what a PATH lookup of name must give. A mode without
  // execute bits makes a file that exists but must not be run.
  std::string Script(const std::string& name, const std::string& body, mode_t mode = 0755) {
    std::string path = dir_ + "/" + name;
    testkit::WriteScript(path, body, mode);
    return path;
  }

  // The order of these three members matters: each is initialized from the one before it, and PATH
  // is let go before the directory it names.
  testkit::TempDir scratch_{"vesko-process-test"};
  const std::string dir_ = scratch_.path();
  testkit::ScopedEnv path_{"PATH", dir_};
};

TEST_F(ProcessTest, FindOnPath) {
  std::string tool = Script("tool", "exit 0\n");
  Script("plain", "exit 0\n", 0644);
  fs::create_directory(dir_ + "/folder");
  // The same file fails differently by how it is named: "plain" is passed over in a PATH search
  // like a missing file, but with a "/" it gives "permission denied". "folder" shows that a
  // directory does not count as a program, and the absolute path with an empty PATH shows that a
  // "/" bypasses the search.
  struct Case {
    std::string name;
    std::string path_env;
    std::string want;  // a path, or the error text
  } cases[] = {
      {"tool", dir_, tool},
      {"tool", "/nonexistent:" + dir_, tool},
      {"missing", dir_, R"(cannot run "missing": no executable file of that name in PATH)"},
      {"plain", dir_, R"(cannot run "plain": no executable file of that name in PATH)"},
      {"folder", dir_, R"(cannot run "folder": no executable file of that name in PATH)"},
      {"tool", "", R"(cannot run "tool": no executable file of that name in PATH)"},
      {"", dir_, R"(cannot run "": no executable file of that name in PATH)"},
      {tool, "", tool},
      {dir_ + "/missing", "",
       "cannot run \"" + dir_ + "/missing\": stat " + dir_ + "/missing: no such file or directory"},
      {dir_ + "/plain", "", "cannot run \"" + dir_ + "/plain\": permission denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " in " + c.path_env);
    path_.Set(c.path_env);
    Result<std::string> got = FindOnPath(c.name);
    // One string serves both outcomes, so a lookup that succeeds where an error is wanted shows
    // the path it found.
    EXPECT_EQ(got ? *got : got.error().text(), c.want);
  }
}

TEST_F(ProcessTest, FindOnPathRefusesCurrentDirectory) {
  Script("tool", "exit 0\n");
  testkit::ScopedCurrentDir cd(dir_);
  // Three spellings of the current directory: an empty PATH is a single empty element, a leading
  // ":" makes an empty first element, and "." is a relative one. The tool does exist there, so the
  // refusal is not a plain miss.
  for (const char* path_env : {"", ":/nonexistent", "."}) {
    SCOPED_TRACE(path_env);
    path_.Set(path_env);
    Result<std::string> got = FindOnPath("tool");
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().text(),
              R"(cannot run "tool": found only relative to the current directory)");
  }
}

TEST_F(ProcessTest, RunPassesArgumentsAndInputWithoutShell) {
  std::string log = dir_ + "/log";
  // Each argument is logged in brackets, which keeps the boundaries visible: "a b" split in two
  // would read [a][b]. The script's input follows on the next line.
  Script("record", "for a in \"$@\"; do printf '[%s]' \"$a\" >> " + log +
                       "; done\n"
                       "echo >> " +
                       log + "\ncat >> " + log + "\necho out; echo err >&2\n");
  ASSERT_TRUE(
      process::Run({"record", "--input", "a b", "$(rm -rf x); `id` *"}, "code#key\n").has_value());
  EXPECT_EQ(ReadFile(log), "[--input][a b][$(rm -rf x); `id` *]\ncode#key\n");
}

TEST_F(ProcessTest, RunReportsHowTheProgramEnded) {
  Script("fail", "cat >/dev/null; exit 3\n");
  Script("killed", "kill -9 $$\n");
  Script("early", "exit 0\n");
  Script("plain", "exit 0\n", 0644);
  // A megabyte is more than a pipe holds by default on Linux, so the write cannot finish into the
  // buffer and must notice that "early" has gone without reading.
  std::string big(1 << 20, 'x');
  // Each script makes a different step of Run fail. "fail" drains its input first, so the write
  // succeeds and the exit status is what remains to report; "killed" gets no input, so no failed
  // write can hide the signal.
  struct Case {
    std::string name;
    std::string input;
    std::string want;
  } cases[] = {
      {"fail", "x", "exit status 3"},
      {"killed", "", "signal: killed"},
      {"early", big, "write to pipe: broken pipe"},
      {"missing", "", R"(cannot run "missing": no executable file of that name in PATH)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Status got = process::Run({c.name}, c.input);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().text(), c.want);
  }
  // A file that exists but cannot be executed by the kernel.
  if (!testkit::TestEmulator().empty()) {
    // Leaves the test here; the table above has already been checked.
    GTEST_SKIP()
        << "qemu-user runs the child of posix_spawn as a plain fork, so an exec that fails shows only as exit status 127";
  }
  // The literal is split because a hex escape takes in every hex digit that follows, and "E" is
  // one. The file has execute permission and passes the lookup, so the failure comes from starting
  // it, and the error names the full path instead of the bare name.
  std::string bad = scratch_.write("badexec",
                                   "\x7f"
                                   "ELFgarbage",
                                   0755);
  Status got = process::Run({"badexec"}, "");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().text(), "cannot start " + bad + ": exec format error");
}

TEST_F(ProcessTest, CommandStepByStep) {
  std::string log = dir_ + "/log";
  Script("sink", "cat > " + log + "\n");
  Command cmd({"sink"});
  ASSERT_TRUE(cmd.OpenInputPipe().has_value());
  ASSERT_TRUE(cmd.Start().has_value());
  // Two writes must arrive as one stream, "one two". The script's cat ends only at end of input,
  // which CloseInput brings about.
  ASSERT_TRUE(cmd.WriteInput("one ").has_value());
  ASSERT_TRUE(cmd.WriteInput("two").has_value());
  ASSERT_TRUE(cmd.CloseInput().has_value());
  Status again = cmd.CloseInput();
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().text(), "close pipe: pipe already closed");
  ASSERT_TRUE(cmd.Wait().has_value());
  EXPECT_EQ(ReadFile(log), "one two");
  Status twice = cmd.Wait();
  ASSERT_FALSE(twice.has_value());
  EXPECT_EQ(twice.error().text(), "program already waited for");
}

TEST_F(ProcessTest, CommandWithoutPipeReadsNothing) {
  std::string log = dir_ + "/log";
  Script("sink", "cat > " + log + "; echo done >> " + log + "\n");
  {
    // With /dev/null as input, cat ends at once and leaves the log empty before "done" is
    // appended. The block ends the object's life, so the log is complete when it is read below.
    Command cmd({"sink"});
    ASSERT_TRUE(cmd.Start().has_value());
    // Dropped without Wait: the destructor reaps it.
  }
  EXPECT_EQ(ReadFile(log), "done\n");
}

// Children of this process that have ended but were not reaped.
int Zombies() {
  int count = 0;
  std::string me = std::to_string(::getpid());
  for (const auto& entry : fs::directory_iterator("/proc")) {
    // A process can vanish between the listing and the read, and some entries have no such file;
    // both give an empty string and are skipped.
    std::string stat = ReadFile(entry.path().string() + "/stat").value_or("");
    // The program name stands in parentheses and may itself hold spaces or ")", so parsing starts
    // after the last one: "42 (a) b) Z 7 ..." gives state Z and parent 7.
    size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string state, ppid;
    rest >> state >> ppid;
    if (ppid == me && state == "Z") ++count;
  }
  return count;
}

TEST_F(ProcessTest, StartDetachedDoesNotWaitAndLeavesNoZombie) {
  std::string log = dir_ + "/log";
  // The text goes to a ".part" file that is renamed when complete, so once the log exists it holds
  // the whole argument. The read in between would hang on an input that stays open.
  Script("opener",
         "printf '%s' \"$1\" > " + log + ".part; read x; mv " + log + ".part " + log + "\n");
  ASSERT_TRUE(StartDetached({"opener", "https://example.test/activate?code=A B"}).has_value());
  // The program got /dev/null as input, so its read ends at once and it finishes.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!fs::exists(log) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(ReadFile(log), "https://example.test/activate?code=A B");
  // The rename comes before the script exits, and the reaping happens later still on another
  // thread, so this has to be polled too, under the same ten-second deadline.
  while (Zombies() > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(Zombies(), 0);

  // A failed lookup is reported by the call itself, not lost in the background.
  Status missing = StartDetached({"xdg-open", "x"});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().text(),
            R"(cannot run "xdg-open": no executable file of that name in PATH)");
}

}  // namespace
}  // namespace vesko::process
