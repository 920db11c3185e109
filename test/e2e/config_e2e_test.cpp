// Start-up with the configuration file: the first run's creation from the default server,
// and the files and environments that stop the start-up.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "test/e2e/harness.h"

namespace vesko::e2e {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The build of vesko whose default server is http://127.0.0.1:PORT, and that port.
std::string defaultServerBinary() {
  return (fs::path(VeskoBinary()).parent_path() / "vesko-e2e-default").string();
}
int defaultServerPort() {
  std::ifstream in(defaultServerBinary() + ".port");
  int port = 0;
  in >> port;
  return port;
}

class ConfigE2eTest : public E2eTest {
 protected:
  RunResult RunDefaultBuild(const std::vector<std::string>& args, const Env& env = {}) {
    RunOptions opts;
    opts.cwd = sandbox().work();
    return RunProgram(defaultServerBinary(), args, sandbox().Environment(env), opts);
  }
};

// One test for every first-run case: they share the fixed port of the default server, so
// they must not run at the same time.
TEST_F(ConfigE2eTest, FirstRun) {
  ASSERT_GT(defaultServerPort(), 0) << "no port file next to " << defaultServerBinary();
  fs::remove_all(sandbox().home() / ".vesko");
  {
    SCOPED_TRACE("server answers 500");
    TestService default_server(defaultServerPort());
    ASSERT_TRUE(default_server.ok()) << default_server.error();
    default_server.SetSwitches(
        {{"faults", {{"GET /api/v1/user-configure", {{"status", 500}, {"body", "boom"}}}}}});
    RunResult run = RunDefaultBuild({"--help"});
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "Error: Failed to retrieve configuration from server\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_THAT(default_server.RequestLines(), ElementsAre("GET /api/v1/user-configure"));
    EXPECT_FALSE(fs::exists(sandbox().home() / ".vesko"));
    EXPECT_EQ(default_server.Stop(), 0);
  }
  {
    SCOPED_TRACE("server down");
    RunResult run = RunDefaultBuild({"configure"});
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "Error: Failed to retrieve configuration from server\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_FALSE(fs::exists(sandbox().home() / ".vesko"));
  }
  {
    SCOPED_TRACE("server answers");
    TestService default_server(defaultServerPort());
    ASSERT_TRUE(default_server.ok()) << default_server.error();
    RunResult run = RunDefaultBuild({"help", "login"});
    EXPECT_EQ(run.err, "");
    EXPECT_THAT(run.out, ::testing::StartsWith("Login to the server\n"));
    EXPECT_EQ(run.status, 0);
    EXPECT_THAT(default_server.RequestLines(), ElementsAre("GET /api/v1/user-configure"));
    json request = default_server.Requests()[0];
    EXPECT_EQ(request["body_size"], 0);
    EXPECT_FALSE(request["headers"].contains("x-vesko-user-id"));
    EXPECT_FALSE(request["headers"].contains("authorization"));
    // The service suggests 30m and 2; the server URL stays the built-in one.
    EXPECT_EQ(ReadFile(sandbox().config_path()),
              "{\n"
              "    \"server_url\": \"http://127.0.0.1:" + std::to_string(defaultServerPort()) + "\",\n"
              "    \"default_expiration\": \"30m\",\n"
              "    \"default_download_count\": 2\n"
              "}\n");
    EXPECT_EQ(fs::status(sandbox().home() / ".vesko").permissions() & fs::perms::all,
              fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                  fs::perms::others_read | fs::perms::others_exec);

    // The second run reads the file and asks nothing.
    default_server.Reset();
    run = RunDefaultBuild({"--help"});
    EXPECT_EQ(run.err, "");
    EXPECT_THAT(default_server.RequestLines(), IsEmpty());
    EXPECT_EQ(default_server.Stop(), 0);
  }
}

TEST_F(ConfigE2eTest, BrokenFilesStopTheStartUpAndStayUntouched) {
  struct Case {
    std::string file;
    std::string want_err;
  } cases[] = {
      {"", "Error: failed to decode config file: unexpected end of JSON input\n"},
      {"{\"server_url\": ", "Error: failed to decode config file: unexpected end of JSON input\n"},
      {"server_url=x\n",
       "Error: failed to decode config file: parse error at line 1, column 1: syntax error while "
       "parsing value - invalid literal; last read: 's'\n"},
      {"{\"default_download_count\": \"3\"}",
       "Error: failed to decode config file: cannot decode string into field "
       "default_download_count of type int32\n"},
      {"{\"default_download_count\": 4294967296}",
       "Error: failed to decode config file: cannot decode number 4294967296 into field "
       "default_download_count of type int32\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    WriteFile(sandbox().config_path(), c.file);
    RunResult run = RunVesko({"--help"});
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.want_err);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(ReadFile(sandbox().config_path()), c.file);
  }
  EXPECT_THAT(RequestLines(), IsEmpty());
}

TEST_F(ConfigE2eTest, LenientFileIsReadAsIs) {
  // Unknown keys, a second value and a missing key: start-up goes on, the file stays.
  std::string text = "{\"server_url\": \"" + service().url() + "/\", \"theme\": \"dark\"} {\"x\": 1}";
  WriteFile(sandbox().config_path(), text);
  RunResult run = RunVesko({"help", "whoami"});
  EXPECT_EQ(run.err, "");
  EXPECT_THAT(run.out, ::testing::StartsWith("Show who you are if logged in\n"));
  EXPECT_EQ(ReadFile(sandbox().config_path()), text);
  EXPECT_THAT(RequestLines(), IsEmpty());
}

TEST_F(ConfigE2eTest, HomeUnknown) {
  for (std::optional<std::string> home : {std::optional<std::string>(), std::optional<std::string>("")}) {
    SCOPED_TRACE(home ? "empty" : "unset");
    RunResult run = RunVesko({"--help"}, "", {{"HOME", home}});
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "Error: failed to resolve home directory: $HOME is not defined\n");
    EXPECT_EQ(run.status, 0);
  }
}

}  // namespace
}  // namespace vesko::e2e
