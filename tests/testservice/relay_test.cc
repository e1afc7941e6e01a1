// The test service's relay and its simulated target's verification, driven by
// the agent's own relay operations and transfer engine in this process: what
// the relay stores and answers, what it refuses, and the receipts the target
// signs. Waits run on virtual time; the wall clock is real, as the receipts'
// freshness needs.
#include <gtest/gtest.h>

#include <cstdlib>

#include "client/response_admission.h"
#include "crypto/sha256.h"
#include "keychain/item_secret_store.h"
#include "protocol/verification_receipt.h"
#include "remote_objects/repository_secret.h"
#include "snapshot/prepare_snapshot.h"
#include "support/enrolled_agent.h"
#include "support/pseudo_random.h"
#include "support/temp_dir.h"
#include "support/testservice_admin.h"
#include "support/testservice_process.h"
#include "text/base64url.h"
#include "transfer/relay_client.h"
#include "transfer/relay_endpoint.h"
#include "transfer/transfer_prepared.h"

namespace vqx {
namespace {

// Monotonic time that only sleeps advance; the real wall clock.
class VirtualWaits final : public Clock {
 public:
  // Moves only by what sleep_for() adds: after a sleep of 30 s it reads 30 s later, though no real
  // time was spent waiting.
  Instant monotonic_now() override { return start_ + elapsed_; }
  void sleep_for(std::chrono::nanoseconds duration) override { elapsed_ += duration; }
  UtcTime wall_now() override { return utc_now(); }

 private:
  Instant start_ = std::chrono::steady_clock::now();
  std::chrono::nanoseconds elapsed_{0};
};

using test::pseudo_random;

// Gives each test its own service, one simulated target and one enrolled agent, all below a single
// temporary directory. SetUp() runs in dependency order: the service first, then the target and
// the agent, then the client that fetches the target's record. Tests build a snapshot with
// prepare(), send it with transfer(), and look at the service's disk through stored().
class ServiceRelayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The client calls below use HTTPS, so SSL_CERT_FILE is set to this service's CA right after
    // the start and before any of them.
    service_ = std::make_unique<test::TestServiceProcess>(test::service_in(dir_ / "service"));
    ::setenv("SSL_CERT_FILE", service_->ca_file().c_str(), 1);
    target_id_ = test::run_service_command("add-target", dir_ / "service");
    agent_ = test::enroll_agent(*service_, dir_ / "state", dir_ / "secrets");
    client_.emplace(test::service_client(*service_));
    ASSERT_TRUE(client_->accept_repository_key(agent_.config.identity(), *agent_.store, 1).value());
    auto targets = client_->targets(agent_.config.identity(), *agent_.store);
    ASSERT_TRUE(targets.has_value()) << targets.error().display();
    // Only one target was added, so front() must be the one whose id is in `target_id_`.
    ASSERT_EQ(targets->size(), 1u);
    target_ = targets->front();
  }

  RelaySession session() { return RelaySession{*client_, agent_.config, *agent_.store}; }

