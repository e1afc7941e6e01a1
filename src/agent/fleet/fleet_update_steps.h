// The daemon's update steps for a fleet-ordered update: asking for its own
// restart once the new version is installed, and reporting the outcome to
// the target that gave the order, from the restarted daemon.
#pragma once

#include <filesystem>
#include <string>

#include "agent/daemon/daemon_steps.h"
#include "fleet/fleet_channel.h"
#include "os/env.h"

namespace vqx::fleet {

inline constexpr std::string_view kUpdateExceedsEnrollment = "VQX pending update exceeds this enrollment";
inline constexpr std::string_view kUpdateTargetGone = "The Fleet update target is no longer authorized";

// What the steps are set up with besides the Env: the updater's socket and
// the version this engine runs.
struct FleetUpdateOptions {
  std::filesystem::path updater_socket;
  std::string engine_version;

  // The installed agent's: its updater's socket and this build's version.
  static FleetUpdateOptions installed();
};

class FleetUpdateSteps final : public daemon::UpdateSteps {
 public:
  // The secret store and every time come from `env`.
  FleetUpdateSteps(Env& env, FleetUpdateOptions options) : env_(env), options_(std::move(options)) {}

  Result<daemon::StepOutcome> local_update_restart(const daemon::DaemonPaths& paths) override;
  Result<daemon::StepOutcome> update_report(const daemon::DaemonPaths& paths) override;

 private:
  Env& env_;
  FleetUpdateOptions options_;
};

}  // namespace vqx::fleet
