/*
 * Reads the steady clock for deadlines and UTC for stored times, and sleeps by blocking the
 * calling thread.
 */
#include "daemon/daemon_clock.h"

#include <thread>

namespace vqx::daemon {

MonotonicTime SystemDaemonClock::monotonic_now() { return std::chrono::steady_clock::now(); }

UtcTime SystemDaemonClock::wall_now() { return utc_now(); }

void SystemDaemonClock::sleep(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

}  // namespace vqx::daemon
