#include "updater/tool_runner.h"

#include "text/utf8.h"

namespace vqx::updater {

ToolInvocation tool_invocation(const UpdaterLayout& layout, const std::filesystem::path& program,
                               std::vector<std::string> arguments) {
  return ToolInvocation{program, std::move(arguments), layout.tool_environment};
}

Result<std::string> bounded_command_output(ProcessRunner& runner, const ToolInvocation& tool,
                                           std::string_view message) {
  auto run = runner.capture(tool, CaptureLimits{});
  const bool usable = run.has_value() && run->exit_status == 0 && !run->out.empty() && !run->out_exceeded &&
                      !run->err_exceeded && is_valid_utf8(run->out);
  if (!usable) return AgentError::message(std::string(message));
  return std::string(trim_white_space(run->out));
}

}  // namespace vqx::updater
