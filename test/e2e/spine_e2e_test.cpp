// The command tree of the real program: help, completion, dispatch, flag errors, the exit
// status, and the configure command answered from a pipe.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "test/e2e/harness.h"

namespace vesko::e2e {
namespace {

using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::IsEmpty;

// Compared byte for byte with the output in RootHelp, so column padding, blank lines and the final
// newline all count. A command or flag added to the root help, or a reworded description, fails
// that test until this text follows.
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

// Adds nothing to E2eTest, which supplies the sandbox, the service and the run helpers; the type
// only gives these tests a suite name of their own.
class SpineE2eTest : public E2eTest {};

TEST_F(SpineE2eTest, RootHelp) {
  // The configured defaults differ from the built-in ones; help still shows 15m and 1.
  WriteConfig(service().url(), "2h", 7);
  // The first element spells out its type because the loop's element type cannot be deduced from
  // bare inner braces; the others convert to it. The last two rows are the subtle ones: after "--"
  // the word login no longer selects the login command, and -h wins even when a path to upload
  // stands before it.
  for (std::vector<std::string> args : {std::vector<std::string>{"--help"},
                                        {"-h"},
                                        {"help"},
                                        {"--", "login"},
                                        {"report.pdf", "-h"}}) {
    SCOPED_TRACE(args.front());
    RunResult run = RunVesko(args);
    EXPECT_EQ(run.out, kRootHelp);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
  }
  // Checked once after the loop, so it covers all five runs: none of the spellings may contact the
  // service.
  EXPECT_THAT(RequestLines(), IsEmpty());
}

// Help is reached both through the help command and through --help. The third row gives help two
// words, so the lookup has to descend from completion to its own subcommand bash.
TEST_F(SpineE2eTest, CommandHelp) {
  struct Case {
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {{"help", "login"},
       "Login to the server\n\nUsage:\n  vesko login [flags]\n\nFlags:\n  -h, --help   help for login\n"},
      {{"whoami", "--help"},
       "Show who you are if logged in\n\nUsage:\n  vesko whoami [flags]\n\nFlags:\n"
       "  -h, --help   help for whoami\n"},
      {{"help", "completion", "bash"},
       "Generate the autocompletion script for the bash shell.\n\n"
       "To load completions in your current shell session:\n\n"
       "\tsource <(vesko completion bash)\n\n"
       "To load completions for every new session, execute once:\n\n"
       "\tvesko completion bash > /etc/bash_completion.d/vesko\n\n"
       "Usage:\n  vesko completion bash [flags]\n\nFlags:\n  -h, --help   help for bash\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    RunResult run = RunVesko(c.args);
    EXPECT_EQ(run.out, c.want);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
  }
}

// Flags are still parsed after a path, as in the second row, and belong to their command: -e is
// valid at the root but unknown to login. In the third row --exp is the last word, so no value is
// left for it.
TEST_F(SpineE2eTest, ParseErrorsAreOneLineWithoutUsage) {
  struct Case {
    std::vector<std::string> args;
    std::string want_err;
  } cases[] = {
      {{"--nope"}, "Error: unknown flag: --nope\n"},
      {{"report.pdf", "-z"}, "Error: unknown flag: -z\n"},
      {{"report.pdf", "--exp"}, "Error: flag needs an argument: --exp\n"},
      {{"login", "-e"}, "Error: unknown flag: -e\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want_err);
    RunResult run = RunVesko(c.args);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.want_err);
    // A parse error still exits with 0; only the text on stderr tells it from success.
    EXPECT_EQ(run.status, 0);
  }
  EXPECT_THAT(RequestLines(), IsEmpty());
}

// A path that is spelled like a command is uploaded, not routed: the upload finds no such
// file and says so before it asks the server anything; no help is shown.
TEST_F(SpineE2eTest, PathSpelledLikeACommandIsUploaded) {
  // The test creates no file called login, so the upload has to fail. The "./" in front is what
  // keeps the word from matching the command.
  RunResult run = RunVesko({"./login"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "Error: Failure: Cannot get that file: ./login\n");
  EXPECT_THAT(RequestLines(), IsEmpty());
}

TEST_F(SpineE2eTest, SubcommandIgnoresExtraWords) {
  // One "n" for each of the three questions. Piped answers are not echoed, so the expected prompts
  // follow each other without line breaks.
  RunResult run = RunVesko({"configure", "extra", "words"}, "n\nn\nn\n");
  EXPECT_EQ(run.out,
            "Change the default Vesko server? [y/N]: "
            "Change the default expiration time? [y/N]: "
            "Change the default download count? [y/N]: "
            "\033[32mConfiguration updated\n\033[0m");
  EXPECT_EQ(run.err, "");

  // login with extra words runs the login command, not an upload of "extra" and "words".
  SetSwitches({{"faults", {{"POST /api/v1/device/code", {{"status", 500}, {"body", "down"}}}}}});
  // The 500 set for the device code request ends login at its first step, and the error text shows
  // which command ran.
  run = RunVesko({"login", "extra", "words"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "Error: failed to start login: server returned 500 Internal Server Error\n");
  // There is no Reset between the two runs, so this single entry also shows that configure sent
  // nothing.
  EXPECT_THAT(RequestLines(), ElementsAre("POST /api/v1/device/code"));
}

TEST_F(SpineE2eTest, BashCompletionScriptWorksInBash) {
  RunResult run = RunVesko({"completion", "bash"});
  // An assertion, since running a script from a failed command would only add misleading errors.
  ASSERT_EQ(run.err, "");
  WriteFile(sandbox().root() / "vesko.bash", run.out);
  // Plays the part of bash on a Tab press: it sets the words and the cursor's index, calls _vesko
  // directly and prints the candidates on one line. For the words "vesko lo" with index 1 that
  // gives "login logout". The empty last word in the third call stands for a cursor after a blank,
  // where every shell name is offered.
  WriteFile(sandbox().root() / "check.sh",
            "source \"$1\"\n"
            "COMP_WORDS=(vesko lo); COMP_CWORD=1; _vesko; echo \"${COMPREPLY[*]}\"\n"
            "COMP_WORDS=(vesko file --m); COMP_CWORD=2; _vesko; echo \"${COMPREPLY[*]}\"\n"
            "COMP_WORDS=(vesko completion ''); COMP_CWORD=2; _vesko; echo \"${COMPREPLY[*]}\"\n");
  RunOptions opts;
  // Without startup files the shell has just what the sourced script defines, so the script cannot
  // lean on the completion helpers of the machine running the test.
  RunResult bash = RunProgram("/bin/bash",
                              {"--norc", "--noprofile", (sandbox().root() / "check.sh").string(),
                               (sandbox().root() / "vesko.bash").string()},
                              sandbox().Environment(), opts);
  EXPECT_EQ(bash.out, "login logout\n--mdc --message\nbash fish zsh\n");
  EXPECT_EQ(bash.err, "");

  // These two scripts are only printed and searched for the program's name; no zsh or fish runs
  // them.
  for (std::string shell : {"zsh", "fish"}) {
    SCOPED_TRACE(shell);
    RunResult script = RunVesko({"completion", shell});
    EXPECT_EQ(script.err, "");
    EXPECT_THAT(script.out, ::testing::HasSubstr("vesko"));
  }
}

TEST_F(SpineE2eTest, ConfigureFromAPipe) {
  // Each expected output is put together from these pieces: an ask text appears only after a yes
  // to its question, and the closing line appears in every case, even when the typed value was
  // refused.
  const std::string q1 = "Change the default Vesko server? [y/N]: ";
  const std::string ask1 = "Enter the remote Vesko server URL (e.g. https://vesko.example): ";
  const std::string q2 = "Change the default expiration time? [y/N]: ";
  const std::string ask2 = "Enter the default expiration time: ";
  const std::string q3 = "Change the default download count? [y/N]: ";
  const std::string ask3 = "Enter the default download count: ";
  const std::string done = "\033[32mConfiguration updated\n\033[0m";
  const std::string url = service().url();
  struct Case {
    std::string name;
    std::string start;  // the configuration file before
    std::string input;
    std::string want_out;
    std::string want_file;
  } cases[] = {
      {"no three times writes all three keys", "{\"server_url\": \"" + url + "\"}\n", "no\nN\n\n",
       q1 + q2 + q3 + done, ConfigFileText(url, "15m", 1)},
      {"bare host", ConfigFileText(url, "1h", 4), "y\n  files.example/  \nn\nn\n",
       q1 + ask1 + q2 + q3 + done, ConfigFileText("https://files.example", "1h", 4)},
      {"scheme kept, slashes removed", ConfigFileText(url), "Y\nhttp://127.0.0.1:8080///\nn\nn\n",
       q1 + ask1 + q2 + q3 + done, ConfigFileText("http://127.0.0.1:8080", "15m", 1)},
      {"host and port", ConfigFileText(url), "yes\nfiles.example:8443\nn\nn\n",
       q1 + ask1 + q2 + q3 + done, ConfigFileText("https://files.example:8443", "15m", 1)},
      {"count 0", ConfigFileText(url, "15m", 4), "n\nn\ny\n0\n", q1 + q2 + q3 + ask3 + done,
       ConfigFileText(url, "15m", 4)},
      {"count -3", ConfigFileText(url, "15m", 4), "n\nn\ny\n-3\n", q1 + q2 + q3 + ask3 + done,
       ConfigFileText(url, "15m", 4)},
      {"count abc", ConfigFileText(url, "15m", 4), "n\nn\ny\nabc\n", q1 + q2 + q3 + ask3 + done,
       ConfigFileText(url, "15m", 4)},
      {"count 25", ConfigFileText(url, "15m", 4), "n\nn\ny\n25\n", q1 + q2 + q3 + ask3 + done,
       ConfigFileText(url, "15m", 25)},
      {"expiration as typed", ConfigFileText(url), "n\n y \nten\nn\n", q1 + q2 + ask2 + q3 + done,
       ConfigFileText(url, "ten", 1)},
      {"input ends before the URL", ConfigFileText(url, "1h", 3), "y\n", q1 + ask1 + q2 + q3 + done,
       ConfigFileText(url, "1h", 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Written anew for each case, so no row depends on what the one before it stored.
    WriteFile(sandbox().config_path(), c.start);
    // The example server in the question is the build's default: this build's is the test's.
    RunOptions opts;
    opts.stdin_text = c.input;
    opts.cwd = sandbox().work();
    RunResult run = RunProgram(
        VeskoDefaultServerBinary(), {"configure"},
        sandbox().Environment({{"VESKO_E2E_DEFAULT_SERVER_URL", "https://vesko.example"}}), opts);
    EXPECT_EQ(run.out, c.want_out);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
    // The whole file is compared, so keys whose question was declined must survive the rewrite. In
    // the first row the two missing keys are filled in with 15m and 1.
    EXPECT_EQ(ReadFile(sandbox().config_path()), c.want_file);
  }
  // The server is never asked anything by configure.
  EXPECT_THAT(RequestLines(), IsEmpty());
}

// The first upload stores a new anonymous identity (0600); the next one reuses it, and
// both print the code the service gave their upload.
TEST_F(SpineE2eTest, UploadIdentityIsStoredOnce) {
  WriteFile(sandbox().work() / "report.txt", "hello\n");
  // Matched with EndsWith: the summary and quota lines before it are left unchecked, but nothing
  // may follow the code line on stdout.
  const std::string tail = "Upload these files? [y/N]: \nCode: ";
  const std::string left = " \033[33m[15m left]\n\033[0m";

  RunResult first = RunVesko({"report.txt"}, "y\n");
  EXPECT_THAT(first.out, EndsWith(tail + "code-3" + left)) << ::testing::PrintToString(first);
  EXPECT_EQ(first.status, 0);
  // The order matters: the identity must exist before the quota and upload requests that carry it,
  // and the code is fetched only after the PATCH has sent the content. The service numbers what it
  // hands out in one sequence: anon-1, up-2, code-3.
  EXPECT_THAT(RequestLines(),
              ElementsAre("GET /api/v1/user-configure", "POST /api/v1/identify",
                          "GET /api/v1/quota", "POST /api/v1/upload/", "PATCH /api/v1/upload/up-2",
                          "GET /api/v1/upload-result?id=up-2"));
  ASSERT_TRUE(fs::exists(sandbox().credentials_path()));
  // The mask keeps just the nine permission bits, and equality fails on an extra bit as well as on
  // a missing one.
  EXPECT_EQ(fs::status(sandbox().credentials_path()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(ReadFile(sandbox().credentials_path()), CredentialsFileText("anon-1"));

  // Empties the request log but keeps the credentials file and the service's numbering, which is
  // why the second upload gets up-4 and code-5.
  Reset();
  RunResult second = RunVesko({"report.txt"}, "y\n");
  EXPECT_THAT(second.out, EndsWith(tail + "code-5" + left)) << ::testing::PrintToString(second);
  EXPECT_EQ(second.status, 0);
  // The same sequence without the identify request: the stored id is used instead.
  EXPECT_THAT(RequestLines(),
              ElementsAre("GET /api/v1/user-configure", "GET /api/v1/quota", "POST /api/v1/upload/",
                          "PATCH /api/v1/upload/up-4", "GET /api/v1/upload-result?id=up-4"));
  for (const json& r : Requests()) {
    if (r["path"] == "/api/v1/user-configure") continue;
    // A missing header reads as an empty string, so it fails the comparison like a wrong id would.
    EXPECT_EQ(r["headers"].value("x-vesko-user-id", ""), "anon-1") << r["path"];
  }
  EXPECT_EQ(ReadFile(sandbox().credentials_path()), CredentialsFileText("anon-1"));
}

}  // namespace
}  // namespace vesko::e2e
