#include "internal/cli/commands/prompts.h"

#include <gtest/gtest.h>

#include "internal/cli/config/prompts.h"
#include "internal/platform/term/linereader.h"

namespace vesko::commands {
namespace {

// Both packages' prompts read successive lines of the one shared reader.
TEST(PromptsTest, SuccessivePromptsReadSuccessiveLines) {
  term::SetStdinForTesting(std::make_unique<StringReader>(" Yes \nn\n  spaced answer \t\nYEP\ny"));
  EXPECT_TRUE(needChanges());
  EXPECT_FALSE(config::needUpdates());
  EXPECT_EQ(getAnswer(), "spaced answer");
  EXPECT_FALSE(needChanges());
  EXPECT_TRUE(config::needUpdates());  // the last line has no line end
  EXPECT_EQ(getAnswer(), "");          // end of input
  EXPECT_FALSE(needChanges());
  EXPECT_EQ(config::getAnswer(), "");
}

}  // namespace
}  // namespace vesko::commands
