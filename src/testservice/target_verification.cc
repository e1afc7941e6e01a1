#include "testservice/target_verification.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "crypto/ed25519.h"
#include "os/clock.h"
#include "os/utc_time.h"
#include "protocol/verification_receipt.h"
#include "remote_objects/manifest_set.h"
#include "remote_objects/object_descriptor.h"
#include "remote_objects/object_protector.h"
#include "remote_objects/repository_secret.h"
#include "testservice/simulated_target.h"
#include "text/base64url.h"

namespace vqx::testservice {
namespace {

// The most threads one verification opens chunks on.
constexpr std::size_t kVerificationThreads = 8;

// The counters of one verification; any failed check rejects the recovery point.
struct Tally {
  std::uint64_t files = 0;
  std::uint64_t directories = 0;
  std::uint64_t chunks = 0;
  std::uint64_t bytes = 0;
  // Kept apart from the damaged list because a file whose chunks are sound but whose lengths do
  // not add up fails without naming an object.
  bool failed = false;
  std::vector<std::string> damaged;  // ids of objects that did not check out
};

// The committed objects as the manifest set's reopening reads its segments.
class CommittedObjects final : public ManifestSegmentStore {
 public:
  // Both arguments are held by reference and must outlive this object. Ids are lowered here and at
  // each lookup, so the case of the hex digits does not decide whether an object counts as
  // committed.
  CommittedObjects(const RelayStore& store, const CommitToVerify& commit) : store_(store), commit_(commit) {
    for (const auto& id : commit.object_ids) committed_.insert(lower_hex(id));
  }

  bool cancel_requested() const override { return false; }

  // Null covers an id outside the commit, an object the store does not return and one that does
  // not decode. The returned pointer stays valid while this object lives, because later insertions
  // into a std::map do not move its elements.
  const ObjectDescriptor* find(std::string_view content_id) const override {
    const std::string id = lower_hex(content_id);
    if (!committed_.contains(id)) return nullptr;
    auto cached = descriptors_.find(id);
    if (cached != descriptors_.end()) return &cached->second;
    auto bytes = store_.read(commit_.repository_id, commit_.target_device_id, id);
    if (!bytes) return nullptr;
    auto object = ProtectedObject::decode(as_bytes(*bytes));
    if (object.has_error()) return nullptr;
    return &descriptors_.emplace(id, descriptor(*object)).first->second;
  }

  Result<ProtectedObject> read(const ObjectDescriptor& descriptor) override { return load(descriptor.content_id); }

  // A committed, stored object whose header names the id it is stored under.
  Result<ProtectedObject> load(std::string_view content_id) const {
    const std::string id = lower_hex(content_id);
    if (!committed_.contains(id)) return AgentError::object(ObjectError::InvalidEnvelope);
    auto bytes = store_.read(commit_.repository_id, commit_.target_device_id, id);
    if (!bytes) return AgentError::object(ObjectError::InvalidEnvelope);
    VQX_TRY(ProtectedObject object, ProtectedObject::decode(as_bytes(*bytes)));
    // An object can decode well and still be filed under another object's id, so the id in its
    // header is compared with the one asked for.
    if (object.content_id().to_hex() != id) return AgentError::object(ObjectError::InvalidEnvelope);
    return object;
  }

