/*
 * Contacts the service and folds the outcome into the stored runtime status. Both observers make
 * their first service calls before loading the status, change a copy in memory and save it as
 * their last step, which is why an early return stores nothing. Failures take a separate path: the
 * caller must hand the error to record_connection_failure itself. For an enrolled device,
 * apply_successful_connection_status picks state and message from the backup phase, the key and
 * the ready targets, and it relies on the active flag having been refreshed first.
 */
#include "agent/daemon/connection_observation.h"

#include <algorithm>

#include "agent/backup/backup_lock.h"
#include "agent/update/update_client.h"
#include "client/control_client.h"
#include "config/agent_config.h"
#include "os/utc_time.h"
#include "product/build_config.h"
#include "product/system_layout.h"
#include "protocol/version.h"
#include "settings/reportable_timing.h"
#include "settings/runtime_status.h"
#include "state/service_session.h"

namespace vqx::daemon {
namespace {

constexpr std::string_view kReachableNotEnrolled = "VQX service is reachable. Enroll {this-machine} to connect a target.";
// Also serves as a marker: apply_successful_connection_status compares the stored message with
// this text to recognise an earlier failed contact, so a status saved with a different wording
// would no longer match.
constexpr std::string_view kConnectionFailed = "VQX could not reach or authenticate the connection service.";
constexpr std::string_view kWaitingForKey = "Connected securely; waiting for the target repository key.";
constexpr std::string_view kTargetOffline = "Connected securely; the authorized target is currently offline.";
constexpr std::string_view kConnected = "Connected securely to an authorized VQX target.";

// Without a policy both versions are cleared instead of kept from an earlier contact, so
// recompute_update_available, which must run afterwards, then yields false.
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

// The flag depends on the running build as well as on the stored version, so the failure path
// recomputes it too: a flag saved before the agent was replaced is corrected even while the
// service is unreachable.
void recompute_update_available(AgentRuntimeStatus& status) {
  status.agent_update_available =
      status.latest_agent_version && version_is_newer(build::kAgentVersion, *status.latest_agent_version);
}

// A failed probe counts as a live worker, so a running backup is never reported stopped.
bool backup_may_be_running(const StateDirectory& state) {
  const auto active = backup::backup_worker_is_active(state);
  return active.has_error() || active.value();
}

// Whether the store holds the repository secret; the copy is wiped at once.
bool repository_secret_present(SecretStore& store) { return store.repository_secret().has_value(); }

}  // namespace

Result<ConnectionObservation> observe_connection(Env& env, const StateDirectory& state,
                                                 const std::filesystem::path& trust_file) {
  // The store is owned by this frame, so the reference passed on stays valid until the whole
  // contact has finished.
  VQX_TRY(const auto store, env.open_secret_store());
  return observe_connection(env, state, trust_file, *store);
}

Result<ConnectionObservation> observe_connection(Env& env, const StateDirectory& state,
                                                 const std::filesystem::path& trust_file, SecretStore& store) {
  VQX_TRY(ServiceSession session, ServiceSession::open(env, state, trust_file));
  // Both names refer into `session`, which has to stay alive and in place until the last client
  // call.
  const AgentConfig& config = session.config;
  ControlClient& client = session.client;
  VQX_RETURN_IF_ERROR(client.directory());
  VQX_TRY(const auto policy, client.compatibility());

  VQX_TRY(AgentRuntimeStatus status, state.load_status());
  // Unreadable progress does not stop the contact; an empty BackupProgress is announced instead.
  // Unreadable status or policies, by contrast, end it.
  auto loaded_progress = state.load_backup_progress();
  const BackupProgress progress = loaded_progress.has_value() ? std::move(loaded_progress).value() : BackupProgress{};
  const auto elapsed = reportable_elapsed_seconds(status, progress.phase, state.load_backup_timing());
  VQX_TRY(const EffectivePolicies policies, state.load_effective_policies());
  VQX_RETURN_IF_ERROR(
      client.announce_with_progress(config.device_id, store, policies.settings.interval_minutes,
                                    presence_progress(progress), elapsed));

  // A successful accept call is not taken as proof that a key arrived: the store is asked again
  // after the targets are fetched, and that second answer is what gets recorded.
  if (!repository_secret_present(store)) {
    VQX_RETURN_IF_ERROR(client.accept_repository_key(config.identity(), store, 0));
  }
  VQX_TRY(const auto targets, client.targets(config.identity(), store));
  const bool repository_ready = repository_secret_present(store);
  const auto ready_targets =
      static_cast<std::uint64_t>(std::count_if(targets.begin(), targets.end(), [](const auto& t) { return t.ready; }));

  status.enrolled = true;
  status.repository_ready = repository_ready;
  status.service_reachable = true;
  status.authorized_targets = ready_targets;
  apply_compatibility(status, policy);
  recompute_update_available(status);
  // The probe can only confirm or clear the flag; a status stored as inactive is not turned active
  // here. It must come before apply_successful_connection_status, which branches on the flag.
  // Unlike in backup_may_be_running, a failed probe is an error here and returns before the save.
  if (status.active) {
    VQX_TRY(status.active, backup::backup_worker_is_active(state));
  }
  status.last_contact_at = format_rfc3339(env.clock().wall_now());
  apply_successful_connection_status(status, progress.phase, repository_ready, ready_targets);
  VQX_RETURN_IF_ERROR(state.save(status));
  return ConnectionObservation{ready_targets, status.compatibility};
}

Result<std::string> observe_public_service(Env& env, const StateDirectory& state,
                                           const std::filesystem::path& trust_file) {
  VQX_TRY(ControlClient client, update::update_client(trust_file));
  client.use_clock(env.clock());
  VQX_RETURN_IF_ERROR(client.directory());
  VQX_TRY(const auto policy, client.compatibility());

  VQX_TRY(AgentRuntimeStatus status, state.load_status());
  status.service_reachable = true;
  apply_compatibility(status, policy);
  recompute_update_available(status);
  status.last_contact_at = format_rfc3339(env.clock().wall_now());
  status.last_error.reset();
  // An enrolled status keeps its state and message, because this check says nothing about the key
  // or the targets; only its last error has been cleared above.
  if (!status.enrolled) {
    status.state = "setup-required";
    status.message = platform_text(kReachableNotEnrolled);
  }
  VQX_RETURN_IF_ERROR(state.save(status));
  return status.compatibility;
}

// The time of the last contact is left alone, as it still tells when the service last answered.
// With service_reachable false, contact_is_due no longer looks at that time, so it is the caller's
// back-off deadline that spaces the retries.
void record_connection_failure(const StateDirectory& state, bool enrolled, const AgentError& error) {
  AgentRuntimeStatus status = state.status_or_default();
  recompute_update_available(status);
  status.enrolled = enrolled;
  status.service_reachable = false;
  status.state = enrolled ? "attention" : "setup-required";
  status.message = std::string(kConnectionFailed);
  status.last_error = bounded_last_error(error.display());
  // A device that is not enrolled is recorded as inactive without probing; otherwise the flag
  // survives unless the probe clearly finds no worker.
  status.active = enrolled && status.active && backup_may_be_running(state);
  (void)state.save(status);
}

// Adds up the bytes of the device id and takes the remainder by 31: an id of "ab" gives 97 + 98 =
// 195, and 195 % 31 = 9 seconds. An unreadable configuration gives 0, so the retry then has no
// spread.
std::uint32_t connection_retry_jitter(const StateDirectory& state) {
  const auto config = state.load_config();
  if (!config.has_value()) return 0;
  std::uint64_t sum = 0;
  // The unsigned type keeps bytes above 127 from being added as negative values.
  for (const unsigned char byte : config.value().device_id) sum += byte;
  return static_cast<std::uint32_t>(sum % 31);
}

void apply_successful_connection_status(AgentRuntimeStatus& status, std::string_view phase, bool repository_ready,
                                        std::uint64_t ready_targets) {
  // Keeps the report of a failed backup: with phase "failed", an error and a message of its own,
  // nothing changes. If the message is kConnectionFailed, the error came from a contact that has
  // now succeeded, so it is cleared below.
  if (!status.active && phase == "failed" && status.last_error && status.message != kConnectionFailed) return;
  status.last_error.reset();
  if (status.active) return;
  // The key is tested before the targets: with two targets ready but no key, the state is still
  // "waiting-for-target".
  if (!repository_ready) {
    status.state = "waiting-for-target";
    status.message = std::string(kWaitingForKey);
  } else if (ready_targets == 0) {
    status.state = "waiting-for-target";
    status.message = std::string(kTargetOffline);
  } else {
    status.state = "connected";
    status.message = std::string(kConnected);
  }
}

}  // namespace vqx::daemon
