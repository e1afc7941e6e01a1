// Clocks tests set: the system clock moved by some seconds and a wall clock
// pinned at one instant (both keep the real monotonic clock for waits and
// deadlines), and a clock that moves only when the test moves it.
#pragma once

#include <cstdint>

#include "os/clock.h"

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

// Wall and monotonic time that move together, only when the test moves them.
class ManualClock final : public Clock {
 public:
  UtcTime wall_now() override {
    constexpr std::int64_t kBillion = 1'000'000'000;
    const std::int64_t nanos = start_.nanoseconds + elapsed_.count() % kBillion;
    return {start_.seconds + elapsed_.count() / kBillion + nanos / kBillion, static_cast<std::uint32_t>(nanos % kBillion)};
  }
  Instant monotonic_now() override { return origin_ + elapsed_; }
  void sleep_for(std::chrono::nanoseconds duration) override { advance(duration); }

  void advance(std::chrono::nanoseconds duration) { elapsed_ += duration; }

 private:
  UtcTime start_{1'767'608'430, 0};  // 2026-01-05T10:20:30Z
  Instant origin_ = system_clock().monotonic_now();
  std::chrono::nanoseconds elapsed_{0};
};

}  // namespace vqx::test
