/*
 * Decides how long to keep polling for a target's verification and what each reported status
 * means. The budget grows with the snapshot's size up to a fixed ceiling. While a commit is
 * pending, each poll passes its heartbeat and the current time to observe_pending, which answers
 * whether to go on.
 */
#include "transfer/verification_wait.h"

#include <algorithm>

#include "protocol/relay_records.h"

namespace vqx {
namespace {

constexpr std::uint64_t kObjectsPerBudgetSecond = 32;
constexpr std::uint64_t kBytesPerBudgetSecond = 4'194'304;

// Rounds up without adding to `value` first, which could wrap; 33 by 32 gives 2.
std::uint64_t ceil_div(std::uint64_t value, std::uint64_t divisor) {
  return value / divisor + (value % divisor != 0 ? 1 : 0);
}

}  // namespace

Result<CommitDisposition> commit_status_disposition(std::string_view status) {
  if (status == kCommitVerified) return CommitDisposition::Verified;
  if (status == kCommitPending || status == kCommitCommitted) return CommitDisposition::Pending;
  if (status == kCommitRejected) return CommitDisposition::Rejected;
  return AgentError::protocol(kVerificationStatusInvalid);
}

std::chrono::seconds verification_wait_budget(std::uint64_t object_count, std::uint64_t total_encoded_bytes) {
  const std::uint64_t longest = static_cast<std::uint64_t>(kVerificationLongestBudget.count());
  // Each term alone is at most about 2^59, so the sum cannot wrap.
  const std::uint64_t seconds = static_cast<std::uint64_t>(kVerificationBaseBudget.count()) +
                                ceil_div(object_count, kObjectsPerBudgetSecond) +
                                ceil_div(total_encoded_bytes, kBytesPerBudgetSecond);
  return std::chrono::seconds(static_cast<std::int64_t>(std::min(seconds, longest)));
}

Result<VerificationWaitState::Verdict> VerificationWaitState::observe_pending(std::string_view heartbeat,
                                                                              Clock::Instant now) {
  if (!heartbeat.empty()) {
    const auto instant = parse_rfc3339(heartbeat);
    if (!instant) return AgentError::protocol(kHeartbeatInvalid);
    // Only a strictly newer heartbeat counts as progress; a repeated or older one leaves the stall
    // timer running.
    if (!latest_heartbeat_ || *instant > *latest_heartbeat_) {
      latest_heartbeat_ = *instant;
      // A reporting target gets the longest budget whatever the snapshot's size, still counted
      // from `started_`.
      budget_ = kVerificationLongestBudget;
      // Uses the local clock, so the target's clock being off does not distort the stall limit.
      last_heartbeat_change_ = now;
    }
  }
  if (now - started_ >= budget_) return Verdict::BudgetExceeded;
  // Before the first heartbeat only the budget can end the wait.
  if (latest_heartbeat_ && now - last_heartbeat_change_ >= kHeartbeatStallLimit) return Verdict::Stalled;
  return Verdict::Continue;
}

}  // namespace vqx