  // A folder of `files` distinct files and one directory, prepared with the repository key.
  PreparedSnapshotLocation prepare(std::size_t files, std::size_t size) {
    // The counter gives each call a new folder and, below, a new range of seeds.
    const auto source = dir_ / ("source-" + std::to_string(++sources_));
    std::filesystem::create_directories(source / "inner");
    for (std::size_t i = 0; i < files; ++i) {
      // Odd files go into "inner" and even ones to the top: f0, inner/f1, f2. With a single file
      // "inner" stays empty but still exists. Seeds are 10,000 apart per call, so file 3 of the
      // first call uses 10,003; more than 10,000 files would run into the next call's seeds.
      test::write_file(source / (i % 2 ? "inner" : "") / ("f" + std::to_string(i)),
                       pseudo_random(size, sources_ * 10'000 + i));
    }
    const SecretBytes secret = agent_.store->repository_secret().value();
    const RepositorySecret repository(secret.span().first<RepositorySecret::kSize>());
    auto prepared = prepare_snapshot(source, dir_ / "spool", repository);
    // The ASSERT macros return without a value, which a function with a result cannot do, so a
    // failure is recorded with EXPECT here.
    EXPECT_TRUE(prepared.has_value()) << prepared.error().display();
    return std::move(prepared).value();
  }

  // Runs the agent's real transfer engine against the service. Its waits go through `clock_`, so
  // retry delays and polling take no real time.
  Result<TransferOutcome> transfer(const PreparedSnapshotLocation& prepared) {
    ServiceRelay relay(session());
    const TransferPolicy policy;
    const TransferRequest request{agent_.config, target_, prepared.directory, prepared.snapshot, policy,
                                  std::nullopt,  nullptr};
    return transfer_prepared(relay, clock_, request);
  }

  // Reads the relay's own file for an object, past its API, so tests can compare or damage the
  // exact bytes on disk.
  std::string stored(const std::string& id) {
    return test::read_file(dir_ / "service" / "relay" / agent_.config.repository_id / target_id_ / id);
  }

  void faults(const std::map<std::string, std::string>& switches) { test::set_service_faults(*service_, switches); }

  // Declared first and so destroyed last: the service is stopped before its data directory is
  // removed.
  test::TempDir dir_;
  std::unique_ptr<test::TestServiceProcess> service_;
  std::string target_id_;
  test::EnrolledAgent agent_;
  std::optional<ControlClient> client_;
  TargetPeer target_;
  VirtualWaits clock_;
  unsigned sources_ = 0;
};

TEST_F(ServiceRelayTest, TheTargetVerifiesWhatItReceivedAndSignsTheReceiptWithItsCredentialKey) {
  const auto prepared = prepare(6, 200'000);
  const auto outcome = transfer(prepared);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().display();
  // A new target holds nothing yet, so no object may be skipped.
  EXPECT_EQ(outcome->objects_uploaded, prepared.snapshot.objects.size());
  const VerificationReceipt& receipt = outcome->receipt;
  EXPECT_EQ(receipt.files_checked, 6u);
  // Just "inner" is counted; the top folder of the snapshot is not.
  EXPECT_EQ(receipt.directories_checked, 1u);
  EXPECT_EQ(receipt.bytes_checked, 6u * 200'000);
  // The six files have different contents, so they share no chunk and give at least one each. The
  // count is a lower bound because a file may be split further.
  EXPECT_GE(receipt.chunks_checked, 6u);
  EXPECT_EQ(receipt.target_device_id, target_id_);
  EXPECT_EQ(receipt.repository_id, agent_.config.repository_id);
  // The relay must keep each object byte for byte as it lies in the prepared directory.
  for (const auto& d : prepared.snapshot.objects) {
    EXPECT_EQ(stored(d.content_id), test::read_file(prepared.directory / "objects" / d.content_id));
  }

  // The status stays answerable, with the same signed evidence.
  const auto status = relay_commit_status(session(), outcome->commit_id);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->status, "verified");
  // Checks the repeated evidence from scratch with the target's signing key and the ids this
  // commit must carry, then compares it with the receipt of the transfer.
  const auto again = verify_target_receipt(
      status->verification_payload, status->verification_signature, target_.credential.signing_public_key,
      {outcome->commit_id, agent_.config.repository_id, agent_.config.device_id, target_id_}, utc_now());
  EXPECT_EQ(again.value(), receipt);
}

// The target opens every chunk, not only up to the first bad one: each
// damaged chunk is dropped, so the next transfer sends all of them again at once.
TEST_F(ServiceRelayTest, EveryDamagedChunkOfARejectedPointIsDropped) {
  // Eight different files give at least eight chunks, so indexes 1 and 6 below exist.
  const auto prepared = prepare(8, 100'000);
  ASSERT_TRUE(transfer(prepared).has_value());
  const auto relay_folder = dir_ / "service" / "relay" / agent_.config.repository_id / target_id_;
  std::vector<std::string> chunks;
  for (const auto& d : prepared.snapshot.objects) {
    if (d.kind == "chunk") chunks.push_back(d.content_id);
  }
  ASSERT_GE(chunks.size(), 8u);
  // Two chunks with others between them: a target that stopped at the first bad one would leave
  // the second in place.
  const std::vector<std::string> damaged = {chunks[1], chunks[6]};
  for (const auto& id : damaged) {
    std::string bytes = stored(id);
    // Flips the lowest bit of the middle byte, for example 0x41 to 0x40. The length stays the
    // same, so only a check of the content can notice.
    bytes[bytes.size() / 2] ^= 0x01;
    test::write_file(relay_folder / id, bytes);
  }
  EXPECT_EQ(transfer(prepared).error(), AgentError::protocol(kRecoveryPointRejected));
  for (const auto& id : chunks) {
    // Intact chunks must survive the rejection, so both directions are checked.
    const bool was_damaged = std::find(damaged.begin(), damaged.end(), id) != damaged.end();
    EXPECT_EQ(std::filesystem::exists(relay_folder / id), !was_damaged) << id;
  }
}

TEST_F(ServiceRelayTest, QueriesReportWhatTheTargetHoldsAndCommitsWaitForIt) {
  const auto prepared = prepare(1, 1000);
  const auto& objects = prepared.snapshot.objects;
  auto answer = relay_query(session(), target_id_, objects);
  ASSERT_TRUE(answer.has_value()) << answer.error().display();
  EXPECT_EQ(answer->missing.size(), objects.size());

  // Lists the manifest last, after the objects it depends on; it is also passed to relay_commit()
  // as the root.
  std::vector<std::string> ids;
  for (const auto& d : objects) {
    if (d.content_id != prepared.snapshot.manifest_id) ids.push_back(d.content_id);
  }
  ids.push_back(prepared.snapshot.manifest_id);
  const auto root = prepared.snapshot.find_object(prepared.snapshot.manifest_id);
  const auto early = relay_commit(session(), target_id_, root->content_id, root->sha256, ids);
  ASSERT_TRUE(early.has_value()) << early.error().display();
  // There are two layers: the outer result says that the request succeeded, the empty inner value
  // that the target is not ready to commit.
  EXPECT_FALSE(early->has_value());  // not yet: nothing is stored

  const auto& first = objects.front();
  ASSERT_TRUE(
      relay_upload(session(), target_id_, first, test::read_file(prepared.directory / "objects" / first.content_id))
          .has_value());
  answer = relay_query(session(), target_id_, objects);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->received, std::vector<std::string>{first.content_id});
  EXPECT_EQ(answer->missing.size(), objects.size() - 1);

  // With this switch the first query reports a stored object as queued and the next one as
  // received, which is why the same query is sent twice.
  faults({{"relay-query", "queued-once"}});
  answer = relay_query(session(), target_id_, std::span(&first, 1));
  EXPECT_EQ(answer->queued, std::vector<std::string>{first.content_id});
  answer = relay_query(session(), target_id_, std::span(&first, 1));
  EXPECT_EQ(answer->received, std::vector<std::string>{first.content_id});
}

TEST_F(ServiceRelayTest, TheRelayRefusesObjectsAndRequestsThatDoNotHoldTogether) {
  const auto prepared = prepare(1, 1000);
  const ObjectDescriptor& d = prepared.snapshot.objects.front();
  const std::string bytes = test::read_file(prepared.directory / "objects" / d.content_id);
  struct Case {
    std::string name;
    std::string path_id;
    std::string target;
    std::string kind;
    std::string digest;
    std::string body;
    std::uint16_t status;
  };
  // A well-formed digest that matches neither this object's id nor its bytes.
  const std::string other_id = sha256_hex(std::string_view("other"));
  // The first row is the control: it shows that the request is acceptable as built, so each later
  // refusal comes from what that row changes. The "junk" row sends a digest that fits its body, so
  // a check of the digest alone would not refuse it. Bad objects give 400, targets the agent may
  // not send to give 403.
  const Case cases[] = {
      {"as it should be", d.content_id, target_id_, d.kind, d.sha256, bytes, 201},
      {"another digest", d.content_id, target_id_, d.kind, other_id, bytes, 400},
      {"another kind", d.content_id, target_id_, d.kind == "chunk" ? "manifest" : "chunk", d.sha256, bytes, 400},
      {"stored under another id", other_id, target_id_, d.kind, d.sha256, bytes, 400},
      {"not an object", d.content_id, target_id_, d.kind, sha256_hex(std::string_view("junk")), "junk", 400},
      {"an unknown target", d.content_id, "dev_nobody_0123456789abcdefgh", d.kind, d.sha256, bytes, 403},
      {"the agent itself as target", d.content_id, agent_.config.device_id, d.kind, d.sha256, bytes, 403},
  };
  for (const auto& c : cases) {
    BoundedResponse response;
    // Sends the request by hand, because relay_upload() takes one descriptor and here the path,
    // kind, digest and body must be able to disagree.
    const auto failure = client_->signed_exchange(
        "PUT", ServiceOrigin::Connect, "/v1/relay/objects/" + c.path_id, c.body,
        {{"Content-Type", "application/octet-stream"},
         {"X-VQX-Target", c.target},
         {"X-VQX-Object-Kind", c.kind},
         {"X-VQX-Content-SHA256", c.digest}},
        agent_.config.device_id, [&] { return agent_.store->signing_seed(); }, response);
    ASSERT_TRUE(failure.has_value());
    // A refusal still arrives as a response with a head; without one there is no status to
    // compare.
    ASSERT_TRUE(response.has_head()) << c.name;
    EXPECT_EQ(response.head().status, c.status) << c.name;
  }
}

TEST_F(ServiceRelayTest, OnlyTheCommittingAgentLearnsACommitsStatus) {
  const auto prepared = prepare(1, 1000);
  const auto outcome = transfer(prepared);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().display();

  const auto other = test::enroll_agent(*service_, dir_ / "state-2", dir_ / "secrets-2");
  // Shares the client but carries the second agent's config and keys, so only the identity
  // differs.
  const RelaySession stranger{*client_, other.config, *other.store};
  EXPECT_EQ(relay_commit_status(stranger, outcome->commit_id).error(),
            AgentError::network("VQX service returned HTTP 404"));
  // An id that does not exist gives the same error as another agent's commit, so the answer does
  // not reveal which commits exist.
  EXPECT_EQ(relay_commit_status(session(), "cmt_unknown").error(),
            AgentError::network("VQX service returned HTTP 404"));
}

TEST_F(ServiceRelayTest, FaultsOfTheRelayAndTheTargetReachTheTransfer) {
  struct Case {
    std::map<std::string, std::string> faults;
    // Empty when the transfer must get through in spite of the faults.
    std::optional<AgentError> error;
  };
  // Some rows mark a limit from both sides: two "not yet" answers to a commit are ridden out, a
  // third ends the transfer. Likewise three failed uploads are retried successfully, while twenty
  // outlast the retries and the 507 reaches the caller.
  const Case cases[] = {
      {{{"relay-upload-status", "429"}, {"relay-upload-failures", "3"}, {"relay-upload-retry-after", "30"}},
       std::nullopt},
      {{{"relay-upload-status", "507"}, {"relay-upload-failures", "20"}},
       AgentError::service_status(507, std::nullopt)},
      {{{"relay-upload-status", "403"}}, AgentError::network("VQX service returned HTTP 403")},
      {{{"relay-commit-not-yet", "2"}}, std::nullopt},
      {{{"relay-commit-not-yet", "3"}}, AgentError::protocol(kDurableReceiptMissing)},
      {{{"relay-pending-polls", "3"}}, std::nullopt},
      {{{"relay-query", "queued-once"}}, std::nullopt},
      {{{"relay-verification", "rejected"}}, AgentError::protocol(kRecoveryPointRejected)},
      {{{"relay-receipt", "wrong-key"}}, AgentError::protocol(kEvidenceDidNotVerify)},
  };
  unsigned seed = 0;
  for (const auto& c : cases) {
    faults(c.faults);
    // Sizes run from 1,001 to 1,009 bytes, and prepare() changes the seed as well. Each case thus
    // has new content to upload; objects the target already held would be skipped, and the upload
    // faults would never be met.
    const auto prepared = prepare(1, 1000 + ++seed);
    const auto outcome = transfer(prepared);
    if (c.error) {
      // The label is the alphabetically first switch, as the map is sorted; both rows with an
      // upload failure count print "relay-upload-failures".
      EXPECT_EQ(outcome.error(), *c.error) << c.faults.begin()->first;
    } else {
      // The streamed text is evaluated only when the expectation fails, so error() is not called
      // on a success.
      EXPECT_TRUE(outcome.has_value()) << c.faults.begin()->first << ": " << outcome.error().display();
    }
  }
}

TEST_F(ServiceRelayTest, ASnapshotOfMoreThan4096ObjectsIsCommittedAsAPagedInventory) {
  const auto prepared = prepare(4100, 16);
  // Guards the premise: 4,100 small files with different contents give 4,100 chunks plus the
  // manifest data. At 4,096 objects or fewer the test would pass without reaching the paged form.
  ASSERT_GT(prepared.snapshot.objects.size(), 4096u);
  const auto outcome = transfer(prepared);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().display();
  EXPECT_EQ(outcome->receipt.files_checked, 4100u);
  EXPECT_EQ(outcome->receipt.chunks_checked, 4100u);
}

}  // namespace
}  // namespace vqx