 private:
  static std::string lower_hex(std::string_view text) {
    std::string out(text);
    // Changes the letters A to F and leaves other characters alone: "3AF0" becomes "3af0".
    for (auto& c : out) {
      if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  static std::span<const std::uint8_t> as_bytes(const std::string& bytes) {
    return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
  }

  const RelayStore& store_;
  const CommitToVerify& commit_;
  std::set<std::string> committed_;
  // Filled by the const find(), hence mutable.
  mutable std::map<std::string, ObjectDescriptor> descriptors_;
};

// Whether one stored chunk decrypts, matches its keyed content id and holds
// the plaintext length the manifest names.
bool chunk_sound(const ManifestChunk& chunk, const RepositoryKeys& keys, const CommittedObjects& objects,
                 ObjectProtector& protector) {
  auto object = objects.load(chunk.content_id.to_hex());
  if (!object.has_value() || object->kind() != ObjectKind::Chunk) return false;
  // open_chunk checks the plaintext against its keyed content id.
  const auto plaintext = protector.open_chunk(keys, *object);
  return plaintext.has_value() && plaintext->size() == chunk.plaintext_length;
}

// Opens each chunk once (the same chunk in another place checks out the
// same), on several threads: a target checks a large recovery point with
// every core it has. The chunks that failed, in manifest order.
std::vector<std::string> damaged_chunks(const std::vector<const ManifestChunk*>& chunks, const RepositoryKeys& keys,
                                        const CommittedObjects& objects) {
  std::vector<char> sound(chunks.size(), 0);
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    ObjectProtector protector;
    for (std::size_t i = next++; i < chunks.size(); i = next++) {
      sound[i] = chunk_sound(*chunks[i], keys, objects, protector) ? 1 : 0;
    }
  };
  const std::size_t threads = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, kVerificationThreads);
  std::vector<std::thread> helpers;
  for (std::size_t t = 1; t < std::min(threads, chunks.size()); ++t) helpers.emplace_back(work);
  work();
  for (auto& helper : helpers) helper.join();
  std::vector<std::string> damaged;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    if (!sound[i]) damaged.push_back(chunks[i]->content_id.to_hex());
  }
  return damaged;
}

Tally check_recovery_point(const RepositoryKeys& keys, CommittedObjects& objects, const CommitToVerify& commit) {
  Tally tally;
  auto root = objects.load(commit.manifest_id);
  auto opened = root.has_value() && root->kind() == ObjectKind::Manifest
                    ? open_manifest_set(keys, *root, objects)
                    : Result<OpenedManifestSet>(AgentError::object(ObjectError::InvalidEnvelope));
  if (opened.has_error()) {
    // Which segment failed is not reported; dropping the root makes the whole set go up again.
    tally.failed = true;
    tally.damaged.push_back(commit.manifest_id);
    return tally;
  }
  // Every file's chunks must add up to its length; each distinct chunk is then opened once.
  std::vector<const ManifestChunk*> chunks;
  std::set<ContentId> listed;
  for (const ManifestEntry& entry : opened->manifest.entries) {
    if (entry.kind == ManifestEntryKind::Directory) {
      ++tally.directories;
      continue;
    }
    ++tally.files;
    std::uint64_t length = 0;
    for (const ManifestChunk& chunk : entry.chunks) {
      ++tally.chunks;
      length += chunk.plaintext_length;
      if (listed.insert(chunk.content_id).second) chunks.push_back(&chunk);
    }
    if (length != entry.plaintext_length) tally.failed = true;
    tally.bytes += entry.plaintext_length;
  }
  tally.damaged = damaged_chunks(chunks, keys, objects);
  if (!tally.damaged.empty()) tally.failed = true;
  return tally;
}

}  // namespace

TargetVerdict verify_commit(const std::filesystem::path& data_directory, const RelayStore& store,
                            const CommitToVerify& commit, ReceiptShape shape) {
  auto keys = load_target_keys(data_directory, commit.target_device_id);
  if (!keys) throw std::runtime_error("the keys of target " + commit.target_device_id + " are missing");
  const RepositorySecret secret(keys->repository_secret.span().first<RepositorySecret::kSize>());
  auto derived = secret.derive_keys();
  if (derived.has_error()) throw std::runtime_error("the target could not derive its repository keys");

  CommittedObjects objects(store, commit);
  const Tally tally = check_recovery_point(*derived, objects, commit);
  if (tally.failed) {
    TargetVerdict rejected;
    rejected.damaged_objects = tally.damaged;
    return rejected;
  }

  VerificationReceipt receipt{std::string(kVerificationReceiptSchema),
                              commit.commit_id,
                              commit.repository_id,
                              commit.agent_device_id,
                              commit.target_device_id,
                              format_rfc3339(system_clock().wall_now()),
                              tally.files,
                              tally.directories,
                              tally.chunks,
                              tally.bytes,
                              0};
  const std::string evidence = receipt.to_json();
  auto signer = shape == ReceiptShape::WrongKey ? Ed25519SigningKey::generate()
                                                : Ed25519SigningKey::from_seed(keys->signing_seed.span());
  if (!signer) throw std::runtime_error("the target's signing key is unusable");
  return TargetVerdict{true, base64url_encode(evidence), base64url_encode(signer->sign(evidence)), {}};
}

}  // namespace vqx::testservice
