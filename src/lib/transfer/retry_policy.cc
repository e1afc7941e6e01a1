#include "transfer/retry_policy.h"

#include <algorithm>

namespace vqx {

std::optional<AgentError> retry_wait(const RetryContext& context, const AgentError& error, std::uint32_t attempt,
                                     std::chrono::seconds& backoff) {
  if (!error.is_retryable()) return error;
  const bool throttled =
      error.is(ErrorKind::ServiceStatus) && (error.http_status() == 429 || error.http_status() == 507);
  // The limit follows the latest error, so ordinary failures get retry_attempts tries in all.
  const std::uint32_t limit =
      throttled ? std::max(context.retry_attempts, kAttemptsWhileThrottled) : context.retry_attempts;
  if (attempt >= limit) return error;

  std::chrono::seconds delay = backoff;
  if (error.is(ErrorKind::ServiceStatus) && error.retry_after_seconds()) {
    // The client already bounds the hint to 1-120 s; the bound is kept here too.
    const auto hinted = std::min<std::uint64_t>(*error.retry_after_seconds(), kLongestRetryHintSeconds);
    delay = std::max(delay, std::chrono::seconds(static_cast<std::int64_t>(hinted)));
  }
  auto slept = sleep_cancellable(context.clock, delay + retry_jitter(), context.cancel_marker);
  if (slept.has_error()) return std::move(slept).error();
  backoff = next_poll_delay(backoff);
  return std::nullopt;
}

}  // namespace vqx
