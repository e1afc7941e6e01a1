// StatusProgressReporter: the progress sink of a backup. Preparation and
// transfer report events to it; it keeps "backup-progress.json" current,
// writing at most once a second unless the phase changes, and keeps the run
// timing fresh while a backup-all runs. The walk alternates between
// "scanning" and "chunking" for every file; that alternation is paced like
// events of one phase, or a walk over many small files would force an fsync'd
// write per file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "agent/backup/run_timing.h"
#include "error/result.h"
#include "os/clock.h"
#include "settings/backup_records.h"
#include "snapshot/preparation_progress.h"
#include "transfer/transfer_progress.h"

namespace vqx::backup {

// Who else sees every progress record (a terminal's progress line).
using ProgressEcho = std::function<void(const BackupProgress&)>;

// What an event says about the backup's progress, copied into the record
// (the phase aside, which each caller sets by its own rule).
void record_preparation(BackupProgress& progress, const PreparationProgress& event);
void record_transfer(BackupProgress& progress, const TransferProgress& event);

class StatusProgressReporter {
 public:
  StatusProgressReporter(StateDirectory state, BackupProgress initial, std::optional<BackupRunTiming> timing,
                         Clock& clock = system_clock());

  // Every event updates the record, is shown to the echo and may be written.
  void echo_to(ProgressEcho echo) { echo_ = std::move(echo); }

  Result<void> on_preparation(const PreparationProgress& event);
  Result<void> on_transfer(const TransferProgress& event);

  // Writes the progress (and refreshes the timing); unless forced, not more
  // than once per whole second.
  Result<void> persist(bool forced);

  const BackupProgress& progress() const { return progress_; }
  bool has_timing() const { return timing_.has_value(); }
  // How many times the progress file was written.
  std::uint64_t writes() const { return writes_; }

 private:
  // Sets the phase; true when the change must be written at once.
  bool enter_phase(std::string_view phase);

  StateDirectory state_;
  BackupProgress progress_;
  std::optional<BackupRunTiming> timing_;
  Clock& clock_;
  std::optional<Clock::Instant> last_write_;
  std::uint64_t writes_ = 0;
  ProgressEcho echo_;
};

}  // namespace vqx::backup
