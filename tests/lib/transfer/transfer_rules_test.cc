// The rules the transfer engine is built from, each on its own: the retry
// policy, the cancellable sleep, the poll sequence, jitter, the window
// bookkeeping, the commit inventory and the verification wait.
#include <gtest/gtest.h>

#include "crypto/sha256.h"
#include "lib/transfer/transfer_fakes.h"
#include "support/temp_dir.h"
#include "transfer/commit_inventory.h"
#include "transfer/retry_policy.h"
#include "transfer/transfer_waits.h"
#include "transfer/transfer_window.h"
#include "transfer/verification_wait.h"

namespace vqx {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Runs the retry policy over scripted failures; returns the virtual times of the attempts.
struct RetryRun {
  // Holds a plain success value until run_retry assigns what retry returned, so it says nothing
  // about a run before that.
  Result<int> result = 0;
  std::vector<double> attempts;
};

// Each attempt uses up one scripted failure, and an attempt past the end of the script succeeds
// with 7. A test that wants the policy to give up must therefore script at least as many failures
// as the attempts it allows.
RetryRun run_retry(std::uint32_t retry_attempts, std::vector<AgentError> failures) {
  test::FakeClock clock;
  const CancelMarker none;
  RetryRun run;
  std::size_t next = 0;
  run.result = retry(RetryContext{clock, retry_attempts, none}, [&]() -> Result<int> {
    // The time is noted before the outcome is chosen, so failed attempts count too. The operation
    // itself takes no virtual time, which makes the gap between two entries exactly the back-off
    // slept between them.
    run.attempts.push_back(clock.elapsed_seconds());
    if (next < failures.size()) return failures[next++];
    return 7;
  });
  return run;
}

std::vector<AgentError> times(std::size_t n, const AgentError& error) { return std::vector<AgentError>(n, error); }

const AgentError kTimeout = AgentError::network("timeout");

TEST(RetryPolicy, OneAttemptReturnsTheFailureWithoutSleeping) {
  const auto run = run_retry(1, {kTimeout});
  EXPECT_EQ(run.result.error(), kTimeout);
  EXPECT_EQ(run.attempts, std::vector<double>{0.0});
}

TEST(RetryPolicy, ThreeAttemptsSleepOneThenTwoSecondsPlusJitter) {
  // Five failures against three attempts: the script cannot run out, so a policy that tried too
  // often would show up as extra attempts.
  const auto run = run_retry(3, times(5, kTimeout));
  EXPECT_EQ(run.result.error(), kTimeout);
  ASSERT_EQ(run.attempts.size(), 3u);
  const double first = run.attempts[1] - run.attempts[0];
  const double second = run.attempts[2] - run.attempts[1];
  // The bounds are the base delay plus jitter of 0.25 to 1 second: 1 + 0.25 to 1 + 1 for the first
  // gap, 2 + 0.25 to 2 + 1 for the second.
  EXPECT_GE(first, 1.25);
  EXPECT_LE(first, 2.0);
  EXPECT_GE(second, 2.25);
  EXPECT_LE(second, 3.0);
}

TEST(RetryPolicy, AttemptLimitsFollowTheLatestError) {
  struct Case {
    std::string name;
    std::uint32_t retry_attempts;
    std::vector<AgentError> failures;
    std::size_t attempts;
    bool succeeds;
  };
  const AgentError full = AgentError::service_status(507, std::nullopt);
  const AgentError limited = AgentError::service_status(429, std::nullopt);
  // Attempts one to three fail with 429, whose limit of ten lets a fourth run. That one fails with
  // a timeout, whose limit is the caller's three, already passed, so the run stops at four. A
  // fifth attempt would find the script empty and succeed, which the case rules out.
  std::vector<AgentError> throttled_then_timeout = times(3, limited);
  throttled_then_timeout.push_back(kTimeout);
  // For 507 and 429 the limit is the larger of ten and retry_attempts: 3 becomes 10, while 12
  // stays 12. The 403, 404 and 503 cases are built as network errors that carry the status only in
  // their message, and they still have to be told apart. Where one failure is scripted, a wrong
  // second attempt would succeed and break both checks.
  const Case cases[] = {
      {"507 allows ten", 3, times(20, full), 10, false},
      {"429 allows ten", 3, times(20, limited), 10, false},
      {"more than ten when asked", 12, times(20, limited), 12, false},
      {"nine 507s then success", 3, times(9, full), 10, true},
      {"403 is never retried", 10, {AgentError::network("VQX service returned HTTP 403")}, 1, false},
      {"404 is never retried", 10, {AgentError::network("VQX service returned HTTP 404")}, 1, false},
      {"503 is retried", 2, times(5, AgentError::network("VQX service returned HTTP 503")), 2, false},
      {"protocol errors are final", 5, {AgentError::protocol("x")}, 1, false},
      {"an ordinary error after throttling", 3, throttled_then_timeout, 4, false},
  };
  for (const auto& c : cases) {
    const auto run = run_retry(c.retry_attempts, c.failures);
    EXPECT_EQ(run.attempts.size(), c.attempts) << c.name;
    EXPECT_EQ(run.result.has_value(), c.succeeds) << c.name;
  }
}

TEST(RetryPolicy, ALongerRetryAfterHintReplacesTheBackOff) {
  struct Case {
    std::optional<std::uint64_t> hint;
    double at_least;
  };
  // The wait is the larger of the hint and the one-second first back-off, plus jitter. A hint of
  // 30 gives 30.25 to 31 seconds; a hint of 1 and no hint at all give the same 1.25 to 2.
  const Case cases[] = {{30, 30.0}, {1, 1.0}, {std::nullopt, 1.0}, {120, 120.0}};
  for (const auto& c : cases) {
    const auto run = run_retry(3, {AgentError::service_status(429, c.hint)});
    // Success can only come from the second attempt, because the first uses the scripted failure.
    // Past this check attempts[1] exists.
    ASSERT_TRUE(run.result.has_value());
    const double gap = run.attempts[1] - run.attempts[0];
    EXPECT_GE(gap, c.at_least + 0.25) << c.at_least;
    EXPECT_LE(gap, c.at_least + 1.0) << c.at_least;
  }
}

TEST(RetryPolicy, ACancelMarkerEndsTheBackOff) {
  test::TempDir dir;
  const CancelMarker marker = dir / "cancel-backup";
  test::FakeClock clock;
  // The callback receives the total virtual time since the clock began, not the length of one
  // slice. The marker thus appears half a second into a first back-off that lasts at least 1.25
  // seconds.
  clock.on_sleep = [&](auto elapsed) {
    if (elapsed >= milliseconds(500)) test::write_file(*marker, "");
  };
  int calls = 0;
  const auto result = retry(RetryContext{clock, 5, marker}, [&]() -> Result<int> {
    ++calls;
    return kTimeout;
  });
  // The cancellation replaces the timeout that started the back-off, and the operation is not
  // called again. With slices of 100 ms the marker is noticed by 600 ms at the latest.
  EXPECT_EQ(result.error(), AgentError::cancelled());
  EXPECT_EQ(calls, 1);
  EXPECT_LE(clock.elapsed(), milliseconds(600));
}

TEST(CancellableSleep, SleepsInSlicesAndAMarkerAtTheEndStillCancels) {
  test::TempDir dir;
  const CancelMarker marker = dir / "cancel-backup";
  test::FakeClock clock;
  std::vector<std::chrono::nanoseconds> slices;
  clock.on_sleep = [&](auto elapsed) { slices.push_back(elapsed); };
  // The 250 ms are slept as 100, 100 and 50, which the callback sees as running totals of 100, 200
  // and 250.
  ASSERT_TRUE(sleep_cancellable(clock, milliseconds(250), marker).has_value());
  EXPECT_EQ(slices, (std::vector<std::chrono::nanoseconds>{milliseconds(100), milliseconds(200), milliseconds(250)}));

  // The second sleep continues on the same clock, from 250 to 500 ms. The marker appears only with
  // its last slice, so the cancellation is found only if the marker is checked once more after the
  // final slice.
  clock.on_sleep = [&](auto elapsed) {
    if (elapsed >= milliseconds(500)) test::write_file(*marker, "");
  };
  EXPECT_EQ(sleep_cancellable(clock, milliseconds(250), marker).error(), AgentError::cancelled());
}

TEST(CancellableSleep, WithoutAMarkerPathNothingCancels) {
  test::TempDir dir;
  test::write_file(dir / "cancel-backup", "");
  test::FakeClock clock;
  // The marker file exists, but no path is passed, so the whole second is slept.
  EXPECT_TRUE(sleep_cancellable(clock, seconds(1), std::nullopt).has_value());
  EXPECT_EQ(clock.elapsed(), seconds(1));
}

TEST(TransferWaits, PollDelaysGrowToFifteenSeconds) {
  std::vector<long> delays{1};
  // Each delay is computed from the one before it. Doubling 8 would give 16, which the cap turns
  // into 15, and 15 then stays.
  for (int i = 0; i < 6; ++i) delays.push_back(next_poll_delay(seconds(delays.back())).count());
  EXPECT_EQ(delays, (std::vector<long>{1, 2, 4, 8, 15, 15, 15}));
}

TEST(TransferWaits, JitterLiesBetweenAQuarterSecondAndOneSecond) {
  for (int i = 0; i < 200; ++i) {
    const auto jitter = retry_jitter();
    EXPECT_GE(jitter, milliseconds(250));
    EXPECT_LE(jitter, milliseconds(1000));
  }
}

TEST(TransferWaits, ThrottlePausesToTheAverageRateButAtMostThirtySeconds) {
  struct Case {
    std::uint64_t bytes;
    std::uint32_t limit;
    milliseconds already;
    double pause;
  };
  // The limit counts units of 1024 bytes per second: 4096 bytes at limit 1 should take 4 seconds,
  // so 1.5 seconds already spent leave 2.5, and 5 seconds leave nothing. A limit of 0 means no
  // throttling. 1 << 30 bytes would need over a million seconds and are cut to 30.
  const Case cases[] = {
      {4096, 1, milliseconds(0), 4.0},    {4096, 1, milliseconds(1500), 2.5},  {4096, 0, milliseconds(0), 0.0},
      {4096, 1, milliseconds(5000), 0.0}, {1 << 30, 1, milliseconds(0), 30.0},
  };
  for (const auto& c : cases) {
    test::FakeClock clock;
    // The cycle starts before the clock is advanced, so the advance counts as time already spent
    // on the transfer. The second reading comes after it, so only the pause itself is measured.
    const auto cycle_start = clock.monotonic_now();
    clock.advance(c.already);
    const auto before = clock.elapsed();
    ASSERT_TRUE(throttle(clock, c.bytes, cycle_start, c.limit, std::nullopt).has_value());
    EXPECT_NEAR(std::chrono::duration<double>(clock.elapsed() - before).count(), c.pause, 1e-6) << c.bytes;
  }
}

// Ids have 64 characters and differ only in the last, which is a digit as long as n is at most
// ten.
std::vector<ObjectDescriptor> descriptors(std::size_t n) {
  std::vector<ObjectDescriptor> out;
  for (std::size_t i = 0; i < n; ++i)
    out.push_back(ObjectDescriptor{std::string(63, 'a') + char('0' + i), "chunk", 1, ""});
  return out;
}

// The pointers refer to the elements of the caller's vector, which must outlive them and must not
// grow meanwhile. The upload batch test compares these addresses, not contents.
std::vector<const ObjectDescriptor*> pointers(const std::vector<ObjectDescriptor>& ds) {
  std::vector<const ObjectDescriptor*> out;
  for (const auto& d : ds) out.push_back(&d);
  return out;
}

TEST(TransferWindow, AnswersMustPartitionTheBatch) {
  const auto ds = descriptors(3);
  const auto batch = pointers(ds);
  const std::string a = ds[0].content_id, b = ds[1].content_id, c = ds[2].content_id;
  struct Case {
    RelayQueryResponse answer;
    bool partition;
  };
  // Every id of the batch has to appear exactly once across the three lists, and a list may be
  // empty. The refused answers name a in two lists, leave c out, add an id that was not asked for,
  // and repeat a within one list.
  const Case cases[] = {
      {{{a}, {b}, {c}}, true},
      {{{a, b, c}, {}, {}}, true},
      {{{a}, {b}, {c, a}}, false},
      {{{a}, {b}, {}}, false},
      {{{a}, {b}, {c, std::string(64, 'f')}}, false},
      {{{a, a}, {b}, {}}, false},
  };
  for (const auto& x : cases) {
    WindowQueryStatus status;
    EXPECT_EQ(add_query_answer(status, batch, x.answer).has_value(), x.partition);
    if (!x.partition) {
      // A refused answer must leave the status untouched, with no ids from the lists read before
      // the fault was found.
      EXPECT_TRUE(status.received.empty() && status.queued.empty() && status.missing.empty());
    }
  }
}

TEST(TransferWindow, ReceivedIdsLeavePendingAndUnsentOnesCountAsReused) {
  IdSet pending = {"a", "b", "c"};
  const IdSet received = {"a", "b", "z"};
  const IdSet uploaded = {"a"};
  IdSet reused;
  // Both a and b leave pending, hence 2, while z was not pending and is ignored. Only b counts as
  // reused, since a was uploaded in this run.
  EXPECT_EQ(record_received_ids(pending, received, uploaded, reused), 2u);
  EXPECT_EQ(pending, IdSet{"c"});
  EXPECT_EQ(reused, IdSet{"b"});
  // The same answer a second time finds nothing left to remove, so progress is not counted twice.
  EXPECT_EQ(record_received_ids(pending, received, uploaded, reused), 0u);
}

TEST(TransferWindow, NeverSentObjectsGoFirstAndResendsOnlyWhenNoneRemain) {
  const auto ds = descriptors(4);
  const auto listed = pointers(ds);
  // Object 0 is missing although it was sent, object 1 is not missing, and 2 and 3 were never
  // sent. The first batch is therefore 2 and 3, in listed order, and object 0 waits until it is
  // the only one left.
  const IdSet missing = {ds[0].content_id, ds[2].content_id, ds[3].content_id};
  const IdSet uploaded = {ds[0].content_id};
  const auto first = next_upload_batch(listed, missing, uploaded);
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0], &ds[2]);
  EXPECT_EQ(first[1], &ds[3]);
  const auto resend = next_upload_batch(listed, {ds[0].content_id}, uploaded);
  ASSERT_EQ(resend.size(), 1u);
  EXPECT_EQ(resend[0], &ds[0]);
  EXPECT_TRUE(next_upload_batch(listed, {}, uploaded).empty());
}

