/*
 * Searches the spool for an earlier preparation that can be sent as it is. Directories are first
 * filtered by their small record files and sorted, then verified one after another until one
 * passes: its objects, then its manifest graph, then the agreement of record, manifest and
 * inventory. Errors travel in two ways: a plain error rejects one candidate, while one also stored
 * in `fatal` must end the whole search, so a caller has to look at `fatal` before the result.
 */
#include "snapshot/snapshot_reuse.h"

#include <algorithm>
#include <set>
#include <system_error>
#include <vector>

#include "remote_objects/manifest_set.h"
#include "remote_objects/object_protector.h"
#include "snapshot/cancel_check.h"
#include "snapshot/fingerprints.h"
#include "snapshot/spool_cleanup.h"
#include "snapshot/spool_layout.h"
#include "snapshot/spool_objects.h"
#include "snapshot/spool_segment_store.h"

namespace vqx {
namespace {

AgentError mismatch() { return AgentError::invalid_input(kManifestInventoryMismatch); }

// Progress of a verification: the candidate's totals, objects verified so far.
Result<void> report_resuming(const ReuseQuery& query, const PreparedSnapshot& candidate, std::uint64_t verified,
                             bool resumed, std::optional<AgentError>& fatal) {
  // No folder is walked during a verification, so the scanned figures equal the totals from the
  // start and just the object count moves.
  auto reported = report_progress(query.observer, PreparationProgress{
                                                      .phase = kPhaseResuming,
                                                      .files_scanned = candidate.total_files,
                                                      .bytes_scanned = candidate.total_bytes,
                                                      .objects_prepared = verified,
                                                      .total_files = candidate.total_files,
                                                      .total_bytes = candidate.total_bytes,
                                                      .resumed_preparation = resumed,
                                                  });
  // The returned error unwinds the verification, and the copy in `fatal` tells the search not to
  // try the next candidate.
  if (reported.has_error()) fatal = reported.error();
  return reported;
}

// Reads and opens every stored object once; returns the root object.
Result<ProtectedObject> verify_objects(const PreparedSnapshotLocation& candidate, const ReuseQuery& query,
                                       std::optional<AgentError>& fatal) {
  const PreparedSnapshot& snapshot = candidate.snapshot;
  ObjectProtector protector;
  std::optional<ProtectedObject> root;
  std::uint64_t verified = 0;
  for (const ObjectDescriptor& descriptor : snapshot.objects) {
    // Asked before each object, so a cancellation waits for the work on one object at most.
    if (auto cancelled = ensure_not_cancelled(query.cancel_marker); cancelled.has_error()) {
      fatal = cancelled.error();
      return std::move(cancelled).error();
    }
    // A missing or damaged object returns here without setting `fatal`, so it rejects this
    // candidate and the search goes on.
    VQX_TRY(ProtectedObject object, read_validated_spool_object(candidate.directory, descriptor));
    if (object.kind() == ObjectKind::Manifest) {
      // Exactly one manifest-kind object, the root the inventory names.
      if (descriptor.content_id != snapshot.manifest_id || root) return mismatch();
      // The root is kept unopened here; verify_prepared_candidate passes it to open_manifest_set.
      root.emplace(std::move(object));
    } else {
      // The plaintext is dropped at once: opening serves to prove that the object decrypts under
      // the repository keys. `query.keys` is null by default and must be set before a
      // verification.
      VQX_TRY(const SecretBytes plaintext, protector.open_chunk(*query.keys, object));
    }
    ++verified;
    VQX_RETURN_IF_ERROR(report_resuming(query, snapshot, verified, false, fatal));
  }
  if (!root) return mismatch();
  return std::move(*root);
}

// Every chunk the manifest lists, every segment and the root: exactly the inventory.
Result<void> check_object_set(const PreparedSnapshot& snapshot, const OpenedManifestSet& opened) {
  // A set counts a chunk once even when several files share it, as the size comparison below
  // needs.
  std::set<ContentId> expected;
  for (const ManifestEntry& entry : opened.manifest.entries) {
    for (const ManifestChunk& chunk : entry.chunks) expected.insert(chunk.content_id);
  }
  expected.insert(opened.segment_ids.begin(), opened.segment_ids.end());
  expected.insert(opened.root_ids.begin(), opened.root_ids.end());

  VQX_TRY(const ContentId manifest_id, ContentId::parse(snapshot.manifest_id));
  // Equal sizes and the membership test below together rule out both missing and extra objects.
  // With a, b and c expected, the inventory a, b fails on size and a, b, d fails at d. This relies
  // on the inventory listing distinct ids.
  if (!expected.contains(manifest_id) || expected.size() != snapshot.objects.size()) return mismatch();
  for (const ObjectDescriptor& descriptor : snapshot.objects) {
    auto id = ContentId::parse(descriptor.content_id);
    if (id.has_error() || !expected.contains(id.value())) return mismatch();
  }
  return ok();
}

// Directories that do not load or do not match are passed over in silence; a failure to list the
// spool itself is an error.
Result<std::vector<PreparedSnapshotLocation>> list_candidates(const std::filesystem::path& spool,
                                                              const ReuseQuery& query) {
  std::vector<PreparedSnapshotLocation> candidates;
  std::error_code error;
  std::filesystem::directory_iterator entries(spool, error);
  // The error_code forms do not throw. A failed open or step ends the loop, and the test after it
  // tells that apart from the normal end.
  for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
    const std::filesystem::path& path = entries->path();
    std::error_code type_error;
    // is_directory follows links, so a link to a directory has to be ruled out by is_symlink.
    if (!valid_snapshot_directory_name(path.filename().native()) || entries->is_symlink(type_error) ||
        !entries->is_directory(type_error)) {
      continue;
    }
    auto loaded = load_prepared(path, query.now);
    if (loaded.has_error()) continue;
    PreparedSnapshot& snapshot = loaded.value();
    // These comparisons need just the loaded record, so unsuitable snapshots drop out before any
    // object is read and decrypted.
    if (snapshot.source_fingerprint != query.source_fingerprint ||
        snapshot.preparation_profile != query.preparation_profile ||
        !prepared_snapshot_is_fresh(snapshot.prepared_at, query.now)) {
      continue;
    }
    candidates.push_back(PreparedSnapshotLocation{.snapshot = std::move(snapshot), .directory = path});
  }
  if (error) return AgentError::io(error.value(), {"list", spool.string()});
  // The newest first; RFC 3339 texts in one format order like their times.
  std::stable_sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) {
    return a.snapshot.prepared_at > b.snapshot.prepared_at;
  });
  return candidates;
}

}  // namespace

