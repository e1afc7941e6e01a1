/*
 * Turns preparation and transfer events into the stored progress record. Each event sets the
 * phase, copies its counters, goes to the echo if there is one, and then reaches `persist`, which
 * decides whether the file is written. The record in memory is updated even when a write is
 * skipped, so the next write carries the latest values.
 */
#include "agent/backup/progress_reporter.h"

#include "os/utc_time.h"

namespace vqx::backup {

StatusProgressReporter::StatusProgressReporter(StateDirectory state, BackupProgress initial,
                                               std::optional<BackupRunTiming> timing, Clock& clock)
    : state_(std::move(state)), progress_(std::move(initial)), timing_(std::move(timing)), clock_(clock) {}

namespace {

bool is_walk_phase(std::string_view phase) { return phase == kPhaseScanning || phase == kPhaseChunking; }

}  // namespace

void record_preparation(BackupProgress& progress, const PreparationProgress& event) {
  progress.files_scanned = event.files_scanned;
  progress.bytes_scanned = event.bytes_scanned;
  progress.objects_prepared = event.objects_prepared;
  progress.total_files = event.total_files;
  progress.total_bytes = event.total_bytes;
  progress.resumed_preparation = event.resumed_preparation;
}

void record_transfer(BackupProgress& progress, const TransferProgress& event) {
  progress.total_objects = event.total_objects;
  progress.objects_uploaded = event.objects_uploaded;
  progress.objects_reused = event.objects_reused;
  progress.bytes_uploaded = event.bytes_uploaded;
}

bool StatusProgressReporter::enter_phase(std::string_view phase) {
  // Both tests need the old phase, so they come before the assignment. Scanning to chunking gives
  // `changed` true and `within_walk` true, hence false and a paced write; chunking to a phase
  // outside the walk returns true.
  const bool changed = progress_.phase != phase;
  const bool within_walk = is_walk_phase(progress_.phase) && is_walk_phase(phase);
  progress_.phase = std::string(phase);
  return changed && !within_walk;
}

Result<void> StatusProgressReporter::on_preparation(const PreparationProgress& event) {
  const bool changed = enter_phase(event.phase);
  record_preparation(progress_, event);
  if (echo_) echo_(progress_);
  return persist(changed);
}

Result<void> StatusProgressReporter::on_transfer(const TransferProgress& event) {
  const bool changed = enter_phase(event.phase);
  record_transfer(progress_, event);
  if (echo_) echo_(progress_);
  return persist(changed);
}

Result<void> StatusProgressReporter::persist(bool forced) {
  const Clock::Instant now = clock_.monotonic_now();
  // Without an earlier write the first call goes through. After a write at 10.0 s, an unforced
  // call at 10.9 s is skipped and one at 11.0 s writes.
  if (!forced && last_write_ && now - *last_write_ < std::chrono::seconds(1)) return ok();
  progress_.last_progress_at = format_rfc3339(clock_.wall_now());
  if (timing_) {
    // A timing failure is printed once and ends the timing for this reporter, so it cannot fail
    // the backup; a failed progress save below is returned.
    if (auto written = timing_->persist("active", now); written.has_error()) {
      print_timing_problem(written.error());
      timing_.reset();
    }
  }
  VQX_RETURN_IF_ERROR(state_.save(progress_));
  // Set only after a successful save, so a failed write does not delay the next try.
  last_write_ = now;
  ++writes_;
  return ok();
}

}  // namespace vqx::backup
