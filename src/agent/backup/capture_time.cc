/*
 * Checks the capture times of the verified recovery points, picks the oldest, and words the
 * message for a completed run. One bad entry fails the whole list, so a returned time means that
 * every entry parsed and none lies after `now`.
 */
#include "agent/backup/capture_time.h"

namespace vqx::backup {
namespace {
constexpr std::string_view kMissing = "The verified VQX recovery point is missing its source capture time";
constexpr std::string_view kInvalid = "The verified VQX recovery point has an invalid source capture time";
constexpr std::string_view kFuture = "The verified VQX recovery point has a future source capture time";
}  // namespace

Result<std::string> oldest_configured_capture_at(const std::vector<std::string>& capture_times, UtcTime now) {
  if (capture_times.empty()) return AgentError::protocol(kMissing);
  std::size_t oldest = 0;
  UtcTime oldest_time;
  for (std::size_t i = 0; i < capture_times.size(); ++i) {
    const std::string& text = capture_times[i];
    // Text of 65 characters or more is rejected before parsing and reported as missing, not as
    // invalid.
    if (text.empty() || text.size() > 64) return AgentError::protocol(kMissing);
    const auto time = parse_rfc3339(text);
    if (!time) return AgentError::protocol(kInvalid);
    if (*time > now) return AgentError::protocol(kFuture);
    // The first entry seeds the minimum, and a tie keeps the lower index: for 12:00, 09:00, 09:00
    // `oldest` goes from 0 to 1 and stays there.
    if (i == 0 || *time < oldest_time) {
      oldest = i;
      oldest_time = *time;
    }
  }
  return capture_times[oldest];
}

std::string configured_backup_completion_message(std::size_t folders, bool recovery_ready) {
  const std::string count = std::to_string(folders) + (folders == 1 ? " configured folder" : " configured folders");
  if (recovery_ready) return count + " completed with signed zero-error verification for non-empty data. Recovery Ready.";
  return count + " completed successfully as an empty backup; no files were found after exclusions.";
}

}  // namespace vqx::backup