Result<void> verify_prepared_candidate(const PreparedSnapshotLocation& candidate, const ReuseQuery& query,
                                       std::optional<AgentError>& fatal) {
  const PreparedSnapshot& snapshot = candidate.snapshot;
  VQX_TRY(const ProtectedObject root, verify_objects(candidate, query, fatal));

  SpoolSegmentStore segments(candidate, query.cancel_marker);
  auto opened = open_manifest_set(*query.keys, root, segments);
  if (opened.has_error()) {
    // Reading segments can be cancelled as well. That must reach `fatal`; any other failure
    // becomes a plain rejection.
    if (opened.error().is(ErrorKind::Cancelled)) {
      fatal = opened.error();
      return std::move(opened).error();
    }
    return AgentError::invalid_input(kManifestGraphUnverified);
  }
  const OpenedManifestSet& set = opened.value();

  // Recomputed from the opened manifest, so the value in the unencrypted resume record has to
  // agree with the encrypted content.
  VQX_TRY(const std::string state, source_state_fingerprint(*query.keys, set.manifest));
  if (set.manifest.snapshot_id != snapshot.snapshot_id || set.manifest.source_id != snapshot.source_fingerprint ||
      set.manifest.created_at != snapshot.prepared_at || state != snapshot.source_state_fingerprint ||
      set.segmented != snapshot.segmented_manifest || set.root_ids.size() != 1) {
    return mismatch();
  }
  VQX_RETURN_IF_ERROR(check_object_set(snapshot, set));
  // The resumed flag is reported after all checks have passed. The observer can still refuse here,
  // which sets `fatal` and ends the search.
  return report_resuming(query, snapshot, snapshot.objects.size(), true, fatal);
}

// A snapshot whose unchanged files came from the file index lists chunks it
// does not hold; its verification fails at the first absent object, so it is
// never resumed and a fresh preparation (helped by the same index) follows.
Result<std::optional<PreparedSnapshotLocation>> find_reusable_snapshot(const std::filesystem::path& spool,
                                                                       const ReuseQuery& query) {
  VQX_TRY(std::vector<PreparedSnapshotLocation> candidates, list_candidates(spool, query));
  for (PreparedSnapshotLocation& candidate : candidates) {
    std::optional<AgentError> fatal;
    const auto verified = verify_prepared_candidate(candidate, query, fatal);
    // Must come before the test of the result: otherwise a cancelled verification would count as a
    // rejection, and the directory could be deleted below.
    if (fatal) return std::move(*fatal);
    if (verified.has_value()) {
      candidate.resumed = true;
      return std::optional<PreparedSnapshotLocation>(std::move(candidate));
    }
    // A directory whose time cannot be read stays, as does one still within the grace period. A
    // failed removal ends the search with its error.
    const auto modified = directory_modified_time(candidate.directory);
    if (modified && older_than(*modified, query.now, kInterruptedSnapshotGraceSeconds)) {
      VQX_RETURN_IF_ERROR(remove_snapshot_directory(candidate.directory));
    }
  }
  // An empty optional is a success: nothing can be reused and the caller prepares afresh.
  return std::optional<PreparedSnapshotLocation>();
}

}  // namespace vqx
