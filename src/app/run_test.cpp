#include "app/run.h"

#include <gtest/gtest.h>

#include <string>

#include "config/configuration.h"
#include "config/credentials.h"
#include "test/support/test_env.h"

namespace vesko::app {
namespace {

// Run loads the file into the configuration the environment holds, and the command then
// works with that one: its request goes to the file's server, not to the one the
// environment started with.
TEST(RunTest, LoadsTheConfigurationIntoEnvThenRunsTheCommand) {
  testkit::TestEnv t;
  testkit::WriteFile(t.home() + "/.vesko/config.json",
                     R"({"server_url":"http://configured.test:7","default_expiration":"3h",)"
                     R"("default_download_count":4})");
  ASSERT_TRUE(config::SaveCredentials(t.env().paths, "u-1", "tok-1"));
  t.transport->Push(
      {.body = R"({"user":{"id":"u-1","username":"ann","email":"ann@example.test"}})"});

  ASSERT_TRUE(app::Run(t.env(), {"whoami"}));

  EXPECT_EQ(t.config.server_url, "http://configured.test:7");
  EXPECT_EQ(t.config.default_expiration, "3h");
  EXPECT_EQ(t.config.default_download_count, 4);
  auto sent = t.transport->Requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method + " " + sent[0].url, "POST http://configured.test:7/api/v1/whoami");
  EXPECT_EQ(t.out(), "Username: ann\nEmail:    ann@example.test\nID:       u-1\n");
  EXPECT_EQ(t.err(), "");
}

// A configuration that cannot be read stops everything before the command.
TEST(RunTest, AConfigurationErrorIsPrintedAndNoCommandRuns) {
  testkit::TestEnv t;
  testkit::WriteFile(t.home() + "/.vesko/config.json", R"({"default_download_count":"four"})");

  auto ran = app::Run(t.env(), {"whoami"});

  ASSERT_FALSE(ran);
  EXPECT_EQ(t.err(),
            "Error: failed to decode config file: \"default_download_count\": a whole number "
            "from -2147483648 to 2147483647 was expected, not a string\n");
  EXPECT_EQ(t.transport->RequestCount(), 0u);
  EXPECT_EQ(t.out(), "");
  EXPECT_EQ(t.config.server_url, "http://fake.test:9");
}

}  // namespace
}  // namespace vesko::app
