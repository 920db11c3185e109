// Time as the program sees it: a monotonic now and a pause. Handed in so waits can be
// faked in tests.
#pragma once

#include <chrono>

namespace vesko {

class Clock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using Duration = std::chrono::steady_clock::duration;

  virtual ~Clock() = default;
  // A monotonic reading: only differences between readings mean anything.
  virtual TimePoint Now() = 0;
  // Returns after about d has passed; at once for d <= 0.
  virtual void SleepFor(Duration d) = 0;
};

// The real steady clock and std::this_thread::sleep_for.
class SystemClock final : public Clock {
 public:
  TimePoint Now() override;
  void SleepFor(Duration d) override;
};

}  // namespace vesko
