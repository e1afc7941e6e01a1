/*
 * Looks for one user's processes and signals them through external tools, reading their exit
 * statuses as the answer. The stop sequence combines both halves: it sends a signal, polls until
 * the name is gone, and moves on to a stronger signal only after the first wait runs out. Failures
 * come back as coordinator errors with a fixed text for the step.
 */
#include "updater/process_waits.h"

#include "product/updater_tools.h"

namespace vqx::updater {
namespace {

constexpr int kTermSeconds = 5;
constexpr int kKillSeconds = 3;

std::string application_name() { return std::string(platform::kUpdaterPlatform.application_process); }

Result<void> signal_application(Env& env, const UpdaterLayout& layout, std::string_view uid, std::string_view signal,
                                std::string_view failure) {
  auto status = env.processes().discard(tool_invocation(
      layout, layout.tools.process_signaller,
      {std::string(signal), "-u", std::string(uid), "-x", application_name()}));
  // pkill answers 1 when nothing matched: the application was not running.
  if (status.has_error() || !*status || (**status != 0 && **status != 1)) return coordinator_failure(failure);
  return ok();
}

}  // namespace

Result<bool> wait_for_process(Env& env, const UpdaterLayout& layout, std::string_view uid, ProcessMatch match,
                              std::string_view pattern, bool wanted_present, int seconds) {
  const std::string option = match == ProcessMatch::FullCommandLine ? "-f" : "-x";
  // With 5 seconds this gives 20 looks and 19 pauses of 0.25 seconds, so about 4.75 seconds plus
  // the tool's own running time. Zero seconds would return false without looking.
  const int rounds = 4 * seconds;
  for (int round = 0; round < rounds; ++round) {
    if (round > 0) env.clock().sleep_for(kPollInterval);
    auto status = env.processes().discard(tool_invocation(layout, layout.tools.process_finder,
                                                         {"-u", std::string(uid), option, std::string(pattern)}));
    if (status.has_error() || !*status || (**status != 0 && **status != 1)) {
      return coordinator_failure("Updater could not inspect the restarted Agent process.");
    }
    // Exit status 0 means a match and 1 means none. When waiting for an exit, status 1 makes both
    // sides false, and the wait succeeds.
    if ((**status == 0) == wanted_present) return true;
  }
  return false;
}

Result<void> stop_agent_ui(Env& env, const UpdaterLayout& layout, std::string_view uid) {
  // If the application is not running, this signal still succeeds and the first look below finds
  // it absent, so neither a pause nor the kill follows.
  VQX_RETURN_IF_ERROR(
      signal_application(env, layout, uid, "-TERM", "Updater could not stop the previous Agent application."));
  VQX_TRY(const bool ended, wait_for_process(env, layout, uid, ProcessMatch::ExactName, application_name(), false,
                                             kTermSeconds));
  if (ended) return ok();
  VQX_RETURN_IF_ERROR(
      signal_application(env, layout, uid, "-KILL", "Updater could not replace the previous Agent application."));
  VQX_TRY(const bool killed, wait_for_process(env, layout, uid, ProcessMatch::ExactName, application_name(), false,
                                              kKillSeconds));
  if (!killed) return coordinator_failure("Previous Agent application did not stop in time.");
  return ok();
}

Result<void> require_success(Env& env, const ToolInvocation& command) {
  auto status = env.processes().discard(command);
  // An empty status also compares unequal to 0, so it counts as a failure.
  if (status.has_error() || *status != 0) {
    return coordinator_failure("Updater could not open the updated Agent application for the signed-in user.");
  }
  return ok();
}

}  // namespace vqx::updater
