// Watching and replacing the console user's processes: waiting for the
// restarted engine and application to appear and for the old application
// to go.
#pragma once

#include <string>
#include <string_view>

#include "error/result.h"
#include "updater/coordinator_context.h"

namespace vqx::updater {

enum class ProcessMatch { FullCommandLine, ExactName };

// Polls every 0.25 seconds, 4 x `seconds` times; true when the wanted
// presence was seen.
Result<bool> wait_for_process(Env& env, const UpdaterLayout& layout, std::string_view uid, ProcessMatch match,
                              std::string_view pattern, bool wanted_present, int seconds);

// Asks the user's application to end, then kills it if it ignores that.
Result<void> stop_agent_ui(Env& env, const UpdaterLayout& layout, std::string_view uid);

// Runs the prepared command; not started or non-zero: the "could not open
// the updated Agent application" message.
Result<void> require_success(Env& env, const ToolInvocation& command);

}  // namespace vqx::updater
