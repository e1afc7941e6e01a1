// The daemon's sense of time: a monotonic clock for its deadlines, the wall
// clock for comparing with the times stored in the runtime status, and the
// sleep between passes. Tests drive the daemon on a virtual clock.
#pragma once

#include <chrono>

#include "platform/utc_time.h"

namespace vqx::daemon {

using MonotonicTime = std::chrono::steady_clock::time_point;

class DaemonClock {
 public:
  virtual ~DaemonClock() = default;
  virtual MonotonicTime monotonic_now() = 0;
  virtual UtcTime wall_now() = 0;
  virtual void sleep(std::chrono::milliseconds duration) = 0;
};

class SystemDaemonClock final : public DaemonClock {
 public:
  MonotonicTime monotonic_now() override;
  UtcTime wall_now() override;
  void sleep(std::chrono::milliseconds duration) override;
};

}  // namespace vqx::daemon
