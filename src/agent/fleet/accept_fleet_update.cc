#include <system_error>

#include "agent/fleet/fleet_update.h"
#include "os/child_process.h"
#include "protocol/update_failure.h"
#include "settings/runtime_status.h"

namespace vqx::fleet {
namespace {

bool same_order(const PendingFleetUpdate& update, const PendingFleetCommand& command,
                std::string_view expected_version) {
  return update.command_id == command.command.command_id && update.event_id == command.event_id &&
         update.repository_id == command.command.repository_id && update.target_device_id == command.sender.device_id &&
         update.expected_version == expected_version;
}

// What the system says about a launcher that could not be run ("No such file
// or directory"); the fixed sentence of an I/O error would tell nobody why.
std::string launch_failure(const AgentError& error) {
  if (error.is(ErrorKind::Io) && error.os_error() != 0) return std::generic_category().message(error.os_error());
  return error.display();
}

}  // namespace

std::string update_failure_text(std::string_view text) {
  std::string cleaned = bounded_last_error(sanitize_update_failure(text));
  // The byte cut may end on the space between two words; the cleaned text
  // never starts with one, so this leaves at least one character.
  while (cleaned.back() == ' ') cleaned.pop_back();
  return cleaned;
}

Result<int> run_fleet_update_launcher(const std::filesystem::path& state_directory,
                                      const std::filesystem::path& trust_file) {
  VQX_TRY(const auto program, current_executable_path());
  VQX_TRY(ChildProcess launcher,
          spawn_with_null_streams(
              program, {"fleet-update-launcher", "--state", state_directory.string(), "--trust", trust_file.string()}));
  return launcher.wait();
}

Result<void> accept_fleet_update(const StateDirectory& state, const std::filesystem::path& trust_file,
                                 const PendingFleetCommand& command, std::string_view expected_version, UtcTime now,
                                 const LauncherRun& launch) {
  VQX_TRY(const auto existing, load_pending_update(state));
  if (existing) {
    if (!same_order(*existing, command, expected_version)) return AgentError::invalid_input(kAnotherUpdateInProgress);
    if (existing->phase == kPhaseFailed) {
      return AgentError::message(existing->error.value_or(std::string(kUpdateWorkerIncomplete)));
    }
    return ok();  // the same order again, still under way
  }

  PendingFleetUpdate update;
  update.command_id = command.command.command_id;
  update.event_id = command.event_id;
  update.repository_id = command.command.repository_id;
  update.target_device_id = command.sender.device_id;
  update.expected_version = std::string(expected_version);
  update.requested_at = format_rfc3339(now);
  update.updated_at = update.requested_at;
  VQX_RETURN_IF_ERROR(save_pending_update(state, update));

  const auto launched = launch(state.root(), trust_file);
  if (launched.has_value() && launched.value() == 0) return ok();
  const std::string failure = update_failure_text(
      launched.has_error() ? launch_failure(launched.error()) : std::string(kUpdateWorkerNotStarted));
  update.phase = std::string(kPhaseFailed);
  update.updated_at = format_rfc3339(now);
  update.error = failure;
  VQX_RETURN_IF_ERROR(save_pending_update(state, update));
  return AgentError::message(failure);
}

}  // namespace vqx::fleet
