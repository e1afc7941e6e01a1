// The fleet-ordered agent update across the engine's restart: accepting the
// order, the detached worker that drives the installation, and the failure
// text rule both use.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "agent/fleet/pending_fleet_update.h"
#include "error/result.h"
#include "fleet/fleet_channel.h"
#include "os/env.h"

namespace vqx::fleet {

inline constexpr std::string_view kAnotherUpdateInProgress = "Another verified Agent update is already in progress";
inline constexpr std::string_view kUpdateWorkerNotStarted = "The Agent could not start its detached update worker.";
inline constexpr std::string_view kUpdateStateUnavailable = "The accepted Fleet update state is unavailable";
inline constexpr std::string_view kUpdateWorkerBusy = "The Fleet update worker is already active or completed";

// How the update is installed: the download, verification and hand-over to
// the privileged updater. Success means the updater reported it installed.
using FleetInstaller = std::function<Result<void>(const std::filesystem::path& trust_file)>;

// The installer of this build: this program downloads and checks the package
// in a child "download-update", then hands it to the updater over its socket.
FleetInstaller default_fleet_installer(Env& env);

// A failure text as the pending update stores it and a result reports it: the
// update failure cleaning rule, then cut to the 500 bytes both of them hold
// (the cleaning rule counts characters, and 500 of them may be 2000 bytes).
std::string update_failure_text(std::string_view text);

// How the detached launcher is run and waited for; tests replace it. The exit
// status, or the error when it could not be started.
using LauncherRun =
    std::function<Result<int>(const std::filesystem::path& state_directory, const std::filesystem::path& trust_file)>;
Result<int> run_fleet_update_launcher(const std::filesystem::path& state_directory,
                                      const std::filesystem::path& trust_file);

// Records a new order (or accepts the same one again) at `now` and starts
// its worker through the launcher; a worker that does not start is recorded
// as failed at `now` too.
Result<void> accept_fleet_update(const StateDirectory& state, const std::filesystem::path& trust_file,
                                 const PendingFleetCommand& command, std::string_view expected_version, UtcTime now,
                                 const LauncherRun& launch = run_fleet_update_launcher);

// The worker: moves an accepted update through the installation and records
// how it ended.
Result<void> run_fleet_update_worker(const StateDirectory& state, const std::filesystem::path& trust_file, const FleetInstaller& install,
                                     Clock& clock);

}  // namespace vqx::fleet
