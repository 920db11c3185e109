// Start-up with the configuration file: the first run's creation from the default server,
// and the files and environments that stop the start-up.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "test/e2e/harness.h"

namespace vesko::e2e {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A port on 127.0.0.1 that refuses connections: bound, never listening, held until the
// object goes, so nothing else can take it meanwhile.
class RefusingPort {
 public:
  RefusingPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      return;
    }
    port_ = ntohs(addr.sin_port);
  }
  ~RefusingPort() {
    if (fd_ >= 0) ::close(fd_);
  }
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Sets the umask, which the programs run meanwhile inherit, and restores the old one.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t old_;
};

// The first run: no configuration file, so the default server is asked for the settings.
// Its default server is the fixture's service unless a test names another. The umask is
// 027 whatever the tests were started with, so the folder's mode is known.
class ConfigE2eTest : public E2eTest {
 protected:
  void SetUp() override {
    E2eTest::SetUp();
    fs::remove_all(sandbox().home() / ".vesko");
  }
  ScopedUmask umask_{027};
  RunResult RunDefaultBuild(const std::vector<std::string>& args,
                            const std::string& default_server) {
    RunOptions opts;
    opts.cwd = sandbox().work();
    return RunProgram(VeskoDefaultServerBinary(), args,
                      sandbox().Environment({{"VESKO_E2E_DEFAULT_SERVER_URL", default_server}}),
                      opts);
  }
};

TEST_F(ConfigE2eTest, FirstRunWhenTheServerAnswersAnError) {
  SetSwitches({{"faults", {{"GET /api/v1/user-configure", {{"status", 500}, {"body", "boom"}}}}}});
  RunResult run = RunDefaultBuild({"--help"}, service().url());
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "Error: Failed to retrieve configuration from server\n");
  EXPECT_EQ(run.status, 0);
  EXPECT_THAT(RequestLines(), ElementsAre("GET /api/v1/user-configure"));
  EXPECT_FALSE(fs::exists(sandbox().home() / ".vesko"));
}

TEST_F(ConfigE2eTest, FirstRunWhenTheServerIsDown) {
  RefusingPort down;
  ASSERT_GT(down.port(), 0);
  RunResult run = RunDefaultBuild({"configure"}, "http://127.0.0.1:" + std::to_string(down.port()));
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "Error: Failed to retrieve configuration from server\n");
  EXPECT_EQ(run.status, 0);
  EXPECT_FALSE(fs::exists(sandbox().home() / ".vesko"));
  EXPECT_THAT(RequestLines(), IsEmpty());
}

TEST_F(ConfigE2eTest, FirstRunWritesTheServersSettings) {
  RunResult run = RunDefaultBuild({"help", "login"}, service().url());
  EXPECT_EQ(run.err, "");
  EXPECT_THAT(run.out, ::testing::StartsWith("Login to the server\n"));
  EXPECT_EQ(run.status, 0);
  EXPECT_THAT(RequestLines(), ElementsAre("GET /api/v1/user-configure"));
  json request = Requests()[0];
  EXPECT_EQ(request["body_size"], 0);
  EXPECT_FALSE(request["headers"].contains("x-vesko-user-id"));
  EXPECT_FALSE(request["headers"].contains("authorization"));
  // The service suggests 30m and 2; the server URL stays the built-in one.
  EXPECT_EQ(ReadFile(sandbox().config_path()),
            "{\n"
            "    \"server_url\": \"" +
                service().url() +
                "\",\n"
                "    \"default_expiration\": \"30m\",\n"
                "    \"default_download_count\": 2\n"
                "}\n");
  // 0755 less the umask.
  EXPECT_EQ(fs::status(sandbox().home() / ".vesko").permissions() & fs::perms::all,
            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);

  // The second run reads the file and asks nothing.
  Reset();
  run = RunDefaultBuild({"--help"}, service().url());
  EXPECT_EQ(run.err, "");
  EXPECT_THAT(RequestLines(), IsEmpty());
}

TEST_F(ConfigE2eTest, BrokenFilesStopTheStartUpAndStayUntouched) {
  struct Case {
    std::string file;
    std::string want_err;
  } cases[] = {
      {"",
       "Error: failed to decode config file: the text ends before its JSON value is complete\n"},
      {"{\"server_url\": ",
       "Error: failed to decode config file: the text ends before its JSON value is complete\n"},
      {"server_url=x\n",
       "Error: failed to decode config file: parse error at line 1, column 1: syntax error while "
       "parsing value - invalid literal; last read: 's'\n"},
      {"{\"default_download_count\": \"3\"}",
       "Error: failed to decode config file: \"default_download_count\": a whole number "
       "from -2147483648 to 2147483647 was expected, not a string\n"},
      {"{\"default_download_count\": 4294967296}",
       "Error: failed to decode config file: \"default_download_count\": a whole number "
       "from -2147483648 to 2147483647 was expected, not 4294967296\n"},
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
  std::string text = "{\"server_url\": \"" + service().url() +
                     "/\", \"theme\": \"dark\"} {\"x\": 1}";
  WriteFile(sandbox().config_path(), text);
  RunResult run = RunVesko({"help", "whoami"});
  EXPECT_EQ(run.err, "");
  EXPECT_THAT(run.out, ::testing::StartsWith("Show who you are if logged in\n"));
  EXPECT_EQ(ReadFile(sandbox().config_path()), text);
  EXPECT_THAT(RequestLines(), IsEmpty());
}

TEST_F(ConfigE2eTest, HomeUnknown) {
  for (std::optional<std::string> home :
       {std::optional<std::string>(), std::optional<std::string>("")}) {
    SCOPED_TRACE(home ? "empty" : "unset");
    RunResult run = RunVesko({"--help"}, "", {{"HOME", home}});
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "Error: failed to resolve home directory: $HOME is not defined\n");
    EXPECT_EQ(run.status, 0);
  }
}

}  // namespace
}  // namespace vesko::e2e
