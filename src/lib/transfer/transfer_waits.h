// How a transfer waits: sleeps that notice the cancel marker within one
// 100 ms slice, the bandwidth pause, the growing poll delay and the random
// addition to retry delays.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "error/result.h"
#include "os/clock.h"

namespace vqx {

using CancelMarker = std::optional<std::filesystem::path>;

inline constexpr std::chrono::milliseconds kCancellationSlice{100};
inline constexpr std::chrono::seconds kLongestBandwidthPause{30};

// Sleeps `duration` in slices of at most 100 ms. The marker is tested before
// the elapsed time, so a marker present at the end still cancels.
Result<void> sleep_cancellable(Clock& clock, std::chrono::nanoseconds duration, const CancelMarker& marker);

// With a limit (KiB per second) above 0, pauses until `bytes_since_cycle_start`
// would have taken at least their time at that rate since `cycle_start`, but
// never longer than 30 seconds at once.
Result<void> throttle(Clock& clock, std::uint64_t bytes_since_cycle_start, Clock::Instant cycle_start,
                      std::uint32_t limit_kib_per_second, const CancelMarker& marker);

// 1, 2, 4, 8, 15, 15, ... seconds: a value below 8 doubles, otherwise 15.
std::chrono::seconds next_poll_delay(std::chrono::seconds delay);

// 250 to 1,000 milliseconds from the secure random source; 750 when it fails.
std::chrono::milliseconds retry_jitter();

}  // namespace vqx
