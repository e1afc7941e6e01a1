#include "agent/fleet/release_update_actions.h"

#include "agent/update/update_client.h"

namespace vqx::fleet {
namespace {

// The agent release of the published catalog. Its version is reported in the
// result, so one that a result cannot carry is refused here: otherwise the
// answer could never be sent and the command would run again every turn.
Result<ProductRelease> published_agent_release(ControlClient& client) {
  VQX_TRY(ReleaseCatalogPayload catalog, update::published_release_catalog(client));
  ProductRelease agent = std::move(catalog.products.agent);
  if (agent.version.empty() || agent.version.size() > kFleetVersionMax) {
    return AgentError::protocol(kReleaseMetadataInvalid);
  }
  return agent;
}

}  // namespace

Result<std::string> ReleaseUpdateActions::check_update(ControlClient& client, FleetResult& result) {
  VQX_TRY(const ProductRelease agent, published_agent_release(client));
  const bool newer = release_is_newer_than(agent, engine_version_);
  result.latest_version = agent.version;
  // False covers both an equal version and a release that does not count as newer.
  result.update_available = newer;
  if (!newer) return std::string("The Agent is current and compatible.");
  return "Compatible Agent update " + agent.version + " is available.";
}

Result<std::string> ReleaseUpdateActions::install_update(ControlClient& client, const daemon::DaemonPaths& paths,
                                                         const PendingFleetCommand& pending, FleetResult& result) {
  VQX_TRY(const ProductRelease agent, published_agent_release(client));
  // Must come before the test for a newer release: an order for the version already running is
  // answered as a success, while a different version that is not newer is refused as an error
  // below.
  if (agent.version == engine_version_) {
    result.current_version = engine_version_;
    result.latest_version = agent.version;
    result.update_available = false;
    return "Agent " + agent.version + " is already installed and running; no additional update is needed.";
  }
  if (!release_is_newer_than(agent, engine_version_)) return AgentError::invalid_input(kUpdateNotForwardCompatible);
  // The result is filled in only after this succeeds, so a failed acceptance does not leave an
  // "accepted" status behind.
  VQX_RETURN_IF_ERROR(accept_fleet_update(paths.state_directory, paths.trust_file, pending, agent.version,
                                          clock_.wall_now(), launch_));
  result.status = std::string(kFleetStatusAccepted);
  result.latest_version = agent.version;
  result.update_available = true;
  return "Agent update " + agent.version + " was accepted. Version " + engine_version_ +
         " remains active until the verified installation restarts the Agent.";
}

}  // namespace vqx::fleet
