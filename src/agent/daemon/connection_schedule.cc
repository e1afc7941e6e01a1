/*
 * Computes waits and due times purely from its arguments; the failure count, jitter and deadline
 * live in DaemonLoop, which passes them in on each pass.
 */
#include "agent/daemon/connection_schedule.h"

#include <algorithm>

namespace vqx::daemon {

std::chrono::seconds connection_back_off(std::uint32_t failures, std::uint32_t jitter) {
  // The cap of 3 bounds both the wait and the shift. Failure 3 with jitter 12 gives 30 << 2 = 120,
  // plus 12, so 132 seconds.
  const std::uint32_t doublings = std::min<std::uint32_t>(failures == 0 ? 0 : failures - 1, 3);
  return std::chrono::seconds((30U << doublings) + std::min(jitter, kMaxConnectionJitter));
}

std::chrono::seconds contact_threshold(bool active) { return std::chrono::seconds(active ? 15 : 240); }

std::chrono::seconds control_interval(std::uint32_t jitter) { return std::chrono::seconds(8 + jitter % 3); }

bool contact_is_due(bool first_pass, std::optional<MonotonicTime> connection_deadline, MonotonicTime now,
                    const AgentRuntimeStatus& status, UtcTime wall_now) {
  if (first_pass) return true;
  // A set deadline decides alone: until it passes, even a status marked unreachable does not
  // trigger a contact.
  if (connection_deadline) return now >= *connection_deadline;
  if (!status.service_reachable || !status.last_contact_at) return true;
  const auto last_contact = parse_rfc3339(*status.last_contact_at);
  if (!last_contact) return true;
  // A contact time in the future counts as recent (negative elapsed time).
  return whole_seconds_between(*last_contact, wall_now) >= contact_threshold(status.active).count();
}

}  // namespace vqx::daemon
