// BackupRunTiming: the start and outcome of one backup-all run, written to
// the state directory's timing record so the application can show the elapsed time.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "error/result.h"
#include "os/clock.h"
#include "state/state_directory.h"

namespace vqx::backup {

class BackupRunTiming {
 public:
  BackupRunTiming(StateDirectory state, std::string started_at, Clock::Instant started = system_clock().monotonic_now())
      : state_(std::move(state)), started_at_(std::move(started_at)), started_(started) {}

  // Writes startedAt, the whole seconds elapsed since the start and `outcome`.
  Result<void> persist(std::string_view outcome, Clock::Instant now) const;

  const std::string& started_at() const { return started_at_; }

 private:
  StateDirectory state_;
  std::string started_at_;
  Clock::Instant started_;
};

// Prints "VQX Agent backup timing: <error>" on standard error.
void print_timing_problem(const AgentError& error);

}  // namespace vqx::backup
