// The cancel check: another process asks a running backup to stop by creating
// the state directory's cancel marker. Preparation tests for it between steps.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>

#include "error/result.h"
#include "os/clock.h"

namespace vqx {

// True when a status call on the marker (links followed) finds a regular file.
bool cancel_marker_present(const std::filesystem::path& marker);

// Cancelled ("The VQX backup was stopped by an authorized fleet command") when
// a marker path is given and the marker is present, or when the process was
// asked to terminate (platform/termination_signal.h); the caller tells the two apart.
Result<void> ensure_not_cancelled(const std::optional<std::filesystem::path>& cancel_marker);

// The cancel check of a loop over many cheap steps, such as the names of one
// directory: a termination request is seen at every step, the marker at the
// first and then once `kCancelPollInterval` has passed since it was last
// looked at, so a walk over many small files does not spend a status call on
// each of them and still stops promptly.
inline constexpr std::chrono::milliseconds kCancelPollInterval{20};

class CancelPoll {
 public:
  explicit CancelPoll(const std::optional<std::filesystem::path>& cancel_marker, Clock& clock = system_clock())
      : marker_(cancel_marker), clock_(clock) {}
  Result<void> check();

 private:
  const std::optional<std::filesystem::path>& marker_;
  Clock& clock_;
  std::optional<Clock::Instant> next_look_;
};

}  // namespace vqx
