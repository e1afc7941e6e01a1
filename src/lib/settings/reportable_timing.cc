/*
 * Decides whether a timing record belongs beside a runtime status. The record must come from the
 * same attempt, and its outcome must then agree with the phase.
 */
#include "settings/reportable_timing.h"

namespace vqx {

std::optional<BackupTiming> reportable_backup_timing(const AgentRuntimeStatus& status, std::string_view phase,
                                                     const BackupTiming& timing) {
  // The timestamps are compared as text, so the same instant written in another form does not
  // match.
  if (!status.last_backup_attempt_at || *status.last_backup_attempt_at != timing.started_at) return std::nullopt;
  const bool finished = phase == "failed" || phase == "completed" || phase == "cancelled";
  // An active record fits any unfinished phase, such as "uploading", but not "failed". A finished
  // one needs its own word as the phase, and "interrupted" is never reported.
  const bool reportable = (timing.outcome == "active" && !finished) ||
                          ((timing.outcome == "completed" || timing.outcome == "cancelled" || timing.outcome == "failed") &&
                           phase == timing.outcome);
  if (!reportable) return std::nullopt;
  return timing;
}

std::optional<std::uint64_t> reportable_elapsed_seconds(const AgentRuntimeStatus& status, std::string_view phase,
                                                        const Result<std::optional<BackupTiming>>& loaded) {
  if (!loaded.has_value() || !loaded.value()) return std::nullopt;
  const auto reportable = reportable_backup_timing(status, phase, *loaded.value());
  if (!reportable) return std::nullopt;
  return reportable->elapsed_seconds;
}

}  // namespace vqx
