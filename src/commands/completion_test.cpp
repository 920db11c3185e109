#include "commands/completion.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "commands/root.h"
#include "test/support/temp_dir.h"

namespace vesko::commands {
namespace {

// Runs a bash script and returns its standard output.
std::string runBash(const std::string& script) {
  std::string path = (std::filesystem::temp_directory_path() /
                      ("vesko-completion-test-" + std::to_string(::getpid()) + ".sh"))
                         .string();
  std::ofstream(path) << script;
  std::string out;
  if (FILE* p = ::popen(("bash --norc --noprofile " + path).c_str(), "r")) {
    std::array<char, 4096> buf;
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    ::pclose(p);
  }
  std::filesystem::remove(path);
  return out;
}

std::string bashQuote(const std::string& word) {
  std::string out = "'";
  for (char c : word) {
    if (c == '\'') out += "'\\''";
    else out.push_back(c);
  }
  return out + "'";
}

TEST(CompletionTest, BashCompletesCommandsAndFlags) {
  struct Case {
    std::vector<std::string> words;  // the command line; the last word is being completed
    std::string want;                // COMPREPLY, one per line
  } cases[] = {
      // The shell runs in a folder holding "report.pdf", "my notes.txt" and "logs/".
      {{"vesko", ""}, "completion\nconfigure\nexplore\nhelp\nlogin\nlogout\nwhoami\n"},
      {{"vesko", "rep"}, "report.pdf\n"},
      {{"vesko", "my"}, "my notes.txt\n"},
      {{"vesko", "lo"}, "login\nlogout\n"},
      {{"vesko", "-"},
       "--encrypt\n-e\n--exp\n-x\n--help\n-h\n--mdc\n-d\n--message\n-m\n--password\n-p\n"},
      {{"vesko", "--e"}, "--encrypt\n--exp\n"},
      {{"vesko", "report.pdf", "--p"}, "--password\n"},
      {{"vesko", "-x", ""}, ""},
      {{"vesko", "-x", "2h", "wh"}, "whoami\n"},
      {{"vesko", "-e", "con"}, "configure\n"},
      {{"vesko", "report.pdf", "lo"}, "logs\n"},
      {{"vesko", "--", "lo"}, "logs\n"},
      {{"vesko", "--exp", "re"}, ""},  // a flag's value: no file names
      {{"vesko", "-m", ""}, ""},
      {{"vesko", "completion", ""}, "bash\nfish\nzsh\n"},
      {{"vesko", "completion", "-"}, "--help\n-h\n"},
      {{"vesko", "help", "w"}, "whoami\n"},
      {{"vesko", "login", "-"}, "--help\n-h\n"},
      {{"vesko", "login", ""}, ""},
  };
  testkit::TempDir dir("vesko-completion");
  dir.write("report.pdf", "x");
  dir.write("my notes.txt", "x");
  dir.mkdir("logs");
  std::string script = "cd " + bashQuote(dir.path()) + "\n" + BashCompletion(RootCommand());
  script += "\ncomplete -p vesko\n";
  for (const auto& c : cases) {
    script += "COMP_WORDS=(";
    for (const auto& w : c.words) script += bashQuote(w) + " ";
    script += ")\nCOMP_CWORD=" + std::to_string(c.words.size() - 1) + "\n";
    script += "_vesko\necho \"[${#COMPREPLY[@]}]\"\nprintf '%s\\n' \"${COMPREPLY[@]}\"\n";
  }
  // One bash process for all cases; split its output back per case.
  std::string out = runBash(script);
  std::string registration = "complete -F _vesko vesko\n";
  ASSERT_TRUE(out.starts_with(registration)) << out;
  out.erase(0, registration.size());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words.back().empty() ? c.words[c.words.size() - 2] + " <empty>"
                                        : c.words.back());
    ASSERT_EQ(out.front(), '[');
    size_t close = out.find("]\n");
    int count = std::stoi(out.substr(1, close - 1));
    out.erase(0, close + 2);
    std::string got;
    for (int i = 0; i < std::max(count, 1); ++i) {
      size_t nl = out.find('\n');
      if (count > 0) got += out.substr(0, nl + 1);
      out.erase(0, nl + 1);
    }
    EXPECT_EQ(got, c.want);
  }
}

