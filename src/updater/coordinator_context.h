// What every step of the restart coordinator works with: the layout, the way
// tools are run and the way it waits. Tests give a scripted runner and a
// virtual sleeper, so a minute of retries passes at once.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "error/result.h"
#include "updater/tool_runner.h"
#include "updater/updater_layout.h"

namespace vqx::updater {

class Sleeper {
 public:
  virtual ~Sleeper() = default;
  virtual void sleep_for(std::chrono::milliseconds duration) = 0;
};

class SystemSleeper final : public Sleeper {
 public:
  void sleep_for(std::chrono::milliseconds duration) override;
};

struct CoordinatorContext {
  const UpdaterLayout& layout;
  ToolRunner& runner;
  Sleeper& sleeper;
};

inline constexpr std::chrono::milliseconds kPollInterval{250};

inline AgentError coordinator_failure(std::string_view message) { return AgentError::message(std::string(message)); }

}  // namespace vqx::updater
