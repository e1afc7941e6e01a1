// The duties of a daemon pass that other areas supply: the final result of a
// retained start-backup command and the fleet control step (fleet command
// execution), and the local restart and report steps of a pending agent
// update. The daemon decides when, in which order and under which conditions
// they run and what their errors do to the pass; each step decides what it
// does. The defaults do nothing.
#pragma once

#include <filesystem>
#include <optional>

#include "error/result.h"
#include "os/child_process.h"
#include "state/state_directory.h"

namespace vqx::daemon {

struct DaemonPaths {
  StateDirectory state_directory;
  std::filesystem::path trust_file;
};

// The backup worker this daemon started, at most one. A step that starts a
// worker puts it here; a step that ends one (after stop_backup_process)
// empties it. While it is full, the schedule starts nothing.
struct WorkerSlot {
  std::optional<ChildProcess> child;
};

// RestartRequested makes the daemon return success at once, so that `run`
// exits with status 0 and its service manager starts the new engine.
enum class StepOutcome { Continue, RestartRequested };

// Supplied by fleet command execution.
class FleetSteps {
 public:
  virtual ~FleetSteps() = default;

  // Every pass in which the worker of the slot was found ended, with its exit
  // status (-1 when a signal ended it). Sends the final result of a retained
  // start-backup command, if one is retained, and drops the command whether
  // or not that succeeds. An error is printed as "fleet completion".
  virtual Result<void> worker_ended(const DaemonPaths& paths, int exit_status);

  // While the service is reachable, once per control interval, right after
  // the update report (and skipped when that failed to reach the service). A
  // Network or ServiceStatus error counts as a failed contact; every error is
  // printed as "fleet control". The step may start a worker into `worker`
  // or end the one there.
  virtual Result<void> fleet_control(const DaemonPaths& paths, WorkerSlot& worker);
};

// Supplied by the fleet update state of a pending agent update.
class UpdateSteps {
 public:
  virtual ~UpdateSteps() = default;

  // Every pass of an enrolled daemon, before the heartbeat. An error is
  // printed as "local update restart".
  virtual Result<StepOutcome> local_update_restart(const DaemonPaths& paths);

  // While the service is reachable, once per control interval, first of the
  // control step. A Network or ServiceStatus error counts as a failed contact
  // and skips the fleet control step of this pass; every error is printed as
  // "update completion".
  virtual Result<StepOutcome> update_report(const DaemonPaths& paths);
};

}  // namespace vqx::daemon
