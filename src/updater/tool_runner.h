// ToolRunner: how the updater and the coordinator run system tools. The real
// runner starts processes; coordinator tests answer with scripted outcomes so
// the service manager, the console session and the process table can be
// played without a running system.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/result.h"
#include "platform/captured_run.h"
#include "updater/updater_layout.h"

namespace vqx::updater {

class ToolRunner {
 public:
  virtual ~ToolRunner() = default;
  // Failure: the tool could not be started.
  virtual Result<CapturedRun> capture(const ToolInvocation& tool, const CaptureLimits& limits) = 0;
  // The exit status (nothing after a signal); output goes to the null device.
  virtual Result<std::optional<int>> discard(const ToolInvocation& tool) = 0;
};

class SystemToolRunner final : public ToolRunner {
 public:
  Result<CapturedRun> capture(const ToolInvocation& tool, const CaptureLimits& limits) override;
  Result<std::optional<int>> discard(const ToolInvocation& tool) override;
};

// `program` with `arguments` and the layout's tool environment.
ToolInvocation tool_invocation(const UpdaterLayout& layout, const std::filesystem::path& program,
                               std::vector<std::string> arguments);

// The tool's standard output with surrounding white space removed; `message`
// (as a Message error) when it cannot run, exits non-zero, prints nothing or
// more than 4096 bytes, writes more than 4096 bytes of errors, or prints text
// that is not UTF-8.
Result<std::string> bounded_command_output(ToolRunner& runner, const ToolInvocation& tool, std::string_view message);

}  // namespace vqx::updater
