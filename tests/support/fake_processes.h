// FakeProcesses: a process runner that starts nothing. Tests say what a
// worker start and a stop do; every other run is refused as a failed start.
#pragma once

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "os/process_runner.h"

namespace vqx::test {

class FakeProcesses final : public ProcessRunner {
 public:
  std::function<Result<ChildProcess>(const std::filesystem::path&, const std::vector<std::string>&)> on_spawn;
  std::function<void(ChildProcess&)> on_stop;

  Result<CapturedRun> capture(const ToolInvocation& tool, const CaptureLimits&) override {
    return refused(tool.program);
  }
  Result<std::optional<int>> discard(const ToolInvocation& tool) override { return refused(tool.program); }
  Result<ChildProcess> spawn_detached(const std::filesystem::path& program,
                                      const std::vector<std::string>& arguments) override {
    if (!on_spawn) return refused(program);
    return on_spawn(program, arguments);
  }
  void stop(ChildProcess& child, std::chrono::milliseconds, Clock&) override {
    if (on_stop) on_stop(child);
  }
  Result<SupervisedEnd> supervise(const SupervisedInvocation& run) override { return refused(run.tool.program); }

 private:
  static AgentError refused(const std::filesystem::path& program) {
    return AgentError::io(ENOSYS, {"posix_spawn", program.string()});
  }
};

}  // namespace vqx::test
