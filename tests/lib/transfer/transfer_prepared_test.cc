// The transfer engine against an in-memory relay on virtual time: windows and
// receipts, the transfer policy, retries, commits, the verification wait and
// cancellation.
#include "transfer/transfer_prepared.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "lib/transfer/transfer_fakes.h"
#include "protocol/verification_receipt.h"
#include "support/temp_dir.h"
#include "transfer/commit_inventory.h"
#include "transfer/relay_client.h"
#include "transfer/transfer_window.h"
#include "transfer/upload_object.h"
#include "transfer/verification_wait.h"

namespace vqx {
namespace {

using std::chrono::seconds;

// Runs transfer_prepared, and once transfer_segment, against an in-memory relay on virtual time. A
// test sets relay switches and the members below, prepares a snapshot and starts a transfer; it
// then checks the outcome, the relay's call log and the progress events. Since sleeping just
// advances clock_, request times can be compared exactly. The clock, the events and the policy
// carry over between transfers within one test, so tests that loop over cases measure from a start
// time and set again what an earlier case changed.
class TransferTest : public ::testing::Test {
 protected:
  // The relay is made in the body, after the default member initialisers have run, because
  // reset_relay uses clock_ and agent_ and assigns target_.
  TransferTest() { reset_relay(); }

  // A fresh relay (and target key) for the next transfer.
  void reset_relay(bool paged = true) {
    // emplace destroys the former relay with its switches, its call log and the ids it held, so
    // switches must be set after a reset. The target is rebuilt along with it because it has to
    // match the new relay's signing key.
    relay_.emplace(clock_, agent_, "dev_target_0123456789abcdefgh");
    target_ = test::test_target(*relay_, paged);
  }
  test::FakeRelay& relay() { return *relay_; }

  // Replaces the fixture's snapshot, so references and string views into the former
  // snapshot().objects must not be used afterwards. The objects hold random bytes, so a second
  // call gives a different set of ids, not the same snapshot again.
  void prepare(std::size_t count, std::size_t size = 64) { fixture_ = test::make_snapshot(dir_ / "snap", count, size); }
  const PreparedSnapshot& snapshot() const { return fixture_.snapshot; }

  // Builds the request from the members as they are at the moment of the call, so a test changes
  // policy_, target_, marker_ or the snapshot first and then calls this. Progress events are
  // appended to events_, which is not cleared between transfers.
  Result<TransferOutcome> transfer() {
    TransferRequest request{
        agent_, target_, fixture_.directory, fixture_.snapshot, policy_, marker_, [this](const TransferProgress& p) {
          events_.push_back(p);
          // The third event is recorded before the error is returned, so a transfer that stops at
          // once leaves exactly three events. The count runs over the life of the fixture, so a
          // second transfer in the same test would not meet this condition again.
          if (sink_error_ && events_.size() == 3) return Result<void>(*sink_error_);
          return ok();
        }};
    // These two are set by name after the request is built. uploaded_earlier is a borrowed
    // pointer, null by default, and what it points to must live until the transfer returns.
    request.upload_everything = upload_everything_;
    request.uploaded_earlier = uploaded_earlier_;
    return transfer_prepared(*relay_, clock_, request);
  }

  AgentError transfer_error() {
    auto result = transfer();
    EXPECT_TRUE(result.has_error());
    return result.has_error() ? result.error() : AgentError::message("transfer succeeded");
  }

  // Creates the cancel marker once the virtual time reaches `at`.
  void cancel_at(seconds at) {
    // The hook runs after a sleep, so a transfer that does not sleep does not see the marker
    // appear. The time it gets is counted from the making of the clock, not from the start of the
    // transfer. The hook stays installed until on_sleep is replaced or cleared.
    clock_.on_sleep = [this, at](std::chrono::nanoseconds elapsed) {
      if (elapsed >= at && !std::filesystem::exists(*marker_)) test::write_file(*marker_, "");
    };
  }

  // Lists the phases in order with runs of the same phase folded into one: querying, querying,
  // uploading gives two entries. A phase that returns after another one is listed again.
  std::vector<std::string_view> phases() const {
    std::vector<std::string_view> out;
    for (const auto& e : events_) {
      if (out.empty() || out.back() != e.phase) out.push_back(e.phase);
    }
    return out;
  }

