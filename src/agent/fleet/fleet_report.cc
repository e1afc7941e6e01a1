#include "agent/fleet/fleet_report.h"

#include <algorithm>

#include "os/at_entry_identity.h"
#include "os/file_layer.h"
#include "product/build_config.h"

namespace vqx::fleet {

AgentSettings settings_or_default(const StateDirectory& state) {
  auto loaded = state.load_settings();
  return loaded.has_value() ? std::move(loaded).value() : AgentSettings{};
}

std::vector<std::string> reportable_sources(const std::vector<std::string>& sources) {
  std::vector<std::string> kept;
  std::copy_if(sources.begin(), sources.end(), std::back_inserter(kept),
               [](const std::string& source) { return source != "/"; });
  return kept;
}

// Both lists and the flag are rebuilt on each call, so nothing stale remains. Given "/", "/a" and
// "/b" with only "/a" listable, the configured list is "/a" and "/b", the inaccessible list is
// "/b" and permission_ready is false.
void describe_sources(FleetResult& result, const std::vector<std::string>& sources) {
  result.configured_sources = reportable_sources(sources);
  result.inaccessible_sources.clear();
  for (const auto& source : result.configured_sources) {
    if (!names_listable_directory(source)) result.inaccessible_sources.push_back(source);
  }
  result.permission_ready = result.inaccessible_sources.empty();
}

FleetResult agent_fleet_result(const AgentReportInputs& inputs) {
  FleetResult result;
  const std::string now = format_rfc3339(inputs.now);
  result.repository_id = inputs.config.repository_id;
  result.agent_device_id = inputs.config.device_id;
  result.completed_at = now;
  result.status = std::string(kFleetStatusCompleted);
  result.message = "VQX Agent completed the fleet command.";
  result.active_backup = inputs.status.active;
  result.current_version = std::string(build::kAgentVersion);
  result.latest_version = inputs.status.latest_agent_version;
  result.update_available = inputs.status.agent_update_available;
  result.autonomous_update_ready = link_status(inputs.updater_socket).has_value();
  describe_sources(result, inputs.settings.sources);
  result.last_contact_at = now;
  result.last_backup_at = inputs.status.last_backup_at;
  // Without an error in the status the field stays unset, which keeps "no error" distinct from an
  // empty text.
  if (inputs.status.last_error) result.last_error = bounded_last_error(*inputs.status.last_error);
  return result;
}

std::string bounded_fleet_message(std::string_view text) { return bounded_last_error(text); }

void record_fleet_failure(FleetResult& result, std::string_view text) {
  result.status = std::string(kFleetStatusFailed);
  result.message = bounded_fleet_message(text);
  // Copies the text already cut above, replacing an older error taken from the status.
  result.last_error = result.message;
}

}  // namespace vqx::fleet
