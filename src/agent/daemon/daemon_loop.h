// The daemon: once per second, one pass over its duties (worker exit,
// liveness, update restart, connection, control, schedule). It keeps its
// deadlines and counters in memory only; a restart starts afresh.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>

#include "agent/daemon/connection_observation.h"
#include "agent/daemon/daemon_steps.h"
#include "os/clock.h"
#include "os/env.h"

namespace vqx::daemon {

// The service contacts, replaceable so that the pass can be exercised without
// a service. Everything else the daemon takes from the system (its clock,
// the worker's process) comes from its Env.
struct DaemonServices {
  std::function<Result<ConnectionObservation>(const DaemonPaths&)> observe_connection;
  std::function<Result<std::string>(const DaemonPaths&)> observe_public_service;

  // The real contacts, opening the secret store and dating on `env`.
  static DaemonServices real(Env& env);
};

class DaemonLoop {
 public:
  DaemonLoop(DaemonPaths paths, Env& env, FleetSteps& fleet, UpdateSteps& update, DaemonServices services,
             std::ostream& err);

  // One pass (the next one is no longer a first pass); RestartRequested when
  // an update step asks the daemon to end.
  StepOutcome pass();
  // Passes one second apart; returns only when an update asks for a restart.
  void run();

  bool enrolled() const { return enrolled_; }
  std::uint32_t jitter() const { return jitter_; }
  std::uint32_t failure_count() const { return failures_; }
  std::optional<Clock::Instant> connection_deadline() const { return connection_deadline_; }
  Clock::Instant control_deadline() const { return control_deadline_; }
  const WorkerSlot& worker() const { return worker_; }

 private:
  StepOutcome run_steps();
  void reset_connection();
  void note_failure();
  void check_enrollment();
  void reap_worker();
  void check_liveness();
  void not_enrolled_pass();
  void heartbeat();
  StepOutcome control();
  void schedule();
  void report(std::string_view area, const AgentError& error);
  Clock& clock() const { return env_.clock(); }

  DaemonPaths paths_;
  Env& env_;
  FleetSteps& fleet_;
  UpdateSteps& update_;
  DaemonServices services_;
  std::ostream& err_;

  bool enrolled_ = false;
  std::uint32_t jitter_ = 0;
  std::chrono::seconds control_interval_{8};
  std::uint32_t failures_ = 0;
  std::optional<Clock::Instant> connection_deadline_;
  Clock::Instant control_deadline_;
  bool first_pass_ = true;
  WorkerSlot worker_;
};

}  // namespace vqx::daemon