  // Declared before marker_, whose initialiser builds its path from this directory.
  test::TempDir dir_;
  // Not reset by reset_relay, so elapsed time goes on growing over all transfers of a test.
  test::FakeClock clock_;
  AgentConfig agent_ = test::test_agent();
  // Optional so that it can be replaced in place. The relay keeps a reference to clock_, which is
  // declared earlier and therefore outlives it.
  std::optional<test::FakeRelay> relay_;
  TargetPeer target_;
  test::SnapshotFixture fixture_;
  TransferPolicy policy_ = test::default_policy();
  // The path is set from the start but no file is created there; a transfer is cancelled by the
  // file coming into being. Resetting the optional takes the means of cancelling away.
  CancelMarker marker_ = dir_ / "cancel-backup";
  std::vector<TransferProgress> events_;
  std::optional<AgentError> sink_error_;
  bool upload_everything_ = false;
  const UploadedIds* uploaded_earlier_ = nullptr;
};

TEST_F(TransferTest, UploadsWhatIsMissingCommitsTheRootLastAndVerifies) {
  prepare(5);
  const auto outcome = transfer();
  ASSERT_TRUE(outcome.has_value()) << outcome.error().display();
  EXPECT_EQ(outcome->commit_id, "commit-1");
  EXPECT_EQ(outcome->status, "verified");
  EXPECT_EQ(outcome->captured_at, snapshot().prepared_at);
  EXPECT_EQ(outcome->objects_uploaded, 5u);
  EXPECT_EQ(outcome->objects_reused, 0u);
  EXPECT_EQ(outcome->receipt.commit_id, "commit-1");
  EXPECT_EQ(outcome->receipt.files_checked, 3u);

  ASSERT_EQ(relay().committed_ids.size(), 5u);
  EXPECT_EQ(relay().committed_ids.back(), snapshot().manifest_id);
  // The root is left out of the sorted range: it must come last wherever its id would sort, while
  // the other four ids are in ascending order.
  EXPECT_TRUE(std::is_sorted(relay().committed_ids.begin(), relay().committed_ids.end() - 1));
  EXPECT_EQ(phases(), (std::vector<std::string_view>{"querying", "uploading", "waiting-for-receipts", "committing",
                                                     "verifying"}));
  EXPECT_EQ(events_.back().bytes_uploaded, 5u * 64);
  // The first status request follows the commit at once.
  const auto& calls = relay().calls;
  EXPECT_EQ(calls[calls.size() - 1].operation, "status");
  EXPECT_EQ(calls[calls.size() - 1].at_seconds, calls[calls.size() - 2].at_seconds);
}

TEST_F(TransferTest, ObjectsTheTargetAlreadyHoldsAreReusedNotUploaded) {
  prepare(4);
  for (const auto& d : snapshot().objects) relay().received.insert(d.content_id);
  const auto outcome = transfer();
  ASSERT_TRUE(outcome.has_value()) << outcome.error().display();
  EXPECT_EQ(outcome->objects_uploaded, 0u);
  EXPECT_EQ(outcome->objects_reused, 4u);
  EXPECT_EQ(relay().count("upload"), 0u);
  // With nothing to send there is no uploading phase: the second event already waits for receipts
  // and counts all 4 objects as reused.
  EXPECT_EQ(events_.at(1).phase, "waiting-for-receipts");
  EXPECT_EQ(events_.at(1).objects_reused, 4u);
  EXPECT_EQ(events_.at(1).total_objects, 4u);
}

// After a rejected recovery point "received" is not trusted: a damaged object
// the target still reports would otherwise be reused for ever.
TEST_F(TransferTest, UploadingEverythingSendsObjectsTheTargetReportsReceived) {
  prepare(4);
  for (const auto& d : snapshot().objects) relay().received.insert(d.content_id);
  upload_everything_ = true;
  const auto outcome = transfer();
  ASSERT_TRUE(outcome.has_value()) << outcome.error().display();
  EXPECT_EQ(outcome->objects_uploaded, 4u);
  EXPECT_EQ(outcome->objects_reused, 0u);
  EXPECT_EQ(relay().count("upload"), 4u);
  EXPECT_EQ(relay().committed_ids.size(), 4u);
}

// Objects the backup sent before its transfer (segments of its preparation)
// are its uploads when the target reports them received, not reuse; and when
// everything must go up again they are not sent a second time.
TEST_F(TransferTest, ObjectsUploadedEarlierCountAsUploadsAndAreNotSentAgain) {
  for (const bool everything : {false, true}) {
    reset_relay();
    std::filesystem::remove_all(dir_ / "snap");
    prepare(10);
    UploadedIds earlier;
    std::vector<std::string_view> sent;
    for (const auto& d : snapshot().objects) {
      // The root is kept out of both sets, as a new backup brings a new root. Of the 9 other
      // objects, the relay holds all and the first 5 are noted as sent earlier, which leaves 4
      // that are held but were not sent by this backup.
      if (d.content_id != snapshot().manifest_id && sent.size() < 5) sent.push_back(d.content_id);
      if (d.content_id != snapshot().manifest_id) relay().received.insert(d.content_id);
    }
    earlier.add(sent);
    // The transfer reads the set through this pointer, so the set must stay alive until transfer()
    // has returned; the next round points to its own set before it transfers.
    uploaded_earlier_ = &earlier;
    upload_everything_ = everything;
    const auto outcome = transfer();
    ASSERT_TRUE(outcome.has_value()) << outcome.error().display();
    // Without distrust: the root goes up and four objects are reused; with it, all but the five.
    EXPECT_EQ(outcome->objects_uploaded, everything ? 10u : 6u) << everything;
    EXPECT_EQ(outcome->objects_reused, everything ? 0u : 4u) << everything;
    // The outcome counts the 5 earlier objects as uploads, but the relay sees no request for them.
    // Without distrust 6 - 5 = 1 request is left, for the root; with it 10 - 5 = 5, for the root
    // and the 4 others.
    EXPECT_EQ(relay().count("upload"), everything ? 5u : 1u) << everything;
    for (std::string_view id : sent) {
      EXPECT_EQ(std::count(relay().uploads.begin(), relay().uploads.end(), id), 0) << id;
    }
  }
}

TEST(UploadedIds, KeepsDistinctIdsOfEitherCaseAndIgnoresOtherTexts) {
  const std::string a(64, 'a');
  const std::string b(64, '0');
  const std::string upper_a(64, 'A');
  UploadedIds ids;
  // Two valid ids and two texts to be ignored: one is no id at all, the other is 63 characters
  // long, one short of an id.
  const std::vector<std::string_view> first = {b, a, "not an id", std::string_view(a).substr(1)};
  ids.add(first);
  // Neither text adds an entry: the first is an id already held, written in capitals, and the
  // second is a plain repeat. The size therefore stays at 2 across both calls.
  const std::vector<std::string_view> second = {upper_a, b};
  ids.add(second);
  EXPECT_EQ(ids.size(), 2u);
  EXPECT_TRUE(ids.contains(a));
  EXPECT_TRUE(ids.contains(upper_a));
  EXPECT_TRUE(ids.contains(b));
  EXPECT_FALSE(ids.contains(std::string(64, 'f')));
  EXPECT_FALSE(ids.contains("not an id"));
}

TEST_F(TransferTest, AResumedTransferCountsWhatTheFirstOneUploadedAsReused) {
  prepare(6);
  cancel_at(seconds(1));
  relay().default_queued_cycles = 1;  // receipts arrive one cycle after each upload
  EXPECT_EQ(transfer_error(), AgentError::cancelled());
  const std::size_t first_run = relay().uploads.size();
  // All six uploads go out in the first cycle at 0 s, before the first wait, so the marker that
  // appears at 1 s cuts off the receipts and not the uploads.
  ASSERT_EQ(first_run, 6u);

  std::filesystem::remove(*marker_);
  // The hook would put the marker back at the next sleep, since the clock is already past 1 s, and
  // the second transfer does sleep while it waits for the queued receipts.
  clock_.on_sleep = nullptr;
  const auto outcome = transfer();
  ASSERT_TRUE(outcome.has_value()) << outcome.error().display();
  // Nothing was sent by this run, so all six count as reused, although the first run uploaded
  // them. The relay's total of uploads stays at six.
  EXPECT_EQ(outcome->objects_uploaded, 0u);
  EXPECT_EQ(outcome->objects_reused, 6u);
  EXPECT_EQ(relay().uploads.size(), first_run);
}

TEST_F(TransferTest, PolicyAndTargetRefusalsComeBeforeAnyRequest) {
  prepare(2);
  struct Case {
    std::string name;
    std::function<void(TransferPolicy&, TargetPeer&, PreparedSnapshot&)> change;
    AgentError error;
  };
  // Each case breaks one condition in the policy, the target or the snapshot. The segmented case
  // must change two of them, as the refusal depends on the snapshot needing what the target does
  // not support.
  const Case cases[] = {
      {"paused", [](auto& p, auto&, auto&) { p.paused = true; }, AgentError::invalid_input(kTransfersPaused)},
      {"metered", [](auto& p, auto&, auto&) { p.current_network_metered = true; },
       AgentError::invalid_input(kWaitingForUnmetered)},
      {"segmented without support",
       [](auto&, auto& t, auto& s) {
         s.segmented_manifest = true;
         t.supports_segmented_manifest = false;
       },
       AgentError::invalid_input(kNeedsSegmentedTarget)},
      {"invalid policy", [](auto& p, auto&, auto&) { p.retry_attempts = 0; },
       AgentError::invalid_input("VQX transfer policy is invalid")},
      {"invalid inventory", [](auto&, auto&, auto& s) { s.manifest_id = std::string(64, 'f'); },
       AgentError::invalid_input(kInventoryInvalid)},
  };
  for (const auto& c : cases) {
    // The changes are made in place, so policy, target and snapshot are all renewed before each
    // case. The relay is deliberately kept, so that the empty call log after the loop covers all
    // five refusals.
    policy_ = test::default_policy();
    target_ = test::test_target(relay());
    prepare(2);
    c.change(policy_, target_, fixture_.snapshot);
    EXPECT_EQ(transfer_error(), c.error) << c.name;
  }
  EXPECT_TRUE(relay().calls.empty());

  // A metered network is fine when the policy allows it.
  policy_ = test::default_policy();
  policy_.current_network_metered = true;
  policy_.allow_metered_network = true;
  target_ = test::test_target(relay());
  prepare(2);
  EXPECT_TRUE(transfer().has_value());
}

TEST_F(TransferTest, QueryAnswersThatDoNotPartitionTheBatchFailTheTransfer) {
  struct Case {
    std::string name;
    std::function<void(RelayQueryResponse&)> alter;
  };
  // A good answer puts each id of the batch into exactly one of received, queued and missing. The
  // relay holds none of the three new objects, so its unaltered answer lists all of them as
  // missing, and front() and pop_back() have an id to work on.
  const Case cases[] = {
      {"received and missing", [](auto& a) { a.received.push_back(a.missing.front()); }},
      {"an id not asked for", [](auto& a) { a.queued.push_back(std::string(64, 'e')); }},
      {"an id left out", [](auto& a) { a.missing.pop_back(); }},
      {"an id twice", [](auto& a) { a.missing.push_back(a.missing.front()); }},
  };
  for (const auto& c : cases) {
    prepare(3);
    relay().alter_answer = c.alter;
    EXPECT_EQ(transfer_error(), AgentError::protocol(kQueryNotPartition)) << c.name;
  }
  EXPECT_EQ(relay().count("upload"), 0u);
}

TEST_F(TransferTest, QueriesGoOutInBatchesOf128AndWindowsOf256) {
  // More than one window and more than one batch: 256 ids in two batches of 128, then 44 in a
  // batch of their own. A window needs two cycles here, one that finds its objects missing and
  // uploads them and one that sees them received.
  prepare(300);
  ASSERT_TRUE(transfer().has_value());
  // Window 1 (256 ids): two batches per cycle, two cycles; window 2 (44 ids): one batch, two cycles.
  EXPECT_EQ(relay().count("query"), 6u);
  EXPECT_EQ(relay().count("upload"), 300u);
}

// Each window keeps only its own ids; the counts still add up over all of them.
TEST_F(TransferTest, UploadedAndReusedCountsAddUpAcrossWindows) {
  prepare(600);
  std::size_t held = 0;
  // Every third object is held, 200 of the 600. As 256 is not a multiple of 3, the windows hold
  // different numbers of them: 86, 85 and 29. Each window thus mixes uploads with reuse.
  for (std::size_t i = 0; i < snapshot().objects.size(); i += 3) {
    relay().received.insert(snapshot().objects[i].content_id);
    ++held;
  }
  const auto outcome = transfer();
  ASSERT_TRUE(outcome.has_value()) << outcome.error().display();
  EXPECT_EQ(outcome->objects_reused, held);
  EXPECT_EQ(outcome->objects_uploaded, 600u - held);
  EXPECT_EQ(relay().count("upload"), 600u - held);
  // Counts that started again with a window, or moved an object from one count to the other, would
  // show up here as a step down.
  for (std::size_t i = 1; i < events_.size(); ++i) {
    EXPECT_GE(events_[i].objects_uploaded, events_[i - 1].objects_uploaded) << i;
    EXPECT_GE(events_[i].objects_reused, events_[i - 1].objects_reused) << i;
  }
  EXPECT_EQ(events_.back().objects_uploaded + events_.back().objects_reused, 600u);
}

// The relay's requests in runs of one operation at one time: {operation, time, how many}.
struct CallRun {
  std::string operation;
  double at_seconds;
  std::size_t count;
  // Compares the times exactly. This works because the expected moments are sums of whole virtual
  // seconds, which a double holds without rounding.
  friend bool operator==(const CallRun&, const CallRun&) = default;
  // Lets a failed comparison print runs in readable form, for example upload@2x256.
  friend std::ostream& operator<<(std::ostream& out, const CallRun& r) {
    return out << r.operation << "@" << r.at_seconds << "x" << r.count;
  }
};

// Merges neighbouring calls only, and only at the same time. Two queries at 0 s, an upload at 0 s
// and another query at 0 s make three runs, so the order between operations is kept even when the
// clock stands still.
std::vector<CallRun> call_runs(const std::vector<test::RelayCall>& calls) {
  std::vector<CallRun> runs;
  for (const auto& c : calls) {
    if (!runs.empty() && runs.back().operation == c.operation && runs.back().at_seconds == c.at_seconds) {
      ++runs.back().count;
    } else {
      runs.push_back({c.operation, c.at_seconds, 1});
    }
  }
  return runs;
}

// Each window is confirmed whole before the next one is asked about: asked,
// sent, a poll delay later reported queued, another later received.
TEST_F(TransferTest, WindowsRunOneAfterAnotherInInventoryOrder) {
  prepare(600);  // windows of 256, 256 and 88
  relay().default_queued_cycles = 1;  // each receipt arrives one cycle after its upload
  const auto outcome = transfer();
  ASSERT_TRUE(outcome.has_value()) << outcome.error().display();
  EXPECT_EQ(outcome->objects_uploaded, 600u);
  // There is no wait between windows: the answer at 2 s that confirms window 1 is followed at once
  // by the two batches asking about window 2, so they fold into one run of 2 + 2. The last window
  // is confirmed at 6 s, and the commit and first status request follow in the same instant.
  const std::vector<CallRun> expected = {
      {"query", 0, 2}, {"upload", 0, 256}, {"query", 1, 2}, {"query", 2, 2 + 2},  // window 1, then window 2 asked
      {"upload", 2, 256}, {"query", 3, 2}, {"query", 4, 2 + 1},                   // window 2, then window 3 asked
      {"upload", 4, 88}, {"query", 5, 1}, {"query", 6, 1}, {"commit", 6, 1}, {"status", 6, 1}};
  EXPECT_EQ(call_runs(relay().calls), expected);
  std::vector<std::string> inventory_order;
  for (const auto& d : snapshot().objects) inventory_order.push_back(d.content_id);
  EXPECT_EQ(relay().uploads, inventory_order);
}

// An unchanged backup: the target holds everything but the new root. The
// windows the target holds whole are done on their first answer; the root's
// window waits one poll delay for its receipt, wherever the root lies.
TEST_F(TransferTest, AnUnchangedBackupWaitsOnePollDelayForItsNewRoot) {
  prepare(600);  // windows of 256, 256 and 88
  for (const auto& d : snapshot().objects) {
    if (d.content_id != snapshot().manifest_id) relay().received.insert(d.content_id);
  }
  const auto outcome = transfer();
  ASSERT_TRUE(outcome.has_value()) << outcome.error().display();
  EXPECT_EQ(outcome->objects_uploaded, 1u);
  EXPECT_EQ(outcome->objects_reused, 599u);
  EXPECT_EQ(relay().uploads, std::vector<std::string>{snapshot().manifest_id});
  EXPECT_DOUBLE_EQ(clock_.elapsed_seconds(), 1.0);

  // find_object returns a pointer into the objects, so the difference is the root's index;
  // dividing by 256 gives its window. The test works this out instead of assuming a place for the
  // root.
  const std::size_t root_window =
      static_cast<std::size_t>(snapshot().find_object(snapshot().manifest_id) - snapshot().objects.data()) / 256;
  const std::size_t batches[] = {2, 2, 1};
  std::size_t before = 0;
  std::size_t after = 0;
  // Splits the batches into those asked up to and including the root's window and those after it.
  // With the root in window 1, counting from 0, before is 2 + 2 = 4 and after is 1; with the root
  // in the last window they are 5 and 0.
  for (std::size_t w = 0; w < 3; ++w) (w <= root_window ? before : after) += batches[w];
  // At 1 s the root's window takes one query even if it first took two, because only the root is
  // still open. The later windows are then asked in the same instant.
  const std::vector<CallRun> expected = {
      {"query", 0, before}, {"upload", 0, 1}, {"query", 1, 1 + after}, {"commit", 1, 1}, {"status", 1, 1}};
  EXPECT_EQ(call_runs(relay().calls), expected);
  for (std::size_t i = 1; i < events_.size(); ++i) {
    EXPECT_GE(events_[i].objects_reused, events_[i - 1].objects_reused) << i;
  }
}

// A failed upload is retried under the policy before the next object goes
// out, after the back-off or the relay's longer Retry-After hint (plus jitter).
TEST_F(TransferTest, AFailedUploadIsRetriedBeforeTheNextObjectIsSent) {
  struct Case {
    std::string name;
    AgentError failure;
    double earliest;
    double latest;
  };
  // The bounds are the delay before the retry. With the hint of 5 s they are 5 s plus 0.25 to 1 s
  // of jitter; without a hint the spread is the same, 4 s earlier.
  const Case cases[] = {
      {"unavailable", AgentError::service_status(503, std::nullopt), 1.25, 2.0},
      {"throttled with a hint", AgentError::service_status(429, 5), 5.25, 6.0},
  };
  for (const auto& c : cases) {
    reset_relay();
    std::filesystem::remove_all(dir_ / "snap");
    prepare(4);
    // One scripted error, so just the first upload attempt fails. The call log includes that
    // attempt and has 5 entries for 4 objects, while the list of stored uploads has 4.
    relay().failures["upload"] = {c.failure};
    const auto start = clock_.elapsed_seconds();
    const auto outcome = transfer();
    ASSERT_TRUE(outcome.has_value()) << c.name << ": " << outcome.error().display();
    std::vector<test::RelayCall> uploads;
    for (const auto& call : relay().calls) {
      if (call.operation == "upload") uploads.push_back(call);
    }
    ASSERT_EQ(uploads.size(), 5u) << c.name;
    // The second attempt carries the same content id as the first, so the retry came before any
    // other object. The loop below checks that the rest then go out without further delay.
    EXPECT_EQ(uploads[1].detail, uploads[0].detail) << c.name;
    EXPECT_GE(uploads[1].at_seconds - start, c.earliest) << c.name;
    EXPECT_LE(uploads[1].at_seconds - start, c.latest) << c.name;
    for (std::size_t i = 2; i < uploads.size(); ++i) EXPECT_EQ(uploads[i].at_seconds, uploads[1].at_seconds);
    EXPECT_EQ(relay().uploads.size(), 4u) << c.name;
    EXPECT_EQ(outcome->objects_uploaded, 4u) << c.name;
  }
}

TEST_F(TransferTest, AnObjectTheRelayLostIsSentAgainOnlyWhenNothingNewIsMissing) {
  prepare(3);
  const std::string lost = snapshot().objects[0].content_id;
  relay().lose_once = {lost};
  const auto outcome = transfer();
  ASSERT_TRUE(outcome.has_value()) << outcome.error().display();
  ASSERT_EQ(relay().uploads.size(), 4u);
  EXPECT_EQ(relay().uploads[0], lost);
  EXPECT_EQ(relay().uploads[3], lost);  // after the two never-sent objects
  // Objects are counted once however often they are sent, bytes each time: 3 objects uploaded, but
  // 4 sends of 64 bytes make 256.
  EXPECT_EQ(outcome->objects_uploaded, 3u);
  EXPECT_EQ(events_.back().bytes_uploaded, 4u * 64);
}

TEST_F(TransferTest, ReceiptsStillQueuedAreWaitedForWithGrowingDelays) {
  prepare(1);
  relay().default_queued_cycles = 5;
  const auto outcome = transfer();
  ASSERT_TRUE(outcome.has_value()) << outcome.error().display();
  std::vector<double> query_times;
  for (const auto& c : relay().calls) {
    if (c.operation == "query") query_times.push_back(c.at_seconds);
  }
  // Upload in the first cycle (progress: 1 s), then 1, 2, 4, 8 s without progress.
  ASSERT_EQ(query_times.size(), 7u);
  // The queries fall at 0, 1, 2, 4, 8, 16 and 31 s. The first finds the object missing, the next
  // five find it queued and the seventh finds it received. The last gap is 15 and not 16 because
  // the delay is capped there.
  const std::vector<double> gaps = {1, 1, 2, 4, 8, 15};
  for (std::size_t i = 0; i < gaps.size(); ++i) EXPECT_DOUBLE_EQ(query_times[i + 1] - query_times[i], gaps[i]) << i;
}

TEST_F(TransferTest, FiveMinutesWithoutReceiptProgressFailTheTransfer) {
  prepare(2);
  relay().default_queued_cycles = 1'000'000;
  EXPECT_EQ(transfer_error(), AgentError::protocol(kNoReceiptProgress));
  EXPECT_GE(clock_.elapsed_seconds(), 300.0);
  // The lack of progress is noticed at a poll, and polls are at most 15 s apart, so the failure
  // can come somewhat after 300 s but stays below 320.
  EXPECT_LT(clock_.elapsed_seconds(), 320.0);
}

TEST_F(TransferTest, ASpoolObjectChangedSincePreparationIsNotSent) {
  struct Case {
    std::string name;
    std::function<void(const std::filesystem::path&)> change;
    AgentError error;
  };
  const Case cases[] = {
      {"longer", [](const auto& p) { std::ofstream(p, std::ios::app) << "x"; },
       AgentError::protocol(kObjectSizeChanged)},
      {"altered",
       [](const auto& p) {
         // Opening for reading and writing does not truncate the file, so its length stays at 64
         // bytes and the change can be told only from the content.
         std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
         f.seekp(10);
         f.put('!');
       },
       AgentError::protocol(kObjectIntegrityChanged)},
      {"a link",
       [](const auto& p) {
         // The link leads to the very bytes that were prepared, so neither length nor content
         // would differ if it were followed. The object is refused for being a link, with the same
         // error as a changed size.
         std::filesystem::rename(p, p.string() + ".real");
         std::filesystem::create_symlink(p.string() + ".real", p);
       },
       AgentError::protocol(kObjectSizeChanged)},
      {"gone", [](const auto& p) { std::filesystem::remove(p); }, AgentError::io(ENOENT, {})},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(dir_ / "snap");
    prepare(2);
    const auto& first = snapshot().objects[0];
    c.change(fixture_.directory / "objects" / first.content_id);
    EXPECT_EQ(transfer_error(), c.error) << c.name;
    EXPECT_EQ(std::count(relay().uploads.begin(), relay().uploads.end(), first.content_id), 0) << c.name;
  }
}

TEST_F(TransferTest, ALargeSnapshotIsCommittedInOneRequestOrAsPagesByItsSize) {
  struct Case {
    std::size_t objects;
    bool paged_support;
    std::size_t single_ids;  // 0: not a single commit
    std::vector<std::size_t> pages;
    std::optional<std::string> error;
  };
  // One request or page takes up to 4096 ids. A single commit includes the root, so 4096 objects
  // just fit. Pages leave it out: 4097 objects give one full page, and 8194 give 8193 ids in pages
  // of 4096, 4096 and 1.
  const Case cases[] = {
      {4096, true, 4096, {}, std::nullopt},
      {4097, true, 0, {4096}, std::nullopt},
      {8194, true, 0, {4096, 4096, 1}, std::nullopt},
      {4097,
       false,
       0,
       {},
       "This snapshot contains 4097 encrypted objects. Update the VQX target to 0.4.4 or later before sending more "
       "than 4096 objects."},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(dir_ / "snap");
    prepare(c.objects, 1);
    reset_relay(c.paged_support);
    // Must follow the reset, which empties this set. With every object already held nothing is
    // uploaded, and the test is about the form of the commit alone.
    for (const auto& d : snapshot().objects) relay().received.insert(d.content_id);
    const auto outcome = transfer();
    if (c.error) {
      EXPECT_EQ(outcome.error(), AgentError::message(*c.error));
      EXPECT_EQ(relay().count("commit") + relay().count("page") + relay().count("paged"), 0u);
      continue;
    }
    ASSERT_TRUE(outcome.has_value()) << outcome.error().display();
    EXPECT_EQ(relay().committed_ids.size(), c.single_ids) << c.objects;
    ASSERT_EQ(relay().pages.size(), c.pages.size()) << c.objects;
    for (std::size_t i = 0; i < c.pages.size(); ++i) EXPECT_EQ(relay().pages[i].size(), c.pages[i]);
    if (!c.pages.empty()) {
      ASSERT_TRUE(relay().paged.has_value());
      // The root is not part of the count or the pages; the paged commit names it separately as
      // manifest_id.
      EXPECT_EQ(relay().paged->object_count, c.objects - 1);
      EXPECT_EQ(relay().paged->inventory_pages, c.pages.size());
      EXPECT_EQ(relay().paged->manifest_id, snapshot().manifest_id);
      std::vector<std::string> all;
      // Joins the pages in the order they were sent. Ids must ascend across page borders as well
      // as within a page, and the digest covers the whole joined list, not single pages.
      for (const auto& page : relay().pages) all.insert(all.end(), page.begin(), page.end());
      EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));
      EXPECT_EQ(std::count(all.begin(), all.end(), snapshot().manifest_id), 0);
      EXPECT_EQ(relay().paged->object_ids_sha256, object_ids_sha256(all));
    }
  }
}

