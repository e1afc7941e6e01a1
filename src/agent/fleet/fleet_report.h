// The agent's side of every fleet result: what it reports about itself
// (version, update readiness, folders and their access, last backup and
// error) whatever the command was, and how a failure is written into it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "config/agent_config.h"
#include "error/agent_error.h"
#include "os/utc_time.h"
#include "protocol/fleet_result.h"
#include "settings/agent_settings.h"
#include "settings/runtime_status.h"
#include "state/state_directory.h"

namespace vqx::fleet {

// The sources a result may name: a loaded "/" (valid in older settings, but
// never in a result) is left out, so it cannot make every result unsendable.
std::vector<std::string> reportable_sources(const std::vector<std::string>& sources);

// Sets `configuredSources`, `inaccessibleSources` and `permissionReady` from `sources`.
void describe_sources(FleetResult& result, const std::vector<std::string>& sources);

struct AgentReportInputs {
  const AgentConfig& config;
  const AgentSettings& settings;
  const AgentRuntimeStatus& status;
  std::filesystem::path updater_socket;
  UtcTime now;
};

// "settings.json" of the state directory, or its default when it cannot be
// loaded for any reason.
AgentSettings settings_or_default(const StateDirectory& state);

// A result with every agent-side field filled in: status "completed", no
// command fields, `activeBackup` as the status says.
FleetResult agent_fleet_result(const AgentReportInputs& inputs);

// A result of "failed" whose `message` and `lastError` are both `text`, cut
// to their limit on a character boundary.
void record_fleet_failure(FleetResult& result, std::string_view text);

// `text` cut to the limit of a result's message on a character boundary.
std::string bounded_fleet_message(std::string_view text);

}  // namespace vqx::fleet
