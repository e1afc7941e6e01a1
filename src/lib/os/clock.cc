#include "os/clock.h"

#include <thread>

namespace vqx {

UtcTime SystemClock::wall_now() { return utc_now(); }

Clock::Instant SystemClock::monotonic_now() { return std::chrono::steady_clock::now(); }

void SystemClock::sleep_for(std::chrono::nanoseconds duration) { std::this_thread::sleep_for(duration); }

Clock& system_clock() {
  static SystemClock clock;
  return clock;
}

}  // namespace vqx
