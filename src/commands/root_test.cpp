/*
 * Pins down the root command's behaviour through whole-text comparisons, without an Env or a
 * server. One table feeds command lines to ParseCommandLine and flattens each outcome to a single
 * line; a second passes parsed results on to DecideRootAction, so its rows depend on parsing as
 * well. The remaining tests read the tree from RootCommand, comparing rendered help and the order
 * of the subcommands.
 */
#include "commands/root.h"

#include <gtest/gtest.h>

#include "commands/help.h"

namespace vesko::commands {
namespace {

// A parse outcome in one line: "vesko login [extra words] exp=2h* ..." with a * after
// flags the user gave, or the error text.
std::string describe(const Result<Invocation>& inv) {
  // Must come first, since the lines below dereference the result.
  if (!inv) return "error: " + inv.error().text();
  std::string out = inv->command.path + " [";
  for (size_t i = 0; i < inv->args.size(); ++i) out += (i ? " " : "") + inv->args[i];
  out += "]";
  // The expected texts list flags by name, not as typed: `-x 2h -d 3 -e` reads encrypt, exp, mdc.
  // They rely on this loop visiting the flags in that order.
  for (const auto& [name, value] : inv->command.flags) {
    // Flags left at their defaults are skipped, so `a.txt` alone gives "vesko [a.txt]" although
    // --exp and --mdc have defaults.
    if (value.changed) out += " " + name + "=" + value.text + "*";
  }
  if (inv->help) out += " help";
  return out;
}

TEST(RootTest, ParseCommandLine) {
  // Rows worth knowing before changing the parser: in `-ep secret` the switch e is followed by p,
  // which takes the next word; in `-x login` the word is a value, so the root is still chosen;
  // `-5` stays positional while `-z` is an unknown flag; and a missing value is reported under the
  // long name even when `-x` was typed.
  struct Case {
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {{}, "vesko []"},
      {{"-e"}, "vesko [] encrypt=true*"},
      {{"a.txt", "photos", "-x", "2h", "-d", "3", "-e", "-p", "pw", "-m", "hi there"},
       "vesko [a.txt photos] encrypt=true* exp=2h* mdc=3* message=hi there* password=pw*"},
      {{"--exp=1h", "--mdc", "4", "a", "--encrypt"}, "vesko [a] encrypt=true* exp=1h* mdc=4*"},
      {{"-x2h", "-ep", "secret", "a"}, "vesko [a] encrypt=true* exp=2h* password=secret*"},
      {{"-x", "1h", "-x", "2h", "a"}, "vesko [a] exp=2h*"},
      {{"-p", "-dash", "a"}, "vesko [a] password=-dash*"},
      {{"a", "-", "-5"}, "vesko [a - -5]"},
      {{"--", "login"}, "vesko [login]"},
      {{"--", "-x", "--", "b"}, "vesko [-x -- b]"},
      {{"./login"}, "vesko [./login]"},
      {{"a.txt", "login"}, "vesko [a.txt login]"},
      {{"login"}, "vesko login []"},
      {{"login", "extra", "words"}, "vesko login [extra words]"},
      {{"-x", "login"}, "vesko [] exp=login*"},
      {{"help", "login"}, "vesko help [login]"},
      {{"completion", "bash"}, "vesko completion bash []"},
      {{"completion"}, "vesko completion []"},
      {{"-h"}, "vesko [] help"},
      {{"a", "--help"}, "vesko [a] help"},
      {{"login", "-h"}, "vesko login [] help"},
      {{"--nope"}, "error: unknown flag: --nope"},
      {{"a", "-z"}, "error: unknown flag: -z"},
      {{"-ez", "a"}, "error: unknown flag: -z"},
      {{"login", "-e"}, "error: unknown flag: -e"},
      {{"a", "-x"}, "error: flag needs an argument: --exp"},
      {{"--password"}, "error: flag needs an argument: --password"},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    EXPECT_EQ(describe(ParseCommandLine(c.args)), c.want);
  }
}

TEST(RootTest, DecideRootAction) {
  using Kind = RootAction::Kind;
  // An upload carries a flag's text only when the user gave it: `a.txt` leaves expiration and
  // count empty, while `-x 15m -d 1 a` passes both on though they equal the displayed defaults.
  // For download and help the options stay untouched, whatever flags were given.
  struct Case {
    std::vector<std::string> args;
    Kind kind;
    std::string want;  // expiration|count|encrypt|password|message
  } cases[] = {
      {{}, Kind::kDownload, "||off||"},
      {{"-e", "-x", "2h"}, Kind::kDownload, "||off||"},
      {{"a.txt"}, Kind::kUpload, "||off||"},
      {{"a", "b", "-x", "2h", "-d", "3", "-e", "-p", "pw", "-m", "msg"},
       Kind::kUpload,
       "2h|3|on|pw|msg"},
      {{"-x", "15m", "-d", "1", "a"}, Kind::kUpload, "15m|1|off||"},
      {{"--", "login"}, Kind::kShowHelp, "||off||"},
      {{"--", "help", "x"}, Kind::kShowHelp, "||off||"},
      {{"--", "completion"}, Kind::kShowHelp, "||off||"},
      {{"--", "logins"}, Kind::kUpload, "||off||"},
  };
  for (const auto& c : cases) {
    // The empty row needs its own label, because front() on an empty vector is undefined.
    SCOPED_TRACE(c.args.empty() ? "<none>" : c.args.front() + " ...");
    auto inv = ParseCommandLine(c.args);
    // A failed parse ends the whole test here, as the next line dereferences the result.
    ASSERT_TRUE(inv) << inv.error().text();
    RootAction a = DecideRootAction(inv->command, inv->args);
    EXPECT_EQ(a.kind, c.kind);
    const UploadOptions& u = a.upload;
    EXPECT_EQ(u.expiration + "|" + u.download_count + "|" +
                  (u.encrypt == Encryption::kOn ? "on" : "off") + "|" + u.password + "|" +
                  u.message,
              c.want);
    if (a.kind == Kind::kUpload) {
      EXPECT_EQ(u.paths, inv->args);
    }
  }
}

// Commands and flags appear sorted by name, unlike the tree's own order, and a default is shown
// only for --exp and --mdc.
constexpr char kRootHelp[] =
    "Usage:\n"
    "  vesko [flags]\n"
    "  vesko [command]\n"
    "\n"
    "Available Commands:\n"
    "  completion  Generate the autocompletion script for the specified shell\n"
    "  configure   Configure the Vesko CLI\n"
    "  explore     Browse your groups and their files interactively\n"
    "  help        Help about any command\n"
    "  login       Login to the server\n"
    "  logout      Logout your account\n"
    "  whoami      Show who you are if logged in\n"
    "\n"
    "Flags:\n"
    "  -e, --encrypt           Encrypt the upload end-to-end\n"
    "  -x, --exp string        Expiration duration (default \"15m\")\n"
    "  -h, --help              help for vesko\n"
    "  -d, --mdc string        Max download count (default \"1\")\n"
    "  -m, --message string    Attach a personal message shown to the downloader\n"
    "  -p, --password string   Protect the download with a password\n"
    "\n"
    "Use \"vesko [command] --help\" for more information about a command.\n";

TEST(RootTest, HelpTexts) {
  const CommandDef& root = RootCommand();
  EXPECT_EQ(HelpText(root, "vesko"), kRootHelp);
  // Index 2 is login only while the order checked in SubcommandsInOrderAttached holds.
  EXPECT_EQ(HelpText(root.subcommands[2], "vesko login"),
            "Login to the server\n"
            "\n"
            "Usage:\n"
            "  vesko login [flags]\n"
            "\n"
            "Flags:\n"
            "  -h, --help   help for login\n");
  const CommandDef& help = root.subcommands.back();
  // Stops before the text comparison if another command has become the last one.
  ASSERT_EQ(help.name, "help");
  EXPECT_EQ(HelpText(help, "vesko help"),
            "Help provides help for any command in the application.\n"
            "Simply type vesko help [path to command] for full details.\n"
            "\n"
            "Usage:\n"
            "  vesko help [command] [flags]\n"
            "\n"
            "Flags:\n"
            "  -h, --help   help for help\n");
}

// The order is that of the tree itself; HelpTexts picks subcommands by position, so adding or
// moving one can break it too.
TEST(RootTest, SubcommandsInOrderAttached) {
  std::vector<std::string> names;
  for (const auto& s : RootCommand().subcommands) names.push_back(s.name);
  EXPECT_EQ(names, (std::vector<std::string>{"configure", "explore", "login", "logout", "whoami",
                                             "completion", "help"}));
}

}  // namespace
}  // namespace vesko::commands
