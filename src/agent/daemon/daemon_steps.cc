#include "daemon/daemon_steps.h"

namespace vqx::daemon {

Result<void> DaemonSteps::worker_ended(const DaemonPaths&, int) { return ok(); }

Result<StepOutcome> DaemonSteps::local_update_restart(const DaemonPaths&) { return StepOutcome::Continue; }

Result<StepOutcome> DaemonSteps::update_report(const DaemonPaths&) { return StepOutcome::Continue; }

Result<void> DaemonSteps::fleet_control(const DaemonPaths&, WorkerSlot&) { return ok(); }

}  // namespace vqx::daemon
