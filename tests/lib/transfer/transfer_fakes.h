// Fakes for the transfer engine's tests: a clock whose sleeps only advance
// its own time, an in-memory relay with switches for its misbehaviours, and
// prepared snapshots of plain bytes in a temporary spool.
#pragma once

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "config/agent_config.h"
#include "crypto/ed25519.h"
#include "os/clock.h"
#include "protocol/target_peer.h"
#include "settings/transfer_policy.h"
#include "snapshot/prepared_snapshot.h"
#include "transfer/relay_endpoint.h"
#include "transfer/transfer_prepared.h"

namespace vqx::test {

// Virtual time: sleeping advances it at once. `on_sleep` runs after every
// sleep with the time elapsed since the clock was made.
class FakeClock final : public Clock {
 public:
  Instant monotonic_now() override { return start_ + elapsed_; }
  void sleep_for(std::chrono::nanoseconds duration) override;
  UtcTime wall_now() override;

  std::chrono::nanoseconds elapsed() const { return elapsed_; }
  double elapsed_seconds() const { return std::chrono::duration<double>(elapsed_).count(); }
  void advance(std::chrono::nanoseconds by) { elapsed_ += by; }

  std::function<void(std::chrono::nanoseconds elapsed)> on_sleep;

 private:
  Instant start_ = std::chrono::steady_clock::now();
  std::chrono::nanoseconds elapsed_{0};
};

// One relay request as the fake saw it: its operation and when it came.
struct RelayCall {
  std::string operation;  // "query", "upload", "commit", "page", "paged", "status"
  double at_seconds = 0;
  std::string detail;  // upload: the content id
};

// An in-memory relay for one target. Uploads are stored and reported
// received (after `queued_cycles` queries reporting them queued). The target
// signs a receipt once the status has been asked `pending_polls` times.
class FakeRelay final : public RelayEndpoint {
 public:
  FakeRelay(FakeClock& clock, const AgentConfig& agent, std::string target_id);

  Result<RelayQueryResponse> query(std::string_view target_device_id,
                                   std::span<const ObjectDescriptor> objects) override;
  Result<void> upload(std::string_view target_device_id, const ObjectDescriptor& descriptor,
                      const std::string& bytes) override;
  Result<RelayCommitAnswer> commit(std::string_view target_device_id, std::string_view manifest_id,
                                   std::string_view manifest_sha256, std::span<const std::string> object_ids) override;
  Result<void> commit_inventory_page(const PagedCommitInventory& inventory, std::uint64_t page_index,
                                     std::span<const std::string> object_ids) override;
  Result<RelayCommitAnswer> commit_paged(const PagedCommitInventory& inventory) override;
  Result<RelayCommitStatus> commit_status(std::string_view commit_id) override;

  const Ed25519SigningKey& target_key() const { return target_key_; }
  std::size_t count(std::string_view operation) const;

  // Switches.
  std::set<std::string> received;                          // what the target holds durably
  std::map<std::string, int> queued_cycles;                // id -> queries that still report it queued
  int default_queued_cycles = 0;                           // given to each upload
  std::set<std::string> lose_once;                         // reported missing once more after their first upload
  std::map<std::string, std::deque<AgentError>> failures;  // operation -> errors to answer first
  int not_yet_answers = 0;                                 // commits answered 409 first
  std::deque<RelayCommitStatus> statuses;                  // answered before the verified status
  bool never_verify = false;                               // keeps answering the last scripted status
  std::function<void(RelayQueryResponse&)> alter_answer;
  std::function<void(VerificationReceipt&)> alter_receipt;
  std::optional<Ed25519SigningKey> receipt_key;  // signs instead of the target's key

  // What it saw.
  std::vector<RelayCall> calls;
  std::vector<std::string> uploads;             // content ids, in order
  std::vector<std::string> committed_ids;       // ids of the accepted single commit
  std::vector<std::vector<std::string>> pages;  // pages of the paged commit
  std::optional<PagedCommitInventory> paged;    // the accepted paged commit

 private:
  std::optional<AgentError> scripted_failure(const std::string& operation);
  RelayCommitStatus verified_status(std::string_view commit_id);

  FakeClock& clock_;
  AgentConfig agent_;
  std::string target_id_;
  Ed25519SigningKey target_key_;
  std::set<std::string> lost_;
  int commits_ = 0;
};

// A prepared snapshot of `count` objects of `size` random bytes each in
// `directory` (objects/ with 0600 files); the last object is the root.
struct SnapshotFixture {
  PreparedSnapshot snapshot;
  std::filesystem::path directory;
};
SnapshotFixture make_snapshot(const std::filesystem::path& directory, std::size_t count, std::size_t size = 64);

AgentConfig test_agent();
TargetPeer test_target(const FakeRelay& relay, bool paged = true, bool segmented = true);
TransferPolicy default_policy();

}  // namespace vqx::test
