// The program starts in the sandbox against the test service.
#include <gtest/gtest.h>

#include "test/e2e/harness.h"

namespace vesko::e2e {
namespace {

class SmokeE2eTest : public E2eTest {};

TEST_F(SmokeE2eTest, HelpRuns) {
  RunResult run = RunVesko({"--help"});
  EXPECT_EQ(run.status, 0) << testing::PrintToString(run);
  EXPECT_FALSE(run.out.empty()) << testing::PrintToString(run);
}

}  // namespace
}  // namespace vesko::e2e
