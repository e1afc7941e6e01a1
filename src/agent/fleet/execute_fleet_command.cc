#include <string>

#include "agent/backup/backup_worker.h"
#include "agent/fleet/fleet_execution.h"

namespace vqx::fleet {
namespace {

constexpr std::string_view kUpdatesUnavailable = "This VQX Agent command is not available in this build yet";
constexpr std::string_view kValidationPassed =
    "Agent validation passed: authenticated service, repository key, and configured-folder access are ready.";
constexpr std::string_view kValidationNeedsPermission =
    "Agent is authenticated, but one or more configured folders need file-system permission.";

Result<std::string> start_backup(ExecutionContext& context, FleetResult& result) {
  if (!context.worker.child && !context.status_active) {
    VQX_TRY(ChildProcess child,
            backup::spawn_backup_process(context.env, context.paths.state_directory, context.paths.trust_file));
    context.worker.child = std::move(child);
  }
  // Otherwise the running backup stands for the command.
  result.active_backup = true;
  result.status = std::string(kFleetStatusAccepted);
  return std::string("Backup start accepted by the Agent.");
}

Result<std::string> validate_agent(ExecutionContext& context, const FleetResult& result) {
  {
    // Only the success of the read matters: a repository secret that cannot be loaded fails the
    // validation. Missing folder permission does not; it just changes the message.
    VQX_TRY(const SecretBytes secret, context.store.repository_secret());
    (void)secret;  // wiped as it leaves this scope
  }
  return std::string(result.permission_ready ? kValidationPassed : kValidationNeedsPermission);
}

}  // namespace

Result<std::string> execute_fleet_command(ExecutionContext& context, FleetResult& result) {
  const std::string& action = context.pending.command.action;
  if (action == kActionStartBackup) return start_backup(context, result);
  if (action == kActionStopBackup) return stop_fleet_backup(context, result);
  if (action == kActionSetSources) return set_remote_sources(context, result);
  if (action == kActionListDirectories) return list_remote_directories(context, result);
  if (action == kActionValidateAgent) return validate_agent(context, result);
  if (action == kActionCheckUpdate || action == kActionInstallUpdate) {
    // Both pointers are optional in the context and must be checked before the calls below
    // dereference them.
    if (context.updates == nullptr || context.client == nullptr) return AgentError::invalid_input(kUpdatesUnavailable);
    if (action == kActionCheckUpdate) return context.updates->check_update(*context.client, result);
    return context.updates->install_update(*context.client, context.paths, context.pending, result);
  }
  // An action that matches no name is refused as invalid input, so nothing runs for it.
  return AgentError::invalid_input(kUnknownFleetAction);
}

}  // namespace vqx::fleet
