// Waiting for the target's verification of a commit: how a commit status
// reads, the time verification may take (grown to a day once the target shows
// progress through its heartbeat), and the stall rule for a heartbeat that
// stops advancing.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "error/result.h"
#include "os/clock.h"
#include "os/utc_time.h"

namespace vqx {

inline constexpr std::string_view kVerificationStatusInvalid =
    "The VQX target returned an invalid recovery verification status";
inline constexpr std::string_view kHeartbeatInvalid = "The VQX relay returned an invalid verification heartbeat";

inline constexpr std::chrono::seconds kVerificationBaseBudget{300};
inline constexpr std::chrono::seconds kVerificationLongestBudget{86'400};
inline constexpr std::chrono::seconds kHeartbeatStallLimit{300};

enum class CommitDisposition { Verified, Pending, Rejected };

// "verified"; "pending" or "committed"; "rejected"; anything else is an error.
Result<CommitDisposition> commit_status_disposition(std::string_view status);

// 300 s + ceil(objects / 32) s + ceil(bytes / 4 MiB) s, at most a day.
std::chrono::seconds verification_wait_budget(std::uint64_t object_count, std::uint64_t total_encoded_bytes);

class VerificationWaitState {
 public:
  enum class Verdict { Continue, Stalled, BudgetExceeded };

  VerificationWaitState(Clock::Instant started, std::chrono::seconds budget)
      : started_(started), last_heartbeat_change_(started), budget_(budget) {}

  // One pending answer with its heartbeat text (empty: none) seen at `now`.
  Result<Verdict> observe_pending(std::string_view heartbeat, Clock::Instant now);

  std::chrono::seconds budget() const { return budget_; }

 private:
  Clock::Instant started_;
  Clock::Instant last_heartbeat_change_;
  std::chrono::seconds budget_;
  std::optional<UtcTime> latest_heartbeat_;
};

}  // namespace vqx
