/*
 * Makes a transfer wait against the clock it is given, measuring by monotonic time so that changes
 * of the wall clock do not stretch or shorten a pause. throttle works out a pause and hands it to
 * sleep_cancellable; the poll delay and the jitter are just computed and returned.
 */
#include "transfer/transfer_waits.h"

#include <algorithm>
#include <array>

#include "crypto/random.h"
#include "snapshot/cancel_check.h"

namespace vqx {

Result<void> sleep_cancellable(Clock& clock, std::chrono::nanoseconds duration, const CancelMarker& marker) {
  const auto began = clock.monotonic_now();
  for (;;) {
    VQX_RETURN_IF_ERROR(ensure_not_cancelled(marker));
    const auto elapsed = clock.monotonic_now() - began;
    if (elapsed >= duration) return ok();
    // The rest is measured anew from the clock each round, so a sleep that overruns its slice does
    // not add up.
    clock.sleep_for(std::min<std::chrono::nanoseconds>(duration - elapsed, kCancellationSlice));
  }
}

Result<void> throttle(Clock& clock, std::uint64_t bytes_since_cycle_start, Clock::Instant cycle_start,
                      std::uint32_t limit_kib_per_second, const CancelMarker& marker) {
  if (limit_kib_per_second == 0) return ok();
  // 1 MiB at 512 KiB/s gives a target of 2 s; with 0.5 s elapsed the pause is 1.5 s.
  const double target_seconds =
      static_cast<double>(bytes_since_cycle_start) / (static_cast<double>(limit_kib_per_second) * 1024.0);
  const std::chrono::duration<double> target(target_seconds);
  const std::chrono::duration<double> elapsed = clock.monotonic_now() - cycle_start;
  if (elapsed >= target) return ok();
  const std::chrono::duration<double> pause =
      std::min<std::chrono::duration<double>>(target - elapsed, kLongestBandwidthPause);
  return sleep_cancellable(clock, std::chrono::duration_cast<std::chrono::nanoseconds>(pause), marker);
}

std::chrono::seconds next_poll_delay(std::chrono::seconds delay) {
  return delay < std::chrono::seconds(8) ? delay * 2 : std::chrono::seconds(15);
}

std::chrono::milliseconds retry_jitter() {
  std::array<std::uint8_t, 2> bytes{};
  if (!fill_secure_random(bytes)) return std::chrono::milliseconds(750);
  const unsigned value = static_cast<unsigned>(bytes[0]) << 8 | bytes[1];
  // The remainder is 0 to 750: bytes 3 and 0 make 768, which gives 250 + 17 = 267 ms.
  return std::chrono::milliseconds(250 + value % 751);
}

}  // namespace vqx
