#include "internal/cli/run.h"

#include <gtest/gtest.h>

namespace vesko::cli {
namespace {

TEST(RunTest, CLIVersionIsStampedIn) { EXPECT_EQ(CLIVersion(), "v0.2.10"); }

}  // namespace
}  // namespace vesko::cli
