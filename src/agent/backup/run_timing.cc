/*
 * Computes a run's elapsed time and saves it with the start and outcome.
 */
#include "agent/backup/run_timing.h"

#include <algorithm>
#include <iostream>


namespace vqx::backup {
namespace {
// This is 2^53 - 1; up to here a double holds every integer exactly.
constexpr std::uint64_t kLargestSafeSeconds = 9007199254740991ULL;
}

Result<void> BackupRunTiming::persist(std::string_view outcome, Clock::Instant now) const {
  const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - started_).count();
  // Fractions are dropped, so 2.9 s is stored as 2. A `now` before the start gives 0; cast to
  // unsigned, it would become a huge number.
  const std::uint64_t seconds = elapsed <= 0 ? 0 : std::min<std::uint64_t>(static_cast<std::uint64_t>(elapsed), kLargestSafeSeconds);
  return state_.save(BackupTiming{.started_at = started_at_, .elapsed_seconds = seconds, .outcome = std::string(outcome)});
}

void print_timing_problem(const AgentError& error) {
  std::cerr << "VQX Agent backup timing: " << error.display() << '\n';
}

}  // namespace vqx::backup
