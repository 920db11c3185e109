#include "commands/prompts.h"

#include <gtest/gtest.h>

#include <memory>

namespace vesko::commands {
namespace {

// Successive prompts read successive lines of the one reader.
TEST(PromptsTest, SuccessivePromptsReadSuccessiveLines) {
  term::LineReader in(std::make_unique<StringReader>(" Yes \nn\n  spaced answer \t\nYEP\ny"));
  EXPECT_TRUE(needChanges(in));
  EXPECT_FALSE(needChanges(in));
  EXPECT_EQ(getAnswer(in), "spaced answer");
  EXPECT_FALSE(needChanges(in));
  EXPECT_TRUE(needChanges(in));  // the last line has no line end
  EXPECT_EQ(getAnswer(in), "");  // end of input
  EXPECT_FALSE(needChanges(in));
}

}  // namespace
}  // namespace vesko::commands
