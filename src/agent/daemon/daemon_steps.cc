#include "agent/daemon/daemon_steps.h"

namespace vqx::daemon {

Result<void> FleetSteps::worker_ended(const DaemonPaths&, int) { return ok(); }

Result<StepOutcome> UpdateSteps::local_update_restart(const DaemonPaths&) { return StepOutcome::Continue; }

Result<StepOutcome> UpdateSteps::update_report(const DaemonPaths&) { return StepOutcome::Continue; }

Result<void> FleetSteps::fleet_control(const DaemonPaths&, WorkerSlot&) { return ok(); }

}  // namespace vqx::daemon
