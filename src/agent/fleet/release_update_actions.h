// The release steps of fleet commands: "check-update" reports what the signed
// release catalog offers this engine, and "install-update" accepts an update
// whose download, checks and installation the detached update worker does,
// so the control thread never waits for a package.
#pragma once

#include <string>
#include <string_view>

#include "agent/fleet/fleet_execution.h"
#include "agent/fleet/fleet_update.h"
#include "product/build_config.h"

namespace vqx::fleet {

inline constexpr std::string_view kUpdateNotForwardCompatible =
    "This VQX Agent is already current or the update is not forward compatible";

class ReleaseUpdateActions final : public UpdateActions {
 public:
  explicit ReleaseUpdateActions(std::string engine_version = std::string(build::kAgentVersion),
                                LauncherRun launch = run_fleet_update_launcher, Clock& clock = system_clock())
      : engine_version_(std::move(engine_version)), launch_(std::move(launch)), clock_(clock) {}

  Result<std::string> check_update(ControlClient& client, FleetResult& result) override;
  Result<std::string> install_update(ControlClient& client, const daemon::DaemonPaths& paths,
                                     const PendingFleetCommand& pending, FleetResult& result) override;

 private:
  std::string engine_version_;
  LauncherRun launch_;
  Clock& clock_;
};

}  // namespace vqx::fleet
