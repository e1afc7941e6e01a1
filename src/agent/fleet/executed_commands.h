// The fleet commands this agent has executed, with the first result of each,
// kept in "fleet-commands.json" in the state directory for as long as the
// command could still be presented again (until its expiry). A command the
// service presents again, because its result or acknowledgement was lost, is
// answered with that result instead of being executed a second time.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>

#include "error/result.h"
#include "fleet/fleet_channel.h"
#include "os/utc_time.h"
#include "protocol/fleet_result.h"
#include "state/state_directory.h"

namespace vqx::fleet {

inline constexpr std::string_view kExecutedCommandsSchema = "vqx.fleet-executed-commands.v1";
inline constexpr std::string_view kExecutedCommandsInvalid = "VQX fleet command record is invalid";
// At most this many commands are remembered, the most recent ones; a result
// longer than kRememberedResultLimit (a long folder listing, which changes
// nothing when run again) is not remembered.
inline constexpr std::size_t kRememberedCommandsMax = 32;
inline constexpr std::size_t kRememberedResultLimit = 65536;

// The first result of `pending` when this agent executed it before.
std::optional<FleetResult> executed_command_result(const StateDirectory& state,
                                                   const PendingFleetCommand& pending, UtcTime now);

// Remembers `result` as the answer of `pending`, dropping the commands that
// have expired and, beyond the bound, the oldest.
Result<void> remember_executed_command(const StateDirectory& state,
                                       const PendingFleetCommand& pending, const FleetResult& result, UtcTime now);

}  // namespace vqx::fleet
