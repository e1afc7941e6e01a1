// The backup worker: a second vqx-agent process running `backup-all
// --fleet-managed`, started and stopped by the daemon, and the repair of the
// state files after a worker that ended without recording its end.
#pragma once

#include <filesystem>

#include "error/result.h"
#include "os/child_process.h"
#include "os/env.h"
#include "settings/runtime_status.h"
#include "state/state_directory.h"

namespace vqx::backup {

// Removes a leftover cancel marker and starts the worker through the Env's
// process runner with its standard streams on the null device. The caller
// keeps the handle; nothing waits here.
Result<ChildProcess> spawn_backup_process(Env& env, const StateDirectory& state,
                                          const std::filesystem::path& trust_file);

// Waits up to `grace` on the Env's clock for the worker (the cancel marker
// already exists), then kills it. Never fails.
void stop_backup_process(Env& env, ChildProcess& child, std::chrono::milliseconds grace = std::chrono::seconds(8));

// Marks the timing record of the attempt the status shows as interrupted when
// it still says active. Problems are printed, never returned.
void mark_interrupted_backup_timing(const StateDirectory& state, const AgentRuntimeStatus& status);

// For a status that says `active`: when no process holds the backup lock,
// records the run as interrupted (status, timing, progress) at `now`.
Result<void> repair_backup_liveness(const StateDirectory& state, UtcTime now);

}  // namespace vqx::backup