// fish's own completion engine (`complete -C`) on the script, in the same folder as the
// bash cases. fish lists each choice with its description after a tab.
TEST(CompletionTest, FishCompletesCommandsFlagsAndPaths) {
  struct Case {
    std::string line;  // the command line up to the cursor
    std::string want;  // fish's choices, one per line
  } cases[] = {
      {"vesko lo", "login\tLogin to the server\nlogout\tLogout your account\nlogs/\n"},
      {"vesko rep", "report.pdf\n"},
      {"vesko --e", "--encrypt\tEncrypt the upload end-to-end\n--exp\tExpiration duration\n"},
      {"vesko report.pdf --p", "--password\tProtect the download with a password\n"},
      {"vesko -x ", ""},  // a flag's value: neither commands nor file names
      {"vesko --exp re", ""},
      {"vesko -x 2h wh", "whoami\tShow who you are if logged in\n"},
      {"vesko report.pdf lo", "logs/\n"},  // after a path only paths
      {"vesko -- lo", "logs/\n"},
      {"vesko completion ",
       "bash\tGenerate the autocompletion script for bash\n"
       "fish\tGenerate the autocompletion script for fish\n"
       "zsh\tGenerate the autocompletion script for zsh\n"},
      {"vesko help wh", "whoami\n"},
      {"vesko login -", "-h\thelp for login\n--help\thelp for login\n"},
      {"vesko login ", ""},
  };
  testkit::TempDir dir("vesko-completion");
  dir.write("report.pdf", "x");
  dir.mkdir("logs");
  // The script, and fish's own variables and history, are kept out of the listed folder.
  testkit::TempDir home("vesko-completion-home");
  home.write("vesko.fish", FishCompletion(RootCommand()));
  const std::string env = "HOME=" + bashQuote(home.path()) +
                          " XDG_CONFIG_HOME=" + bashQuote(home.path()) +
                          " XDG_DATA_HOME=" + bashQuote(home.path()) + " ";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    std::string script = "cd " + bashQuote(dir.path()) + "; and source " +
                         bashQuote(home.path() + "/vesko.fish") + "; and complete -C " +
                         bashQuote(c.line);
    std::string out;
    if (FILE* p = ::popen((env + "fish --no-config -c " + bashQuote(script)).c_str(), "r")) {
      std::array<char, 4096> buf;
      size_t n;
      while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
      ::pclose(p);
    }
    EXPECT_EQ(out, c.want);
  }
}

TEST(CompletionTest, ScriptsNameEveryCommand) {
  std::string zsh = ZshCompletion(RootCommand());
  std::string fish = FishCompletion(RootCommand());
  EXPECT_TRUE(zsh.starts_with("#compdef vesko\n"));
  // Written out here rather than read from the command tree the scripts are made from.
  const std::pair<std::string, std::string> commands[] = {
      {"completion", "Generate the autocompletion script for the specified shell"},
      {"configure", "Configure the Vesko CLI"},
      {"explore", "Browse your groups and their files interactively"},
      {"help", "Help about any command"},
      {"login", "Login to the server"},
      {"logout", "Logout your account"},
      {"whoami", "Show who you are if logged in"},
  };
  std::string zsh_list = "    commands=(\n";
  for (const auto& [name, text] : commands) {
    SCOPED_TRACE(name);
    zsh_list += "        '" + name + ":" + text + "'\n";
    EXPECT_NE(
        fish.find("complete -c vesko -n '__vesko_at \"\"' -a " + name + " -d '" + text + "'\n"),
        std::string::npos);
  }
  zsh_list += "    )\n";
  EXPECT_NE(zsh.find(zsh_list), std::string::npos) << zsh;
  EXPECT_NE(fish.find("complete -c vesko -n '__vesko_at \"\" @paths' -s x -l exp -x "
                      "-d 'Expiration duration'\n"),
            std::string::npos);
  EXPECT_NE(zsh.find("'(-x --exp)'{-x,--exp}'[Expiration duration]:exp:' \\\n"), std::string::npos);
}

// Which command lines print a completion script (and so get no release check), as the
// parser routes them.
TEST(CompletionTest, RunsCompletion) {
  struct Case {
    std::vector<std::string> args;
    bool want;
  } cases[] = {
      {{"completion", "bash"}, true},
      {{"completion", "fish"}, true},
      {{"completion", "zsh", "extra"}, true},
      {{"completion"}, true},
      {{"completion", "bash", "--help"}, true},
      {{}, false},
      {{"whoami"}, false},
      {{"help", "completion", "bash"}, false},
      {{"--", "completion"}, false},          // a path to upload
      {{"-x", "completion", "bash"}, false},  // the flag's value, then a path
      {{"-e", "completion", "bash"}, false},  // a root flag first: the root runs
      {{"./completion"}, false},
      {{"completion", "bash", "--nope"}, false},  // does not parse: nothing runs
  };
  for (const auto& c : cases) {
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    EXPECT_EQ(RunsCompletion(c.args), c.want);
  }
}

}  // namespace
}  // namespace vesko::commands
