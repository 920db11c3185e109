/*
 * Runs the configuration questions on scripted input and compares both the resulting record and
 * the exact text written, since the prompts that appear show which branches ran. One table covers
 * the questions alone; a second test runs the whole command and reads the saved file back. The
 * prompt texts are spelled out here rather than shared with the command, so a changed wording
 * fails the tests.
 */
#include "commands/configure.h"

#include <gtest/gtest.h>

#include "test/support/temp_dir.h"
#include "test/support/test_env.h"

namespace vesko::commands {
namespace {

using config::Configuration;

constexpr char kServerQ[] = "Change the default Vesko server? [y/N]: ";
constexpr char kExpQ[] = "Change the default expiration time? [y/N]: ";
constexpr char kCountQ[] = "Change the default download count? [y/N]: ";
constexpr char kExpAsk[] = "Enter the default expiration time: ";
constexpr char kCountAsk[] = "Enter the default download count: ";

constexpr char kDefaultServer[] = "https://default-server.test";

// Built from kDefaultServer, which the table test also passes as default_server, so the expected
// example and the given one agree.
std::string serverAsk() {
  return "Enter the remote Vesko server URL (e.g. " + std::string(kDefaultServer) + "): ";
}

// Input lines answer the prompts in order. An empty line is a no to a yes/no question, but is
// skipped where a word is due, so two blank lines before "  1h" still yield 1h. What follows the
// first word on a line is dropped: were "more words" kept after the URL, it would answer the
// expiration question in place of the Y.
TEST(ConfigureTest, AsksAndApplies) {
  struct Case {
    std::string name;
    std::string input;
    Configuration want;
    std::string want_out;
  } cases[] = {
      {"no three times",
       "n\nno\n\n",
       {"http://old:1", "2h", 5},
       std::string(kServerQ) + kExpQ + kCountQ},
      {"end of input", "", {"http://old:1", "2h", 5}, std::string(kServerQ) + kExpQ + kCountQ},
      {"bare host",
       "y\n  files.example/ \nn\nn\n",
       {"https://files.example", "2h", 5},
       kServerQ + serverAsk() + kExpQ + kCountQ},
      {"yes in any case, words after the first dropped",
       " YeS \nhttp://h:2/ more words\nY\nten days\nyes\n25\n",
       {"http://h:2", "ten", 25},
       kServerQ + serverAsk() + kExpQ + kExpAsk + kCountQ + kCountAsk},
      {"blank lines before a word",
       "n\ny\n\n\n  1h\nn\n",
       {"http://old:1", "1h", 5},
       std::string(kServerQ) + kExpQ + kExpAsk + kCountQ},
      {"count 0",
       "n\nn\ny\n0\n",
       {"http://old:1", "2h", 5},
       std::string(kServerQ) + kExpQ + kCountQ + kCountAsk},
      {"count -3",
       "n\nn\ny\n-3\n",
       {"http://old:1", "2h", 5},
       std::string(kServerQ) + kExpQ + kCountQ + kCountAsk},
      {"count abc",
       "n\nn\ny\nabc\n",
       {"http://old:1", "2h", 5},
       std::string(kServerQ) + kExpQ + kCountQ + kCountAsk},
      {"count 3x",
       "n\nn\ny\n3x\n",
       {"http://old:1", "2h", 5},
       std::string(kServerQ) + kExpQ + kCountQ + kCountAsk},
      {"count too big",
       "n\nn\ny\n2147483648\n",
       {"http://old:1", "2h", 5},
       std::string(kServerQ) + kExpQ + kCountQ + kCountAsk},
      {"count largest",
       "n\nn\ny\n2147483647\n",
       {"http://old:1", "2h", 2147483647},
       std::string(kServerQ) + kExpQ + kCountQ + kCountAsk},
      {"yep is no",
       "yep\nn\nn\n",
       {"http://old:1", "2h", 5},
       std::string(kServerQ) + kExpQ + kCountQ},
      {"input ends before the URL",
       "y\n",
       {"http://old:1", "2h", 5},
       kServerQ + serverAsk() + kExpQ + kCountQ},
      {"input ends before the expiration",
       "n\ny\n   \n",
       {"http://old:1", "2h", 5},
       std::string(kServerQ) + kExpQ + kExpAsk + kCountQ},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts again from this record, so a wanted value equal to one of these means that
    // the answers left that setting alone.
    Configuration cfg{"http://old:1", "2h", 5};
    term::LineReader in(std::make_unique<StringReader>(c.input));
    StringWriter out;
    ASSERT_TRUE(AskConfigurationChanges(cfg, kDefaultServer, in, out));
    EXPECT_EQ(cfg.server_url, c.want.server_url);
    EXPECT_EQ(cfg.default_expiration, c.want.default_expiration);
    EXPECT_EQ(cfg.default_download_count, c.want.default_download_count);
    EXPECT_EQ(out.str(), c.want_out);
  }
}

// The command changes the loaded record itself, so what runs after it in the same process sees
// the new settings, and saves that record; the example server is the build's.
TEST(ConfigureTest, RunConfigureChangesAndSavesTheLoadedConfiguration) {
  // The last n declines the count, so the 1 expected below, in the record and in the file, is the
  // value it had before the command ran.
  testkit::TestEnv t("y\nfiles.example\ny\n2h\nn\n");
  t.env().build.default_server_url = "https://built-in.test";
  ASSERT_TRUE(RunConfigure(t.env()));
  EXPECT_EQ(t.config.server_url, "https://files.example");
  EXPECT_EQ(t.config.default_expiration, "2h");
  EXPECT_EQ(t.config.default_download_count, 1);
  EXPECT_EQ(t.out(), std::string(kServerQ) +
                         "Enter the remote Vesko server URL (e.g. https://built-in.test): " +
                         kExpQ + kExpAsk + kCountQ + "\033[32mConfiguration updated\n\033[0m");
  EXPECT_EQ(testkit::ReadFile(t.home() + "/.vesko/config.json").value_or("<none>"),
            "{\n"
            "    \"server_url\": \"https://files.example\",\n"
            "    \"default_expiration\": \"2h\",\n"
            "    \"default_download_count\": 1\n"
            "}\n");
}

}  // namespace
}  // namespace vesko::commands
