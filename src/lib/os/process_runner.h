// ProcessRunner: how a program starts other programs. The real runner starts
// processes through the platform's spawn code; tests answer with scripted
// outcomes, so a service manager or a worker can be played without a system.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "error/result.h"
#include "os/captured_run.h"
#include "os/child_process.h"
#include "os/clock.h"

namespace vqx {

class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;
  // Runs the tool to its end capturing both streams. Failure: it could not be started.
  virtual Result<CapturedRun> capture(const ToolInvocation& tool, const CaptureLimits& limits) = 0;
  // The exit status (nothing after a signal); output goes to the null device.
  virtual Result<std::optional<int>> discard(const ToolInvocation& tool) = 0;
  // Starts `program` with its streams on the null device and leaves it running.
  virtual Result<ChildProcess> spawn_detached(const std::filesystem::path& program,
                                              const std::vector<std::string>& arguments) = 0;
  // Gives a child it started `grace` to end, then kills it (see stop_child).
  virtual void stop(ChildProcess& child, std::chrono::milliseconds grace, Clock& clock) = 0;
  // A supervised run (see run_supervised).
  virtual Result<SupervisedEnd> supervise(const SupervisedInvocation& run) = 0;
};

// The system's processes.
class SystemProcessRunner final : public ProcessRunner {
 public:
  Result<CapturedRun> capture(const ToolInvocation& tool, const CaptureLimits& limits) override;
  Result<std::optional<int>> discard(const ToolInvocation& tool) override;
  Result<ChildProcess> spawn_detached(const std::filesystem::path& program,
                                      const std::vector<std::string>& arguments) override;
  void stop(ChildProcess& child, std::chrono::milliseconds grace, Clock& clock) override;
  Result<SupervisedEnd> supervise(const SupervisedInvocation& run) override;
};

// The one system process runner, for callers that are not given a runner.
ProcessRunner& system_processes();

}  // namespace vqx
