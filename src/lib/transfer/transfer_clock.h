// TransferClock: the clocks and the sleep a transfer waits with. The engine
// measures every wait and deadline on the monotonic clock and checks receipt
// freshness against the wall clock; tests put in a clock whose sleeps only
// advance its own time.
#pragma once

#include <chrono>

#include "platform/utc_time.h"

namespace vqx {

class TransferClock {
 public:
  using Instant = std::chrono::steady_clock::time_point;

  virtual ~TransferClock() = default;
  virtual Instant now() = 0;
  virtual void sleep_for(std::chrono::nanoseconds duration) = 0;
  virtual UtcTime wall_now() = 0;
};

// The system's monotonic clock, wall clock and thread sleep.
class SystemTransferClock final : public TransferClock {
 public:
  Instant now() override;
  void sleep_for(std::chrono::nanoseconds duration) override;
  UtcTime wall_now() override;
};

}  // namespace vqx