TEST_F(TransferTest, ACommitNotYetTakenIsAskedAgainTwiceASecondApart) {
  prepare(2);
  relay().not_yet_answers = 2;
  ASSERT_TRUE(transfer().has_value());
  EXPECT_EQ(relay().count("commit"), 3u);

  // The new relay holds nothing, so the same snapshot is uploaded afresh. That brings in the
  // receipt cycle of 1 s which the total below counts.
  reset_relay();
  relay().not_yet_answers = 3;
  const double before = clock_.elapsed_seconds();
  EXPECT_EQ(transfer_error(), AgentError::protocol(kDurableReceiptMissing));
  EXPECT_EQ(relay().count("commit"), 3u);
  // Uploads, one receipt cycle of 1 s, then three refusals each followed by 1 s.
  EXPECT_DOUBLE_EQ(clock_.elapsed_seconds() - before, 4.0);
}

// The fields are filled by position, the status second and the heartbeat last, so a change in the
// order of RelayCommitStatus's fields has to be followed here and in the literals below.
RelayCommitStatus pending(std::string heartbeat = "") {
  return RelayCommitStatus{"", "pending", "", "", "", std::move(heartbeat)};
}

TEST_F(TransferTest, VerificationOutcomesOtherThanASignedReceipt) {
  struct Case {
    std::string name;
    std::deque<RelayCommitStatus> statuses;
    std::function<void(test::FakeRelay&)> change;
    AgentError error;
  };
  // Cases with scripted statuses fail on the status answer itself. Those without go straight to
  // the verified status and fail on its receipt: one on the signing key, the last three on the
  // content, which must match this commit, report no errors and be recent.
  const Case cases[] = {
      {"rejected",
       {RelayCommitStatus{"", "rejected", "", "", "", ""}},
       nullptr,
       AgentError::protocol(kRecoveryPointRejected)},
      {"unknown status",
       {RelayCommitStatus{"", "lost", "", "", "", ""}},
       nullptr,
       AgentError::protocol(kVerificationStatusInvalid)},
      {"unreadable heartbeat", {pending("soon")}, nullptr, AgentError::protocol(kHeartbeatInvalid)},
      {"verified without evidence",
       {RelayCommitStatus{"", "verified", "", "", "", ""}},
       nullptr,
       AgentError::protocol(kEvidenceMalformed)},
      {"signed by another key",
       {},
       [](auto& r) { r.receipt_key = Ed25519SigningKey::generate(); },
       AgentError::protocol(kEvidenceDidNotVerify)},
      {"errors found",
       {},
       [](auto& r) { r.alter_receipt = [](auto& v) { v.errors = 1; }; },
       AgentError::protocol(kEvidenceMismatch)},
      {"another commit",
       {},
       [](auto& r) { r.alter_receipt = [](auto& v) { v.commit_id = "commit-0"; }; },
       AgentError::protocol(kEvidenceMismatch)},
      {"eleven minutes old",
       {},
       [](auto& r) { r.alter_receipt = [](auto& v) { v.verified_at = "2027-01-15T07:49:00Z"; }; },
       AgentError::protocol(kEvidenceMismatch)},
  };
  for (const auto& c : cases) {
    reset_relay();
    relay().statuses = c.statuses;
    // Cases without a change hold an empty function, and calling that would throw. The change must
    // come after the reset, as it sets switches on the new relay.
    if (c.change) c.change(relay());
    prepare(2);
    EXPECT_EQ(transfer_error(), c.error) << c.name;
  }
}

