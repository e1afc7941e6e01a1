// What every step of the restart coordinator shares besides the Env and the
// layout it is given: how often it looks again, and how it fails. Tests give
// an Env with a scripted process runner and a virtual clock, so a minute of
// retries passes at once.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "error/result.h"
#include "os/env.h"
#include "updater/tool_runner.h"
#include "updater/updater_layout.h"

namespace vqx::updater {

inline constexpr std::chrono::milliseconds kPollInterval{250};

inline AgentError coordinator_failure(std::string_view message) { return AgentError::message(std::string(message)); }

}  // namespace vqx::updater
