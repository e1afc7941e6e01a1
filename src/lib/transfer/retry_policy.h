// The retry policy of every relay request a transfer makes: retryable
// failures are tried again after a growing back-off (or the relay's longer
// Retry-After hint) plus jitter, up to the policy's attempt count, or at
// least ten attempts while the relay answers 429 or 507. The waits notice the
// cancel marker.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <type_traits>

#include "error/result.h"
#include "os/clock.h"
#include "transfer/transfer_waits.h"

namespace vqx {

inline constexpr std::uint32_t kAttemptsWhileThrottled = 10;
inline constexpr std::uint64_t kLongestRetryHintSeconds = 120;

struct RetryContext {
  Clock& clock;
  std::uint32_t retry_attempts;
  const CancelMarker& cancel_marker;
};

// After the failed attempt number `attempt`: the error to give up with, or
// nothing once the wait before the next attempt is over. `backoff` advances.
std::optional<AgentError> retry_wait(const RetryContext& context, const AgentError& error, std::uint32_t attempt,
                                     std::chrono::seconds& backoff);

// Runs `operation` (returning a Result) under the policy, afresh for each call.
template <typename Operation>
std::invoke_result_t<Operation&> retry(const RetryContext& context, Operation&& operation) {
  std::chrono::seconds backoff(1);
  for (std::uint32_t attempt = 1;; ++attempt) {
    auto result = operation();
    if (result.has_value()) return result;
    if (auto stop = retry_wait(context, result.error(), attempt, backoff)) return std::move(*stop);
  }
}

}  // namespace vqx
