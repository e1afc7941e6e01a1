// How the updater and the coordinator run system tools: through the Env's
// process runner, which coordinator tests script so the service manager, the
// console session and the process table can be played without a system.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/result.h"
#include "os/captured_run.h"
#include "os/process_runner.h"
#include "updater/updater_layout.h"

namespace vqx::updater {

// `program` with `arguments` and the layout's tool environment.
ToolInvocation tool_invocation(const UpdaterLayout& layout, const std::filesystem::path& program,
                               std::vector<std::string> arguments);

// The tool's standard output with surrounding white space removed; `message`
// (as a Message error) when it cannot run, exits non-zero, prints nothing or
// more than 4096 bytes, writes more than 4096 bytes of errors, or prints text
// that is not UTF-8.
Result<std::string> bounded_command_output(ProcessRunner& runner, const ToolInvocation& tool, std::string_view message);

}  // namespace vqx::updater