TEST_F(TransferTest, WithoutHeartbeatsVerificationMustFinishWithinItsBudget) {
  prepare(2);
  relay().statuses = {pending()};
  // The last scripted status is repeated without end, so one pending answer is enough for the
  // whole wait.
  relay().never_verify = true;
  EXPECT_EQ(transfer_error(), AgentError::protocol(kVerificationBudgetExceeded));
  // 300 s + 1 s for two objects + 1 s for 128 bytes; polls 1, 2, 4, 8, then every 15 s.
  std::vector<double> polls;
  for (const auto& call : relay().calls) {
    if (call.operation == "status") polls.push_back(call.at_seconds);
  }
  // Stops the test before front() and back() are used on an empty list.
  ASSERT_GE(polls.size(), 2u);
  EXPECT_GE(polls.back() - polls.front(), 302.0);
  // The budget is checked as polls come round. On the schedule above they fall at 0, 1, 3, 7, 15,
  // 30 and so on up to 300 s, which is still within 302; the next, at 315 s, is past it and below
  // 317.
  EXPECT_LT(polls.back() - polls.front(), 302.0 + 15.0);
}

TEST_F(TransferTest, AHeartbeatThatStopsAdvancingStallsTheWait) {
  prepare(2);
  // The heartbeat can be read but stays the same in every answer, so the wait ends as stalled, a
  // different error from the one for a spent budget.
  relay().statuses = {pending("2027-01-15T08:00:00Z")};
  relay().never_verify = true;
  EXPECT_EQ(transfer_error(), AgentError::protocol(kVerificationStalled));
}

