// execute_fleet_command: one command of an authorized target performed
// against this agent's local state, and the actions it dispatches to.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include "agent/daemon/daemon_steps.h"
#include "client/control_client.h"
#include "error/result.h"
#include "fleet/fleet_channel.h"
#include "keychain/item_secret_store.h"
#include "os/env.h"
#include "protocol/fleet_paths.h"
#include "protocol/fleet_result.h"
#include "settings/agent_settings.h"

namespace vqx::fleet {

inline constexpr std::string_view kOutsideAllowedRoots =
    "A remotely selected folder is outside the allowed user or volume roots";
inline constexpr std::string_view kNotALocalFolder = "A remotely selected source is not a local folder";
inline constexpr std::string_view kResolvesOutsideRoots = "A remotely selected folder resolves outside allowed roots";
inline constexpr std::string_view kSelectionInvalid = "VQX remote folder selection is invalid";
inline constexpr std::string_view kBrowseLimited = "VQX remote folder browsing is limited to {browse-roots}";
inline constexpr std::string_view kBrowseResolvedOutside = "VQX remote folder browsing resolved outside allowed roots";
inline constexpr std::string_view kUnknownFleetAction = "VQX refused an unknown fleet action";
inline constexpr std::size_t kListEntriesRead = 256;
// How long "stop-backup" waits for a backup it did not start (one run from
// the command line) to see the cancel marker and end.
inline constexpr std::chrono::milliseconds kStopBackupWait{15000};

// The release steps ("check-update", "install-update"), supplied by the
// update area; without them those actions fail as unavailable.
class UpdateActions {
 public:
  virtual ~UpdateActions() = default;
  virtual Result<std::string> check_update(ControlClient& client, FleetResult& result) = 0;
  virtual Result<std::string> install_update(ControlClient& client, const daemon::DaemonPaths& paths,
                                             const PendingFleetCommand& pending, FleetResult& result) = 0;
};

struct ExecutionContext {
  const PendingFleetCommand& pending;
  daemon::WorkerSlot& worker;
  bool status_active = false;
  const daemon::DaemonPaths& paths;
  const AgentSettings& settings;
  ControlClient* client = nullptr;  // only the release steps use it
  SecretStore& store;
  Env& env;  // starts and stops the backup worker, and waits on its clock
  UpdateActions* updates = nullptr;
  BrowseRoots roots = kSystemLayout.browse_roots;
  UtcTime now{};
  std::chrono::milliseconds stop_wait = kStopBackupWait;
};

// The message of a command that succeeded, or its error. Only the fields
// the action names change in `result`.
Result<std::string> execute_fleet_command(ExecutionContext& context, FleetResult& result);

Result<std::string> set_remote_sources(ExecutionContext& context, FleetResult& result);
Result<std::string> list_remote_directories(ExecutionContext& context, FleetResult& result);
Result<std::string> stop_fleet_backup(ExecutionContext& context, FleetResult& result);

}  // namespace vqx::fleet
