/*
 * Finishes an update by moving the signed-in user's session onto the newly installed release, as a
 * chain in which each step runs only if the one before succeeded. Control enters through the
 * marker check, runs the restart chain and ends in a status write. The marker is removed as the
 * chain's last step, so a failure earlier on leaves it in place. Progress is published in the
 * status file, and a failure is also printed to the error stream.
 */
#include "updater/restart_coordinator.h"

#include "os/file_layer.h"
#include "product/system_layout.h"
#include "product/updater_tools.h"
#include "updater/console_user.h"
#include "updater/expected_versions.h"
#include "updater/installed_versions.h"
#include "updater/process_waits.h"
#include "updater/restart_marker.h"
#include "updater/restart_status.h"
#include "updater/updater_handoff.h"

namespace vqx::updater {
namespace {

// 120 attempts with 119 pauses of 500 ms make 59.5 seconds of waiting, plus the time the checks
// themselves take.
constexpr int kVersionAttempts = 120;
constexpr std::chrono::milliseconds kVersionRetry{500};
constexpr int kReadySeconds = 10;

// The installation may still be settling: the newly installed coordinator
// expects exactly its own release and gives the system a minute to show it.
Result<void> wait_for_own_release(Env& env, const UpdaterLayout& layout) {
  // The expectation is derived from this program's own version, so a version that yields none
  // fails at once instead of using up the retries.
  const auto expected = expected_versions(layout.program_version);
  if (!expected) return coordinator_failure("Installed updater version cannot verify the Agent package.");
  InstalledSystem installed(layout, env.processes());
  Result<void> last = ok();
  for (int attempt = 0; attempt < kVersionAttempts; ++attempt) {
    if (attempt > 0) env.clock().sleep_for(kVersionRetry);
    last = installed.verify_installed_versions(*expected);
    if (last.has_value()) return ok();
  }
  // After the last attempt the caller gets that attempt's error, which names what was still wrong.
  return last;
}

// Puts the options that reach the user's own service manager on this machine in front of a
// command. For a user "alice", "restart" and a job become "--user --machine=alice@ restart <job>".
// Both the service manager and the transient unit runner take this prefix.
std::vector<std::string> in_user_manager(const ConsoleUser& user, std::vector<std::string> arguments) {
  std::vector<std::string> all{"--user", "--machine=" + user.name + "@"};
  all.insert(all.end(), arguments.begin(), arguments.end());
  return all;
}

Result<void> restart_engine_service(Env& env, const UpdaterLayout& layout, const ConsoleUser& user) {
  const std::string job = platform_text(kSystemLayout.daemon_job);
  const std::string not_loaded = "Installed Agent background service is not loaded for the signed-in user.";
  // The load state is asked for first so that a unit the user's manager does not have is reported
  // as not loaded rather than as a failed restart. "--value" leaves out the "LoadState=" prefix,
  // which the comparison below relies on.
  VQX_TRY(const std::string load_state,
          bounded_command_output(
              env.processes(),
              tool_invocation(layout, layout.tools.service_manager,
                              in_user_manager(user, {"show", "--property=LoadState", "--value", job})),
              not_loaded));
  if (load_state != "loaded") return coordinator_failure(not_loaded);

  auto restarted = env.processes().discard(
      tool_invocation(layout, layout.tools.service_manager, in_user_manager(user, {"restart", job})));
  if (restarted.has_error() || *restarted != 0) {
    return coordinator_failure("Updater could not restart the installed Agent background service.");
  }
  // The daemon's command line, as its service starts it.
  const std::string daemon = layout_path(kSystemLayout.installed_engine).string() + " run";
  // A successful restart command does not by itself show the daemon running, so its full command
  // line is looked for as well, up to 40 times. The " run" argument tells it apart from other uses
  // of the same engine binary.
  VQX_TRY(const bool running,
          wait_for_process(env, layout, user.uid, ProcessMatch::FullCommandLine, daemon, true, kReadySeconds));
  if (!running) return coordinator_failure("Updated Agent background service did not become ready in time.");
  return ok();
}

Result<void> replace_application(Env& env, const UpdaterLayout& layout, const ConsoleUser& user) {
  // The old instance must be gone before the new one starts; otherwise the presence check at the
  // end could be satisfied by the old process, since it matches by name only.
  VQX_RETURN_IF_ERROR(stop_agent_ui(env, layout, user.uid));
  // A transient unit of the user's own manager starts the application inside
  // the user's session, with the session's display, as a new instance.
  VQX_RETURN_IF_ERROR(require_success(
      env, tool_invocation(layout, layout.tools.user_runner,
                               in_user_manager(user, {"--collect", "--quiet",
                                                      layout_path(kSystemLayout.application).string()}))));
  VQX_TRY(const bool running, wait_for_process(env, layout, user.uid, ProcessMatch::ExactName,
                                               platform::kUpdaterPlatform.application_process, true, kReadySeconds));
  if (!running) return coordinator_failure("Updated Agent application did not become ready in time.");
  return ok();
}

Result<void> coordinate_restart(Env& env, const UpdaterLayout& layout) {
  // Nothing is handed over or restarted until the installed release has been verified. The console
  // user is looked up only after the handover, and the engine service is restarted before the
  // application.
  VQX_RETURN_IF_ERROR(wait_for_own_release(env, layout));
  VQX_RETURN_IF_ERROR(hand_over_updater(env, layout));
  VQX_TRY(const ConsoleUser user, find_console_user(env, layout));
  VQX_RETURN_IF_ERROR(restart_engine_service(env, layout, user));
  // A host without the application (a server) has none to replace.
  InstalledSystem installed(layout, env.processes());
  VQX_TRY(const bool with_application, installed.application_installed());
  if (with_application) {
    VQX_RETURN_IF_ERROR(replace_application(env, layout, user));
  }
  if (remove_file(layout.restart_marker).has_error()) {
    return coordinator_failure("Coordinator could not clear the protected restart marker.");
  }
  return ok();
}

// Reports through both channels and supplies the exit status. It does not touch the marker.
int fail(const UpdaterLayout& layout, const AgentError& error, std::ostream& err) {
  const std::string message = error.display();
  write_restart_status(layout.restart_status, "failed", message);
  err << "VQX updater restart coordinator: " << message << "\n";
  err.flush();
  return 1;
}

}  // namespace

int run_restart_coordinator(Env& env, const UpdaterLayout& layout, std::ostream& err) {
  // An invalid marker is a failure with a status and a message, while an absent one ends quietly
  // with 0 and leaves the status file as it was.
  auto marker = check_restart_marker(layout.restart_marker, layout.owner_uid);
  if (marker.has_error()) return fail(layout, marker.error(), err);
  if (!*marker) return 0;
  write_restart_status(layout.restart_status, "running", kStatusRunningMessage);
  if (auto done = coordinate_restart(env, layout); done.has_error()) return fail(layout, done.error(), err);
  write_restart_status(layout.restart_status, "completed", kStatusCompletedMessage);
  return 0;
}

}  // namespace vqx::updater
