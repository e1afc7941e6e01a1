/*
 * Drives the daemon as a sequence of passes with a one-second sleep between them. Each pass first
 * settles enrollment, a finished worker and backup liveness, then either checks the public service
 * or goes through update restart, heartbeat, control and scheduling. The steps share facts through
 * the stored runtime status, which they reload, while the failure count, the deadlines and the
 * worker child live in the loop. A step's error is reported and the loop goes on; a restart
 * request from the update steps is what ends run().
 */
#include "agent/daemon/daemon_loop.h"

#include <limits>

#include "agent/backup/backup_worker.h"
#include "agent/cli/error_report.h"
#include "agent/daemon/connection_schedule.h"
#include "config/agent_config.h"
#include "product/system_layout.h"

namespace vqx::daemon {
namespace {

constexpr std::string_view kReachableEnroll = "VQX service is reachable. Open VQX Agent to enroll {this-machine}.";
constexpr std::string_view kEnroll = "Open VQX Agent to enroll {this-machine}.";
constexpr auto kPassInterval = std::chrono::seconds(1);

// Other errors are only reported: they neither mark the service unreachable nor start the
// back-off.
bool counts_as_failed_contact(const AgentError& error) {
  return error.is(ErrorKind::Network) || error.is(ErrorKind::ServiceStatus);
}

}  // namespace

// The closures hold `env` by reference, so it must outlive the returned services.
DaemonServices DaemonServices::real(Env& env) {
  return DaemonServices{
      [&env](const DaemonPaths& p) { return daemon::observe_connection(env, p.state_directory, p.trust_file); },
      [&env](const DaemonPaths& p) { return daemon::observe_public_service(env, p.state_directory, p.trust_file); },
  };
}

DaemonLoop::DaemonLoop(DaemonPaths paths, Env& env, FleetSteps& fleet, UpdateSteps& update,
                       DaemonServices services, std::ostream& err)
    : paths_(std::move(paths)),
      env_(env),
      fleet_(fleet),
      update_(update),
      services_(std::move(services)),
      err_(err) {
  enrolled_ = paths_.state_directory.enrolled();
  reset_connection();
  control_deadline_ = clock().monotonic_now();
}

void DaemonLoop::run() {
  while (pass() == StepOutcome::Continue) clock().sleep_for(kPassInterval);
}

// The flag is cleared after the steps, not before, so a reset_connection made by check_enrollment
// still forces a contact within the same pass.
StepOutcome DaemonLoop::pass() {
  const auto outcome = run_steps();
  first_pass_ = false;
  return outcome;
}

// The order matters. Enrollment comes first because it resets the timing that later steps use; the
// worker is reaped before the enrollment branch, so one started earlier is still collected after
// enrollment ends; scheduling comes last, when the worker slot and the status are up to date.
StepOutcome DaemonLoop::run_steps() {
  check_enrollment();
  reap_worker();
  check_liveness();
  if (!enrolled_) {
    not_enrolled_pass();
    return StepOutcome::Continue;
  }
  auto restart = update_.local_update_restart(paths_);
  if (restart.has_error()) {
    report("local update restart", restart.error());
  } else if (restart.value() == StepOutcome::RestartRequested) {
    return StepOutcome::RestartRequested;
  }
  heartbeat();
  if (control() == StepOutcome::RestartRequested) return StepOutcome::RestartRequested;
  schedule();
  return StepOutcome::Continue;
}

// The jitter depends on the device id, which a change of enrollment can change, so it is read
// again along with the interval derived from it: jitter 10 gives 8 + 10 % 3 = 9 seconds.
void DaemonLoop::reset_connection() {
  jitter_ = connection_retry_jitter(paths_.state_directory);
  control_interval_ = control_interval(jitter_);
  failures_ = 0;
  connection_deadline_.reset();
  first_pass_ = true;
}

void DaemonLoop::note_failure() {
  // Stops at the maximum, since wrapping to 0 would bring the back-off down to its shortest wait
  // again. The deadline counts from now, after the failed attempt, so a slow timeout does not use
  // up the wait.
  if (failures_ < std::numeric_limits<std::uint32_t>::max()) ++failures_;
  connection_deadline_ = clock().monotonic_now() + connection_back_off(failures_, jitter_);
}

void DaemonLoop::check_enrollment() {
  const bool enrolled = paths_.state_directory.enrolled();
  if (enrolled == enrolled_) return;
  enrolled_ = enrolled;
  reset_connection();
}

void DaemonLoop::reap_worker() {
  if (!worker_.child) return;
  auto ended = worker_.child->try_wait();
  // When the probe fails the child is kept, which also keeps schedule() from starting a second
  // one; the next pass probes again.
  if (ended.has_error() || !ended.value()) return;
  // The child has been reaped: wait() only hands back its exit status.
  const auto status = worker_.child->wait();
  // An exit status that cannot be read is passed on as -1. The slot is emptied before worker_ended
  // runs, so an error there does not block later backups.
  const int exit_status = status.has_value() ? status.value() : -1;
  worker_.child.reset();
  const auto finished = fleet_.worker_ended(paths_, exit_status);
  if (finished.has_error()) report("fleet completion", finished.error());
}

void DaemonLoop::check_liveness() {
  const auto status = paths_.state_directory.load_status();
  if (status.has_error()) {
    report("backup liveness", status.error());
    return;
  }
  // The repair is attempted only for a backup recorded as running, so an idle pass costs one read.
  if (!status.value().active) return;
  const auto repaired = backup::repair_backup_liveness(paths_.state_directory, clock().wall_now());
  if (repaired.has_error()) report("backup liveness", repaired.error());
}

// Saves the status on each pass, even when no contact is due, so this wording replaces the one
// observe_public_service leaves behind. With active set to false, a healthy connection is checked
// again after 240 seconds.
void DaemonLoop::not_enrolled_pass() {
  auto status = paths_.state_directory.status_or_default();
  status.state = "setup-required";
  status.enrolled = false;
  status.active = false;
  status.message = platform_text(status.service_reachable ? kReachableEnroll : kEnroll);
  (void)paths_.state_directory.save(status);

  if (!contact_is_due(first_pass_, connection_deadline_, clock().monotonic_now(), status, clock().wall_now())) return;
  const auto observed = services_.observe_public_service(paths_);
  if (observed.has_value()) {
    // Without a deadline, the next contact is decided by the age of the recorded one.
    failures_ = 0;
    connection_deadline_.reset();
    return;
  }
  record_connection_failure(paths_.state_directory, false, observed.error());
  note_failure();
}

void DaemonLoop::heartbeat() {
  const auto status = paths_.state_directory.status_or_default();
  if (!contact_is_due(first_pass_, connection_deadline_, clock().monotonic_now(), status, clock().wall_now())) return;
  // Moved before the contact, so the control step does not follow at once in the same pass unless
  // the contact itself outlasts the interval.
  control_deadline_ = clock().monotonic_now() + control_interval_;
  const auto observed = services_.observe_connection(paths_);
  if (observed.has_value()) {
    failures_ = 0;
    connection_deadline_.reset();
    return;
  }
  record_connection_failure(paths_.state_directory, true, observed.error());
  note_failure();
  report("heartbeat", observed.error());
}

StepOutcome DaemonLoop::control() {
  const auto status = paths_.state_directory.load_status();
  // This reads what the heartbeat just saved: after a failed contact, control waits until a later
  // one succeeds.
  if (status.has_error() || !status.value().service_reachable) return StepOutcome::Continue;
  if (clock().monotonic_now() < control_deadline_) return StepOutcome::Continue;
  // Set before the calls, so a failing step is tried again after the interval and not on each
  // one-second pass.
  control_deadline_ = clock().monotonic_now() + control_interval_;

  const auto reported = update_.update_report(paths_);
  if (reported.has_error()) {
    report("update completion", reported.error());
    // Only a failed contact ends the step here; after any other update error, fleet control still
    // gets its turn.
    if (counts_as_failed_contact(reported.error())) {
      record_connection_failure(paths_.state_directory, true, reported.error());
      note_failure();
      return StepOutcome::Continue;
    }
  } else if (reported.value() == StepOutcome::RestartRequested) {
    return StepOutcome::RestartRequested;
  }

  const auto controlled = fleet_.fleet_control(paths_, worker_);
  if (controlled.has_error()) {
    report("fleet control", controlled.error());
    if (counts_as_failed_contact(controlled.error())) {
      record_connection_failure(paths_.state_directory, true, controlled.error());
      note_failure();
    }
  }
  return StepOutcome::Continue;
}

// Starts a backup only when both policies and status can be read. A held child blocks a new one
// whatever the stored status says.
void DaemonLoop::schedule() {
  const auto policies = paths_.state_directory.load_effective_policies();
  const auto status = paths_.state_directory.load_status();
  if (policies.has_error()) {
    report("local settings", policies.error());
    return;
  }
  if (status.has_error()) {
    report("local settings", status.error());
    return;
  }
  if (worker_.child) return;
  if (!AgentRuntimeStatus::backup_is_due(status.value(), policies.value().settings, clock().wall_now())) return;
  auto spawned = backup::spawn_backup_process(env_, paths_.state_directory, paths_.trust_file);
  if (spawned.has_error()) {
    report("scheduled backup", spawned.error());
    return;
  }
  worker_.child = std::move(spawned).value();
}

void DaemonLoop::report(std::string_view area, const AgentError& error) {
  // The flush makes the lines visible at once, though the process may run on for long.
  err_ << "VQX Agent " << area << ": " << error.display() << '\n'
       << cli::error_cause_lines(error, {.trust_file = paths_.trust_file}) << std::flush;
}

}  // namespace vqx::daemon
