// A simulated target acting as the managing side of fleet management: it
// queues commands for an agent of its repository (encrypted to the agent and
// carried with its own service-signed credential, exactly as a real target
// sends them) and reads back the results the agent encrypted to it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "testservice/service_state.h"

namespace vqx::testservice {

// What to order. The times are offsets from now, so a test can make a
// command that is already stale or not yet valid.
struct FleetOrder {
  std::string target_device_id;
  std::string agent_device_id;
  std::string action;
  std::optional<std::string> path;
  std::vector<std::string> sources;
  std::optional<std::string> command_id;     // a fresh "cmd_..." when absent
  std::optional<std::string> repository_id;  // the agent's own when absent
  std::int64_t issued_offset_seconds = 0;
  std::int64_t expires_offset_seconds = 300;
};

struct QueuedFleetOrder {
  std::string command_id;
  std::string event_id;
};

// Queues the command; throws std::runtime_error when the target is not a
// simulated target or the agent is unknown.
QueuedFleetOrder queue_fleet_order(ServiceState& state, const FleetOrder& order);

// The decrypted fleet results `target` received, oldest first, from one
// agent or (when `from` is empty) from any. Throws when one does not open.
std::vector<std::string> received_fleet_results(ServiceState& state, const std::string& target,
                                                const std::string& from);

}  // namespace vqx::testservice
