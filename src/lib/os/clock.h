// Clock: the engine's one sense of time, the wall clock that dates records and
// judges freshness, the monotonic clock that measures waits and deadlines, and
// the sleep between them. Code that waits or dates takes a Clock, so tests
// drive it on virtual time instead of sleeping.
#pragma once

#include <chrono>

#include "os/utc_time.h"

namespace vqx {

class Clock {
 public:
  using Instant = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;
  virtual UtcTime wall_now() = 0;
  virtual Instant monotonic_now() = 0;
  virtual void sleep_for(std::chrono::nanoseconds duration) = 0;
};

// The system's wall clock, monotonic clock and thread sleep. It holds no state.
class SystemClock final : public Clock {
 public:
  UtcTime wall_now() override;
  Instant monotonic_now() override;
  void sleep_for(std::chrono::nanoseconds duration) override;
};

// The one system clock, for callers that do not take a clock themselves.
Clock& system_clock();

}  // namespace vqx