TEST_F(TransferTest, AnAdvancingHeartbeatKeepsTheWaitAliveBeyondTheBudget) {
  prepare(2);
  // 40 minutes of pending answers whose heartbeat advances every poll, then the receipt.
  for (int minute = 0; minute < 40 * 4; ++minute) {
    // The heartbeat moves by just one second per answer while the polls are up to 15 s apart: it
    // has to advance, but need not keep pace with the clock. The 160 answers take 1 + 2 + 4 + 8 s
    // and then 156 times 15 s, about 39 minutes in all.
    relay().statuses.push_back(pending(format_rfc3339(UtcTime{1'800'000'000 + minute, 0})));
  }
  const auto outcome = transfer();
  ASSERT_TRUE(outcome.has_value()) << outcome.error().display();
  EXPECT_GT(clock_.elapsed_seconds(), 1800.0);
}

TEST_F(TransferTest, ProgressSinkErrorsEndTheTransfer) {
  prepare(2);
  sink_error_ = AgentError::io(ENOSPC, {});
  EXPECT_EQ(transfer_error(), AgentError::io(ENOSPC, {}));
  // The failing event is the last one: no further progress is reported once the sink has returned
  // an error.
  EXPECT_EQ(events_.size(), 3u);
}

TEST_F(TransferTest, CancellationIsNoticedWithinASliceWhereverTheTransferWaits) {
  struct Case {
    std::string name;
    std::function<void(test::FakeRelay&)> setup;
    seconds cancel_at;
  };
  // Each time is chosen to fall inside the wait the case names. For the commit retry, the receipts
  // are in at 1 s and refusals follow at 1 s and 2 s, so at 2 s the transfer is still between
  // commit attempts.
  const Case cases[] = {
      {"receipt poll", [](auto& r) { r.default_queued_cycles = 1'000'000; }, seconds(20)},
      {"commit retry", [](auto& r) { r.not_yet_answers = 2; }, seconds(2)},
      {"verification poll",
       [](auto& r) {
         r.statuses = {pending()};
         r.never_verify = true;
       },
       seconds(40)},
      {"retry back-off",
       [](auto& r) {
         r.failures["query"] = {AgentError::network("timeout"), AgentError::network("timeout")};
       },
       seconds(1)},
  };
  for (const auto& c : cases) {
    // The marker of the case before would cancel this transfer at its start.
    std::filesystem::remove(*marker_);
    reset_relay();
    c.setup(relay());
    // Leaves attempts over after the two scripted timeouts, so the transfer cannot end by running
    // out of retries.
    policy_.retry_attempts = 5;
    prepare(2);
    const auto start = clock_.elapsed();
    // The hook compares with the time since the clock was made, so the time used by earlier cases
    // is added. Cutting it to whole seconds can only bring the marker forward, in which case the
    // lateness below may come out negative.
    cancel_at(std::chrono::duration_cast<seconds>(start) + c.cancel_at);
    EXPECT_EQ(transfer_error(), AgentError::cancelled()) << c.name;
    const double late = std::chrono::duration<double>(clock_.elapsed() - start - c.cancel_at).count();
    // A wait is slept in slices of at most 0.1 s with a look at the marker in between; the tiny
    // addition allows for rounding in the double.
    EXPECT_LE(late, 0.1 + 1e-9) << c.name;
    clock_.on_sleep = nullptr;
  }
}

TEST_F(TransferTest, AMarkerPresentBeforeTheFirstUploadStopsIt) {
  prepare(3);
  test::write_file(*marker_, "");
  EXPECT_EQ(transfer_error(), AgentError::cancelled());
  // Only uploads are ruled out; the test leaves open whether a query goes out before the marker is
  // noticed.
  EXPECT_EQ(relay().count("upload"), 0u);
}

TEST_F(TransferTest, WithoutAMarkerPathTheTransferCannotBeCancelled) {
  prepare(2);
  test::write_file(*marker_, "");
  // The file is still there; what is taken away is the request's path to it, so the transfer has
  // nowhere to look.
  marker_.reset();
  EXPECT_TRUE(transfer().has_value());
}

TEST_F(TransferTest, TheBandwidthLimitPausesBetweenObjects) {
  struct Case {
    std::uint32_t limit;
    double gap;
  };
  // An object of 4096 bytes is 4 KiB, so a limit of 1 KiB/s asks for a pause of 4 s and a limit of
  // 4 for 1 s. Zero means no limit and no pause.
  const Case cases[] = {{1, 4.0}, {0, 0.0}, {4, 1.0}};
  for (const auto& c : cases) {
    reset_relay();
    policy_.bandwidth_limit_kib_per_second = c.limit;
    std::filesystem::remove_all(dir_ / "snap");
    prepare(2, 4096);
    ASSERT_TRUE(transfer().has_value());
    std::vector<double> uploads;
    for (const auto& call : relay().calls) {
      if (call.operation == "upload") uploads.push_back(call.at_seconds);
    }
    ASSERT_EQ(uploads.size(), 2u);
    EXPECT_NEAR(uploads[1] - uploads[0], c.gap, 1e-6) << c.limit;
  }
}

// The poll delay is slept after the cycle's uploads, however long they took.
TEST_F(TransferTest, ThePollDelayFollowsTheCyclesUploads) {
  policy_.bandwidth_limit_kib_per_second = 1;
  prepare(2, 4096);  // 4 s of pacing after each object
  ASSERT_TRUE(transfer().has_value());
  std::vector<double> queries;
  for (const auto& call : relay().calls) {
    if (call.operation == "query") queries.push_back(call.at_seconds);
  }
  ASSERT_EQ(queries.size(), 2u);
  EXPECT_DOUBLE_EQ(queries[0], 0.0);
  // The pause is kept after the last object too. Without it this would be 5 s, and with the poll
  // delay counted from the first query it would be 8 s.
  EXPECT_DOUBLE_EQ(queries[1], 9.0);  // the uploads and their pacing end at 8 s, then one poll delay
}

// A segment of a preparation under way: its missing objects are uploaded and
// waited for until received, and nothing is committed.
TEST_F(TransferTest, ASegmentIsSentUntilEveryObjectIsReceivedAndNotCommitted) {
  prepare(300);
  // Only the snapshot id and the objects are filled in: a segment has no root yet. The directory
  // is the fixture's own, which holds the files of all 300 objects.
  PreparedSnapshot segment;
  segment.snapshot_id = snapshot().snapshot_id;
  segment.objects.assign(snapshot().objects.begin(), snapshot().objects.begin() + 100);
  for (std::size_t i = 0; i < 100; i += 10) relay().received.insert(segment.objects[i].content_id);
  relay().default_queued_cycles = 1;
  // Built here because transfer() sends the fixture's whole snapshot. No progress sink is given.
  const TransferRequest request{agent_, target_, fixture_.directory, segment, policy_, marker_, nullptr};
  const auto outcome = transfer_segment(*relay_, clock_, request);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().display();
  EXPECT_EQ(outcome->objects_uploaded, 90u);
  EXPECT_EQ(outcome->objects_reused, 10u);
  for (const auto& d : segment.objects) EXPECT_TRUE(relay().received.contains(d.content_id));
  EXPECT_EQ(call_runs(relay().calls),
            (std::vector<CallRun>{{"query", 0, 1}, {"upload", 0, 90}, {"query", 1, 1}, {"query", 2, 1}}));

  // The same request is used again after this change and must now be refused, so it has to refer
  // to policy_ and not hold a copy of it.
  policy_.paused = true;
  relay().calls.clear();
  EXPECT_EQ(transfer_segment(*relay_, clock_, request).error(), AgentError::invalid_input(kTransfersPaused));
  EXPECT_TRUE(relay().calls.empty());
}

}  // namespace
}  // namespace vqx
