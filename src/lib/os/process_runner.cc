/*
 * Forwards each ProcessRunner call to a free function of the OS layer and hands its result back
 * unchanged, so the class holds no state and one instance can serve every caller.
 */
#include "os/process_runner.h"

namespace vqx {

Result<CapturedRun> SystemProcessRunner::capture(const ToolInvocation& tool, const CaptureLimits& limits) {
  return run_captured(tool, limits);
}

Result<std::optional<int>> SystemProcessRunner::discard(const ToolInvocation& tool) {
  return run_discarding_output(tool);
}

Result<ChildProcess> SystemProcessRunner::spawn_detached(const std::filesystem::path& program,
                                                         const std::vector<std::string>& arguments) {
  return spawn_with_null_streams(program, arguments);
}

void SystemProcessRunner::stop(ChildProcess& child, std::chrono::milliseconds grace, Clock& clock) {
  stop_child(child, grace, clock);
}

Result<SupervisedEnd> SystemProcessRunner::supervise(const SupervisedInvocation& run) { return run_supervised(run); }

// Constructed on the first call, once even when threads race for it; callers borrow the reference.
ProcessRunner& system_processes() {
  static SystemProcessRunner runner;
  return runner;
}

}  // namespace vqx
