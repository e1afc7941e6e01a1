#include "daemon/connection_observation.h"

#include "backup/backup_lock.h"
#include "client/control_client.h"
#include "config/state_directory.h"
#include "platform/build_config.h"
#include "platform/utc_time.h"
#include "protocol/version.h"
#include "settings/runtime_status.h"

namespace vqx::daemon {
namespace {

constexpr std::string_view kReachableNotEnrolled = "VQX service is reachable. Enroll this Mac to connect a target.";
constexpr std::string_view kConnectionFailed = "VQX could not reach or authenticate the connection service.";

void apply_compatibility(AgentRuntimeStatus& status, const std::optional<CompatibilityPayload>& policy) {
  if (policy) {
    status.service_version = policy->service_version;
    status.latest_agent_version = policy->products.agent.latest_version;
  } else {
    status.service_version.reset();
    status.latest_agent_version.reset();
  }
  status.compatibility = std::string(policy ? kCompatibilityCompatible : kCompatibilityLegacy);
}

void recompute_update_available(AgentRuntimeStatus& status) {
  status.agent_update_available =
      status.latest_agent_version && version_is_newer(build::kAgentVersion, *status.latest_agent_version);
}

// A failed probe counts as a live worker, so a running backup is never reported stopped.
bool backup_may_be_running(const std::filesystem::path& state_directory) {
  const auto active = backup::backup_worker_is_active(state_directory);
  return active.has_error() || active.value();
}

}  // namespace

Result<std::string> observe_public_service(const std::filesystem::path& state_directory,
                                           const std::filesystem::path& trust_file) {
  VQX_TRY(TrustPin pin, ControlClient::load_trust(trust_file));
  VQX_TRY(ControlClient client,
          ControlClient::create(build::kDefaultApiOrigin, build::kDefaultConnectOrigin, std::move(pin)));
  VQX_RETURN_IF_ERROR(client.directory());
  VQX_TRY(const auto policy, client.compatibility());

  const auto status_path = state_directory / kStatusFileName;
  VQX_TRY(AgentRuntimeStatus status, load_status(status_path));
  status.service_reachable = true;
  apply_compatibility(status, policy);
  recompute_update_available(status);
  status.last_contact_at = format_rfc3339(utc_now());
  status.last_error.reset();
  if (!status.enrolled) {
    status.state = "setup-required";
    status.message = std::string(kReachableNotEnrolled);
  }
  VQX_RETURN_IF_ERROR(save_status(status_path, status));
  return status.compatibility;
}

void record_connection_failure(const std::filesystem::path& state_directory, bool enrolled, const AgentError& error) {
  const auto status_path = state_directory / kStatusFileName;
  auto loaded = load_status(status_path);
  AgentRuntimeStatus status = loaded.has_value() ? std::move(loaded).value() : AgentRuntimeStatus{};
  recompute_update_available(status);
  status.enrolled = enrolled;
  status.service_reachable = false;
  status.state = enrolled ? "attention" : "setup-required";
  status.message = std::string(kConnectionFailed);
  std::string display = error.display();
  if (display.size() > kLastErrorMaxBytes) display.resize(kLastErrorMaxBytes);
  status.last_error = std::move(display);
  status.active = enrolled && status.active && backup_may_be_running(state_directory);
  (void)save_status(status_path, status);
}

}  // namespace vqx::daemon
