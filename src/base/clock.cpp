/*
 * Reads the steady clock and blocks the calling thread for positive durations only.
 */
#include "base/clock.h"

#include <thread>

namespace vesko {

Clock::TimePoint SystemClock::Now() { return std::chrono::steady_clock::now(); }

void SystemClock::SleepFor(Duration d) {
  if (d > Duration::zero()) std::this_thread::sleep_for(d);
}

}  // namespace vesko
