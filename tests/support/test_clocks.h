// Wall clocks tests set: the system clock moved by some seconds, and a clock
// pinned at one instant. Waits and deadlines keep the real monotonic clock.
#pragma once

#include <cstdint>

#include "platform/clock.h"

namespace vqx::test {

// The system clock with its wall time moved by `seconds`, which a test may
// change between steps.
class ShiftedClock final : public Clock {
 public:
  explicit ShiftedClock(std::int64_t seconds) : seconds(seconds) {}
  UtcTime wall_now() override {
    UtcTime t = utc_now();
    t.seconds += seconds;
    return t;
  }
  Instant monotonic_now() override { return system_clock().monotonic_now(); }
  void sleep_for(std::chrono::nanoseconds duration) override { system_clock().sleep_for(duration); }

  std::int64_t seconds;
};

// A wall clock that reads `now` until the test sets it again.
class PinnedClock final : public Clock {
 public:
  explicit PinnedClock(UtcTime now = {}) : now(now) {}
  UtcTime wall_now() override { return now; }
  Instant monotonic_now() override { return system_clock().monotonic_now(); }
  void sleep_for(std::chrono::nanoseconds duration) override { system_clock().sleep_for(duration); }

  UtcTime now;
};

}  // namespace vqx::test
