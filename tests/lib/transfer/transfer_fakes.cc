/*
 * Plays the relay service in memory, on a clock that sleeping moves forward, and builds the
 * snapshot, agent and target a transfer starts from. A relay operation first records its call with
 * the clock's time, then gives out a scripted failure if one is queued, and only after that acts
 * on the shared state. Uploads become received at once or after some queries, and a commit
 * succeeds when its ids are received. Once scripted statuses run out, commit_status answers with a
 * signed receipt.
 */
#include "lib/transfer/transfer_fakes.h"

#include <algorithm>

#include "crypto/sha256.h"
#include "support/temp_dir.h"
#include "text/base64url.h"

namespace vqx::test {

// Returns at once. The hook runs after the time has moved and gets the total elapsed time, not
// this duration, so it can change the relay's state as of a given moment.
void FakeClock::sleep_for(std::chrono::nanoseconds duration) {
  elapsed_ += duration;
  if (on_sleep) on_sleep(elapsed_);
}

UtcTime FakeClock::wall_now() {
  // The cast drops the fraction, which the next line recovers: 1.5 s elapsed gives 1 second and
  // 500,000,000 nanoseconds, hence the time 1,800,000,001.5.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed_);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed_ - seconds);
  return UtcTime{1'800'000'000 + seconds.count(), static_cast<std::uint32_t>(nanos.count())};
}

FakeRelay::FakeRelay(FakeClock& clock, const AgentConfig& agent, std::string target_id)
    : clock_(clock), agent_(agent), target_id_(std::move(target_id)), target_key_(*Ed25519SigningKey::generate()) {}

std::size_t FakeRelay::count(std::string_view operation) const {
  return static_cast<std::size_t>(
      std::count_if(calls.begin(), calls.end(), [&](const RelayCall& c) { return c.operation == operation; }));
}

// Takes one failure from the operation's queue, so two queued errors fail the next two calls and
// the third goes through. A queue that has run empty counts as no script.
std::optional<AgentError> FakeRelay::scripted_failure(const std::string& operation) {
  auto found = failures.find(operation);
  if (found == failures.end() || found->second.empty()) return std::nullopt;
  AgentError error = found->second.front();
  found->second.pop_front();
  return error;
}

Result<RelayQueryResponse> FakeRelay::query(std::string_view target_device_id,
                                            std::span<const ObjectDescriptor> objects) {
  // Recorded before a failure can return, so count() includes failed attempts.
  calls.push_back({"query", clock_.elapsed_seconds(), ""});
  if (auto failure = scripted_failure("query")) return *failure;
  if (target_device_id != target_id_) return AgentError::network("VQX service returned HTTP 403");
  RelayQueryResponse answer;
  for (const ObjectDescriptor& d : objects) {
    auto queued = queued_cycles.find(d.content_id);
    if (queued != queued_cycles.end()) {
      answer.queued.push_back(d.content_id);
      // A count of 2 makes two queries report the object as queued. The second of them also moves
      // it to received, which the third query then reports.
      if (--queued->second <= 0) {
        queued_cycles.erase(queued);
        received.insert(d.content_id);
      }
    } else if (received.contains(d.content_id)) {
      answer.received.push_back(d.content_id);
    } else {
      answer.missing.push_back(d.content_id);
    }
  }
  // Runs last and changes only the answer, so the relay's own state stays as it was.
  if (alter_answer) alter_answer(answer);
  return answer;
}

Result<void> FakeRelay::upload(std::string_view target_device_id, const ObjectDescriptor& descriptor,
                               const std::string& bytes) {
  calls.push_back({"upload", clock_.elapsed_seconds(), descriptor.content_id});
  if (auto failure = scripted_failure("upload")) return *failure;
  if (target_device_id != target_id_ || sha256_hex(bytes) != descriptor.sha256) {
    return AgentError::network("VQX service returned HTTP 400");
  }
  uploads.push_back(descriptor.content_id);
  // A lost upload is acknowledged and listed in uploads, but neither queued nor received, so the
  // next query calls it missing. The insertion succeeds only the first time, so a repeated upload
  // is kept.
  if (lose_once.contains(descriptor.content_id) && lost_.insert(descriptor.content_id).second) return ok();
  if (default_queued_cycles > 0) {
    queued_cycles[descriptor.content_id] = default_queued_cycles;
  } else {
    received.insert(descriptor.content_id);
  }
  return ok();
}

Result<RelayCommitAnswer> FakeRelay::commit(std::string_view target_device_id, std::string_view manifest_id,
                                            std::string_view manifest_sha256, std::span<const std::string> object_ids) {
  calls.push_back({"commit", clock_.elapsed_seconds(), ""});
  if (auto failure = scripted_failure("commit")) return *failure;
  (void)manifest_sha256;
  const bool all_received =
      std::all_of(object_ids.begin(), object_ids.end(), [&](const std::string& id) { return received.contains(id); });
  // An unmet condition gives "not yet" rather than an error, as does a scripted delay. The
  // manifest has to be the last id in the list.
  if (not_yet_answers > 0 || !all_received || target_device_id != target_id_ || object_ids.back() != manifest_id) {
    if (not_yet_answers > 0) --not_yet_answers;
    return RelayCommitAnswer();
  }
  committed_ids.assign(object_ids.begin(), object_ids.end());
  return RelayCommitAnswer(RelayCommitResponse{"commit-" + std::to_string(++commits_), "committed"});
}

Result<void> FakeRelay::commit_inventory_page(const PagedCommitInventory& inventory, std::uint64_t page_index,
                                              std::span<const std::string> object_ids) {
  calls.push_back({"page", clock_.elapsed_seconds(), std::to_string(page_index)});
  if (auto failure = scripted_failure("page")) return *failure;
  // Pages must arrive in order without repeats: with two stored, only index 2 is taken.
  if (!inventory.valid() || page_index != pages.size()) return AgentError::network("VQX service returned HTTP 400");
  pages.emplace_back(object_ids.begin(), object_ids.end());
  return ok();
}

Result<RelayCommitAnswer> FakeRelay::commit_paged(const PagedCommitInventory& inventory) {
  calls.push_back({"paged", clock_.elapsed_seconds(), ""});
  if (auto failure = scripted_failure("paged")) return *failure;
  if (not_yet_answers > 0) {
    --not_yet_answers;
    return RelayCommitAnswer();
  }
  // Kept for the test to inspect. The answer is "pending", so the caller still has to ask for the
  // status.
  paged = inventory;
  return RelayCommitAnswer(RelayCommitResponse{"commit-" + std::to_string(++commits_), "pending"});
}

RelayCommitStatus FakeRelay::verified_status(std::string_view commit_id) {
  VerificationReceipt receipt{std::string(kVerificationReceiptSchema),
                              std::string(commit_id),
                              agent_.repository_id,
                              agent_.device_id,
                              target_id_,
                              format_rfc3339(clock_.wall_now()),
                              3,
                              1,
                              received.size(),
                              received.size() * 64,
                              0};
  // Altered before it is serialized and signed, so a changed receipt still carries a matching
  // signature. To get a signature by the wrong key, set receipt_key instead.
  if (alter_receipt) alter_receipt(receipt);
  const std::string evidence = receipt.to_json();
  const Ed25519SigningKey& key = receipt_key ? *receipt_key : target_key_;
  return RelayCommitStatus{std::string(commit_id),
                           "verified",
                           format_rfc3339(clock_.wall_now()),
                           base64url_encode(evidence),
                           base64url_encode(key.sign(evidence)),
                           ""};
}

Result<RelayCommitStatus> FakeRelay::commit_status(std::string_view commit_id) {
  calls.push_back({"status", clock_.elapsed_seconds(), std::string(commit_id)});
  if (auto failure = scripted_failure("status")) return *failure;
  if (!statuses.empty()) {
    RelayCommitStatus status = statuses.front();
    // With never_verify the last scripted status stays and is repeated without end. Otherwise the
    // script runs out and later calls get the verified status.
    if (!(never_verify && statuses.size() == 1)) statuses.pop_front();
    // A script need not know the id, since the requested one is filled in.
    status.commit_id = std::string(commit_id);
    return status;
  }
  return verified_status(commit_id);
}

SnapshotFixture make_snapshot(const std::filesystem::path& directory, std::size_t count, std::size_t size) {
  SnapshotFixture fixture;
  fixture.directory = directory;
  std::filesystem::create_directories(directory / "objects");
  std::filesystem::permissions(directory, std::filesystem::perms::owner_all);
  PreparedSnapshot& snapshot = fixture.snapshot;
  snapshot.snapshot_id = std::string(32, '0');
  for (std::size_t i = 0; i < count; ++i) {
    std::string bytes(size, '\0');
    for (std::size_t b = 0; b < size; ++b) bytes[b] = static_cast<char>((i * 131 + b * 7) & 0xff);
    const std::string index = std::to_string(i);
    // The byte pattern repeats after 256 objects, so 0 and 256 would be equal. The index digits at
    // the front tell them apart, as far as the size has room for them.
    std::copy_n(index.begin(), std::min(size, index.size()), bytes.begin());
    const std::string id = sha256_hex("object " + std::to_string(i));
    const bool root = i + 1 == count;
    write_file(directory / "objects" / id, bytes);
    snapshot.objects.push_back(ObjectDescriptor{id, root ? "manifest" : "chunk", bytes.size(), sha256_hex(bytes)});
    if (root) snapshot.manifest_id = id;
  }
  // Sorting by id puts the manifest, which was created last, wherever its hash falls, so it has to
  // be found through manifest_id.
  std::sort(snapshot.objects.begin(), snapshot.objects.end(),
            [](const ObjectDescriptor& a, const ObjectDescriptor& b) { return a.content_id < b.content_id; });
  // One hour before the time at which FakeClock starts.
  snapshot.prepared_at = format_rfc3339(UtcTime{1'800'000'000 - 3600, 0});
  snapshot.source_fingerprint = std::string(64, '1');
  snapshot.source_state_fingerprint = std::string(64, '2');
  snapshot.preparation_profile = std::string(64, '3');
  snapshot.total_files = 3;
  return fixture;
}

// The device and repository ids are what a FakeRelay given this config writes into its receipts.
AgentConfig test_agent() {
  AgentConfig config;
  config.device_id = "dev_agent_0123456789abcdefghij";
  config.tenant_id = "tenant-1";
  config.repository_id = "repo-1";
  return config;
}

// The relay must have been created with this same device id, or it answers queries with 403. The
// public key is taken from it because each relay generates its own, and its receipts verify
// against that key.
TargetPeer test_target(const FakeRelay& relay, bool paged, bool segmented) {
  TargetPeer target;
  target.credential.device_id = "dev_target_0123456789abcdefgh";
  target.credential.role = "target";
  target.credential.signing_public_key = base64url_encode(relay.target_key().public_key());
  target.ready = true;
  target.supports_paged_inventory = paged;
  target.supports_segmented_manifest = segmented;
  return target;
}

TransferPolicy default_policy() { return TransferPolicy{}; }

}  // namespace vqx::test
