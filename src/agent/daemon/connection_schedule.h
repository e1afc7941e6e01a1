// When the daemon contacts the service: the back-off after failures, the
// threshold of a healthy connection, and the interval of the control step.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "os/clock.h"
#include "settings/runtime_status.h"

namespace vqx::daemon {

using MonotonicTime = Clock::Instant;

inline constexpr std::uint32_t kMaxConnectionJitter = 30;

// The wait after the `failures`-th consecutive failure (at least 1):
// 30, 60, 120, then 240 seconds, plus the device's jitter.
std::chrono::seconds connection_back_off(std::uint32_t failures, std::uint32_t jitter);

// How old the last contact may grow: 15 seconds while a backup runs, else 240.
std::chrono::seconds contact_threshold(bool active);

// 8, 9 or 10 seconds between control steps, spread by the jitter.
std::chrono::seconds control_interval(std::uint32_t jitter);

// Whether a contact (or public check) is due on this pass.
bool contact_is_due(bool first_pass, std::optional<MonotonicTime> connection_deadline, MonotonicTime now,
                    const AgentRuntimeStatus& status, UtcTime wall_now);

}  // namespace vqx::daemon
