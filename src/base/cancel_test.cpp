/*
 * Follows one thread's answer through nested scopes, before, during and after a stop request.
 */
#include "base/cancel.h"

#include <gtest/gtest.h>

#include <thread>

namespace vesko {
namespace {

TEST(StopScopeTest, FollowsTheTokenOfThisThreadOnly) {
  EXPECT_FALSE(StopRequested());
  std::stop_source source;
  {
    StopScope scope(source.get_token());
    EXPECT_FALSE(StopRequested());
    source.request_stop();
    EXPECT_TRUE(StopRequested());
    // Another thread has no scope of its own.
    bool other = true;
    // other starts out true, so false must come from the thread; join makes it readable here.
    std::thread([&] { other = StopRequested(); }).join();
    EXPECT_FALSE(other);
    {
      std::stop_source inner;
      StopScope nested(inner.get_token());
      // The inner source was not asked to stop, and its token hides the outer one.
      EXPECT_FALSE(StopRequested());
    }
    EXPECT_TRUE(StopRequested());
  }
  EXPECT_FALSE(StopRequested());
}

}  // namespace
}  // namespace vesko
