// The daemon's update steps for a fleet-ordered update: asking for its own
// restart once the new version is installed, and reporting the outcome to
// the target that gave the order, from the restarted daemon.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "daemon/daemon_steps.h"
#include "fleet/fleet_channel.h"
#include "keychain/secret_store.h"

namespace vqx::fleet {

inline constexpr std::string_view kUpdateExceedsEnrollment = "VQX pending update exceeds this enrollment";
inline constexpr std::string_view kUpdateTargetGone = "The Fleet update target is no longer authorized";

struct FleetUpdateServices {
  std::function<Result<std::unique_ptr<SecretStore>>()> open_store;
  std::filesystem::path updater_socket;
  std::string engine_version;
  Clock* clock = &system_clock();

  static FleetUpdateServices real();
};

class FleetUpdateSteps final : public daemon::UpdateSteps {
 public:
  explicit FleetUpdateSteps(FleetUpdateServices services) : services_(std::move(services)) {}

  Result<daemon::StepOutcome> local_update_restart(const daemon::DaemonPaths& paths) override;
  Result<daemon::StepOutcome> update_report(const daemon::DaemonPaths& paths) override;

 private:
  FleetUpdateServices services_;
};

}  // namespace vqx::fleet