TEST(CommitInventory, InventoryIdsAreFreshAndWellFormed) {
  const auto a = new_inventory_id();
  const auto b = new_inventory_id();
  ASSERT_TRUE(a.has_value() && b.has_value());
  EXPECT_TRUE(is_inventory_id(*a));
  // Hex digits in an id are lower case; this is checked separately from is_inventory_id.
  EXPECT_EQ(a->find_first_of("ABCDEF"), std::string::npos);
  EXPECT_NE(*a, *b);
}

TEST(CommitInventory, IdListDigestCoversEachIdAndItsLineFeed) {
  const std::vector<std::string> ids = {"ab", "cd"};
  // The line feed follows the last id as well, so it ends each id and does not merely separate
  // them. An empty list hashes zero bytes.
  EXPECT_EQ(object_ids_sha256(ids), sha256_hex(std::string_view("ab\ncd\n")));
  EXPECT_EQ(object_ids_sha256({}), sha256_hex(std::string_view("")));
}

TEST(VerificationWait, BudgetGrowsWithObjectsAndBytesUpToADay) {
  // The budget is 300 seconds plus one for each started group of 32 objects and one for each
  // started 4,194,304 bytes. Here 100 objects give 4 and 10,000,000 bytes give 3, so 307. One
  // object and one byte past a full group add a second each, as 302 and 304 show.
  EXPECT_EQ(verification_wait_budget(100, 10'000'000), seconds(307));
  EXPECT_EQ(verification_wait_budget(0, 0), seconds(300));
  EXPECT_EQ(verification_wait_budget(32, 4'194'304), seconds(302));
  EXPECT_EQ(verification_wait_budget(33, 4'194'305), seconds(304));
  // The largest byte count must reach the cap of a day; rounding up by adding to it first would
  // wrap round to a small number.
  EXPECT_EQ(verification_wait_budget(1'000'000, ~0ULL), seconds(86'400));
}

TEST(VerificationWait, StatusesReadAsVerifiedPendingOrRejected) {
  EXPECT_EQ(commit_status_disposition("verified").value(), CommitDisposition::Verified);
  EXPECT_EQ(commit_status_disposition("pending").value(), CommitDisposition::Pending);
  // A commit that is recorded but not yet verified still has to be waited for. Statuses are
  // matched with their exact case, so "Verified" is a protocol error.
  EXPECT_EQ(commit_status_disposition("committed").value(), CommitDisposition::Pending);
  EXPECT_EQ(commit_status_disposition("rejected").value(), CommitDisposition::Rejected);
  EXPECT_EQ(commit_status_disposition("Verified").error(), AgentError::protocol(kVerificationStatusInvalid));
}

TEST(VerificationWait, HeartbeatsExtendTheBudgetAndStallWhenTheyStopAdvancing) {
  using Verdict = VerificationWaitState::Verdict;
  const auto t0 = std::chrono::steady_clock::time_point{};
  VerificationWaitState wait(t0, seconds(307));
  EXPECT_EQ(wait.observe_pending("", t0 + seconds(306)).value(), Verdict::Continue);
  EXPECT_EQ(wait.observe_pending("2027-01-15T08:00:00Z", t0 + seconds(306)).value(), Verdict::Continue);
  // The first heartbeat replaces the computed 307 seconds with the full day; from then on the wait
  // is limited by how recently a heartbeat advanced.
  EXPECT_EQ(wait.budget(), seconds(86'400));
  // The same heartbeat again is no advance; an earlier one neither.
  EXPECT_EQ(wait.observe_pending("2027-01-15T08:00:00Z", t0 + seconds(605)).value(), Verdict::Continue);
  // The last advance was at 306, so 605 is 299 seconds later and passes, while 606 reaches the 300
  // at which the wait counts as stalled.
  EXPECT_EQ(wait.observe_pending("2027-01-15T07:00:00Z", t0 + seconds(606)).value(), Verdict::Stalled);
  // A stall is not final: a later heartbeat restarts the 300 seconds at 607, so 906 still passes
  // and 907 stalls again.
  EXPECT_EQ(wait.observe_pending("2027-01-15T08:00:01Z", t0 + seconds(607)).value(), Verdict::Continue);
  EXPECT_EQ(wait.observe_pending("", t0 + seconds(906)).value(), Verdict::Continue);
  EXPECT_EQ(wait.observe_pending("", t0 + seconds(907)).value(), Verdict::Stalled);
  EXPECT_EQ(wait.observe_pending("tomorrow", t0 + seconds(907)).error(), AgentError::protocol(kHeartbeatInvalid));

  VerificationWaitState lively(t0, seconds(300));
  // Heartbeats come every 240 seconds, inside the 300 allowed, up to minute 1437, which is second
  // 86,220.
  for (int minute = 1; minute < 24 * 60; minute += 4) {
    const auto heartbeat = format_rfc3339(UtcTime{1'800'000'000 + minute * 60, 0});
    ASSERT_EQ(lively.observe_pending(heartbeat, t0 + std::chrono::minutes(minute)).value(), Verdict::Continue);
  }
  // The heartbeat has advanced and the last one is only 180 seconds old, so it is the day's budget
  // that ends the wait here, not a stall.
  EXPECT_EQ(lively.observe_pending(format_rfc3339(UtcTime{1'900'000'000, 0}), t0 + seconds(86'400)).value(),
            Verdict::BudgetExceeded);
}

}  // namespace
}  // namespace vqx
