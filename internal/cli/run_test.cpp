#include "internal/cli/run.h"

#include <gtest/gtest.h>

namespace vesko::cli {
namespace {

// The version is whatever the build stamps in (VESKO_VERSION). What the program relies on
// when it runs: the update check compares it with the manifest's version as exact text and
// shows it in the announcement, so it must be one printable word, with no white space or
// line break a build script might have left on it.
TEST(RunTest, CLIVersionIsOnePrintableWord) {
  const std::string_view version = CLIVersion();
  ASSERT_FALSE(version.empty());
  for (char c : version) {
    SCOPED_TRACE(::testing::Message() << "in \"" << version << "\"");
    EXPECT_TRUE(c > ' ' && c != '\x7f') << static_cast<int>(c);
  }
}

}  // namespace
}  // namespace vesko::cli
