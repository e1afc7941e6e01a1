/*
 * Builds a snapshot directory below the spool from a source folder, or hands back an earlier one
 * when reuse is allowed and a match turns up. The two wrappers only choose options; the controlled
 * function does the work. It first goes through the steps that need no snapshot directory (overlap
 * test, cleanup, reuse, preflight, room), then creates the directory and has one helper fill it.
 * What those steps found travels in a single struct, while the walk result and progress counters
 * change during the fill. The order is fixed: walk, check of the source, manifest, inventory,
 * resume metadata.
 */
#include "snapshot/prepare_snapshot.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "os/file_layer.h"
#include "os/private_file.h"
#include "remote_objects/snapshot_manifest.h"
#include "snapshot/cancel_check.h"
#include "snapshot/collect.h"
#include "snapshot/file_index_session.h"
#include "snapshot/fingerprints.h"
#include "snapshot/manifest_store.h"
#include "snapshot/preflight.h"
#include "snapshot/resume_metadata.h"
#include "snapshot/snapshot_reuse.h"
#include "snapshot/source_root.h"
#include "snapshot/spool_capacity.h"
#include "snapshot/spool_cleanup.h"
#include "snapshot/spool_layout.h"

namespace vqx {
namespace {

// `path` relative to `base`, "/"-joined, when `path` lies strictly below `base` (component-wise).
std::optional<std::string> path_below(const std::filesystem::path& base, const std::filesystem::path& path) {
  // Both iterators advance in step, so the shared components are used up before the rest is
  // joined. With base /a/b, the path /a/b/c/d gives "c/d", while /a/bc gives nothing, because "bc"
  // and "b" are compared as whole components.
  auto b = base.begin();
  auto p = path.begin();
  for (; b != base.end(); ++b, ++p) {
    if (b->empty()) continue;  // a trailing separator of the base
    if (p == path.end() || *b != *p) return std::nullopt;
  }
  std::string relative;
  for (; p != path.end(); ++p) {
    // A trailing separator of `path` shows up as an empty component; appending it would leave a
    // dangling "/" on the result.
    if (p->empty()) continue;
    if (!relative.empty()) relative += '/';
    relative += p->native();
  }
  // Nothing left over means the two paths are equal, which does not count as below. Callers that
  // care about equality test it themselves.
  if (relative.empty()) return std::nullopt;
  return relative;
}

// The directory is created first because canonical() fails on a path that does not exist.
// Resolving links and dot components matters for the later overlap test, which compares the spool
// with the source's canonical path component by component.
Result<std::filesystem::path> prepare_spool(const std::filesystem::path& spool) {
  VQX_RETURN_IF_ERROR(create_private_directory(spool));
  std::error_code error;
  std::filesystem::path canonical = std::filesystem::canonical(spool, error);
  if (error) return AgentError::io(error.value(), {"canonical", spool.string()});
  return canonical;
}

// The preflight, asking the source's file index (when the preparation keeps
// one) which files the walk will take from it.
Result<PreflightTotals> preflight_with_index(const SourceRoot& root, const std::filesystem::path& spool,
                                             const std::string& fingerprint, const RepositoryKeys& keys,
                                             const WalkContext& walk_context, bool use_file_index, UtcTime now) {
  // Works on a copy, so the pointer to the local index never reaches the caller's context, which
  // is used again for the real walk after this index is gone.
  WalkContext context = walk_context;
  // Declared outside the `if` because the context points at it until the preflight has returned.
  std::optional<FileIndexSession> index;
  if (use_file_index) {
    VQX_TRY(SecretBytes key, derive_file_index_key(keys));
    index.emplace(FileIndexSession::read_only(file_index_path(spool, fingerprint), std::move(key), now));
    context.file_index = &*index;
  }
  PreflightTotals totals;
  VQX_RETURN_IF_ERROR(preflight_entries(root.fd(), root.identity(), "", context, totals));
  // Checked after the count, so that a change noticed here ends the preparation before its room is
  // judged by these numbers.
  VQX_RETURN_IF_ERROR(root.check_unchanged());
  return totals;
}

// Room for what this preparation stores. Without a segment sink all of it
// must fit; with one, each segment has a budget, and a preparation whose new
// objects fit in one budget whole hands nothing on and counts no segment.
struct SpoolRoom {
  std::uint64_t segment_budget = 0;
  bool segmented = false;
};

// Decides whether the new objects stay in the spool whole or are handed on in segments, and fails
// when the spool has no room for them.
Result<SpoolRoom> spool_room(const std::filesystem::path& spool, const PreflightTotals& totals,
                             const PreparationOptions& options) {
  // Vouched files are part of the totals too, so taking them off leaves what has to be stored: 10
  // GiB in total with 9 GiB vouched asks room for 1 GiB. The values are unsigned, so the vouched
  // counts must not exceed the totals.
  const std::uint64_t bytes = totals.bytes - totals.vouched_bytes;
  const std::uint64_t files = totals.files - totals.vouched_files;
  if (!options.segment_sink) {
    VQX_RETURN_IF_ERROR(ensure_spool_capacity(spool, bytes, files, totals.manifest_estimate));
    return SpoolRoom{};
  }
  VQX_TRY(const std::uint64_t available, spool_free_bytes(spool));
  VQX_TRY(const std::uint64_t budget, spool_segment_budget(available, totals.manifest_estimate, options.spool_ceiling));
  // The formula is called with no manifest bytes, since the estimate already went into the budget,
  // and the fixed reserve is taken off again so that only the objects are compared with it.
  const std::uint64_t stored = spool_capacity_required(bytes, files, 0) - kSpoolReserveBytes;
  // Objects that exactly fill the budget still count as whole; one byte more makes the preparation
  // segmented.
  return SpoolRoom{.segment_budget = budget, .segmented = stored > budget};
}

// One fresh preparation after the preflight: everything that writes into the snapshot directory.
struct FreshPreparation {
  // The four references point at locals of prepare_snapshot_controlled(), so this struct must not
  // outlive that call.
  const SourceRoot& root;
  const RepositoryKeys& keys;
  const WalkContext& walk_context;
  const PreflightTotals& totals;
  std::string snapshot_id;
  std::string source_fingerprint;
  std::string preparation_profile;
  std::string created_at;
  // `started` is read before the preflight and also gives `created_at`; `now` is read after it and
  // is the time the inventory is validated against.
  UtcTime started;
  UtcTime now;
  bool use_file_index = false;
  // Left empty when the new objects fit in one budget, even if the caller supplied a sink.
  SegmentSink segment_sink;
  std::uint64_t segment_budget = 0;
};

// The walk with the file index of this source, when the preparation keeps one.
Result<void> collect_with_index(const FreshPreparation& fresh, const std::filesystem::path& directory,
                                WalkContext& context, CollectedWalk& walk, ProgressState& progress) {
  if (!fresh.use_file_index) return collect_entries(fresh.root.fd(), fresh.root.identity(), "", context, walk, progress);
  VQX_TRY(SecretBytes key, derive_file_index_key(fresh.keys));
  // Two paths are involved: the source's index in the spool, which is the parent of the snapshot
  // directory, and a pending file inside the snapshot directory, where the removal after a failure
  // reaches it.
  VQX_TRY(FileIndexSession index,
          FileIndexSession::start(file_index_path(directory.parent_path(), fresh.source_fingerprint),
                                  directory / kPendingFileIndexName, std::move(key), fresh.started, fresh.now));
  context.file_index = &index;
  VQX_RETURN_IF_ERROR(collect_entries(fresh.root.fd(), fresh.root.identity(), "", context, walk, progress));
  // The session ends with this function but the context lives on, so the pointer is cleared before
  // it can dangle. A failed walk has already returned above, so finish() runs only after a
  // complete one.
  context.file_index = nullptr;
  return index.finish();
}

// What outlives the manifest once it is freed: the description of its stored set and the
// fingerprint of the source state.
struct ManifestOutcome {
  StoredManifestSet set;
  std::string state_fingerprint;
};

// Builds the manifest from the walk's entries (which it takes), stores its
// set and returns what the resume metadata needs of it; the manifest itself
// is gone on return, before the inventory is turned into descriptors.
Result<ManifestOutcome> store_manifest(const FreshPreparation& fresh, const std::filesystem::path& objects,
                                       CollectedWalk& walk) {
  // The entries are moved out here, so `walk.entries` must not be read afterwards.
  // `walk.inventory` stays usable and is passed to the store below.
  VQX_TRY(const SnapshotManifest manifest, SnapshotManifest::create(fresh.snapshot_id, fresh.source_fingerprint,
                                                                    fresh.created_at, std::move(walk.entries)));
  VQX_TRY(std::string state_fingerprint, source_state_fingerprint(fresh.keys, manifest));
  VQX_TRY(StoredManifestSet set, store_manifest_set(objects, fresh.keys, manifest, walk.inventory));
  return ManifestOutcome{.set = std::move(set), .state_fingerprint = std::move(state_fingerprint)};
}

// Does the walk, stores the manifest and writes the metadata files. The inventory comes after the
// flush of the objects directory, so that it does not name objects that are not yet durable.
// Errors are simply returned; the caller removes the directory.
Result<PreparedSnapshot> fill_snapshot_directory(const FreshPreparation& fresh, const std::filesystem::path& directory,
                                                 const ProgressObserver* observer) {
  const std::filesystem::path objects = directory / kObjectsDirectoryName;
  VQX_RETURN_IF_ERROR(make_private_directory(objects));

  // A second copy of the shared context, completed with the keys and the objects directory that
  // the preflight ran without.
  WalkContext context = fresh.walk_context;
  context.keys = &fresh.keys;
  context.objects_directory = objects;
  ProgressState progress{.total_files = fresh.totals.files, .total_bytes = fresh.totals.bytes, .observer = observer};
  CollectedWalk walk;
  walk.segments = SpoolSegments(fresh.segment_sink, fresh.segment_budget, fresh.source_fingerprint);
  // Sized once from the count, so a walk of many files does not hold the entries twice while the list grows.
  walk.entries.reserve(static_cast<std::size_t>(
      std::min<std::uint64_t>(saturating_add(fresh.totals.files, fresh.totals.directories), kMaxManifestEntries)));
  VQX_RETURN_IF_ERROR(collect_with_index(fresh, directory, context, walk, progress));

  // Must precede the manifest, so that none is built from a walk whose root was found changed.
  VQX_RETURN_IF_ERROR(fresh.root.check_unchanged());
  // The last look at the cancel marker in this function; from here on only an error, or an
  // observer that refuses an event, stops the preparation.
  VQX_RETURN_IF_ERROR(ensure_not_cancelled(context.cancel_marker));
  // From here on the scanned values are the totals.
  progress.total_files = progress.files_scanned;
  // The preflight's count can differ from the walk's when files come or go in between: 100 counted
  // but 98 scanned ends up reported as 98 of 98.
  progress.total_bytes = progress.bytes_scanned;
  progress.objects_prepared = walk.inventory.size();
  VQX_RETURN_IF_ERROR(progress.emit(kPhaseFinalizing));

  VQX_TRY(const ManifestOutcome stored, store_manifest(fresh, objects, walk));
  // Counted again because the manifest's own objects belong in the inventory as well: validate()
  // refuses a snapshot that does not list its manifest id.
  progress.objects_prepared = walk.inventory.size();
  VQX_RETURN_IF_ERROR(progress.emit(kPhaseFinalizing));
  // Object files are written without a flush each; one flush of the directory makes the set durable.
  VQX_RETURN_IF_ERROR(flush_directory(objects));

  PreparedSnapshot snapshot{
      .snapshot_id = fresh.snapshot_id,
      .manifest_id = stored.set.manifest_id,
      .objects = take_descriptors(walk.inventory),
      .prepared_at = fresh.created_at,
      .source_fingerprint = fresh.source_fingerprint,
      .source_state_fingerprint = stored.state_fingerprint,
      .preparation_profile = fresh.preparation_profile,
      .total_files = progress.files_scanned,
      .total_bytes = progress.bytes_scanned,
      .segmented_manifest = stored.set.segmented,
  };
  // Validates before creating the file. The resume file follows because the inventory can be
  // loaded without it, whereas a resume file alone is of no use.
  VQX_RETURN_IF_ERROR(write_inventory(directory / kInventoryFileName, snapshot, fresh.now));
  VQX_RETURN_IF_ERROR(write_resume_metadata(directory / kResumeFileName, ResumeMetadata::from_prepared(snapshot)));
  VQX_RETURN_IF_ERROR(flush_directory(directory));
  return snapshot;
}

}  // namespace

Result<PreparedSnapshotLocation> prepare_snapshot_controlled(const std::filesystem::path& source,
                                                             const std::filesystem::path& spool,
                                                             const RepositorySecret& secret,
                                                             const PreparationOptions& options, bool allow_reuse) {
  // An empty observer becomes a null pointer, for which events are dropped. The pointer leads into
  // `options`, so it is good only for the duration of this call.
  const ProgressObserver* observer = options.observer ? &options.observer : nullptr;
  VQX_RETURN_IF_ERROR(ensure_not_cancelled(options.cancel_marker));
  VQX_TRY(const SourceRoot root, SourceRoot::open(source));

  VQX_TRY(const std::filesystem::path canonical_spool, prepare_spool(spool));
  const std::filesystem::path& canonical_source = root.canonical_path();
  // A source inside the spool would make the walk take in its own output. The reverse nesting is
  // accepted: for source /data and spool /data/spool, the walk context below carries "spool" as
  // the spool's relative path.
  if (canonical_source == canonical_spool || path_below(canonical_spool, canonical_source)) {
    return AgentError::invalid_input(kSourceOverlapsSpool);
  }

  VQX_TRY(const RepositoryKeys keys, secret.derive_keys());
  // Device and inode go in beside the path, so a different folder later put at the same path does
  // not pass for this one.
  const std::string fingerprint =
      source_fingerprint(keys, canonical_source.native(), root.identity().device, root.identity().inode);
  const std::string profile = preparation_profile(options.exclusions);

  // Runs before the reuse lookup and the room check, so that what it removes is neither offered
  // for reuse nor counted as occupied space.
  VQX_RETURN_IF_ERROR(cleanup_interrupted_spool(canonical_spool, options.cancel_marker, options.clock->wall_now()));
  if (allow_reuse) {
    VQX_TRY(auto reusable, find_reusable_snapshot(canonical_spool, ReuseQuery{
                                                                       .source_fingerprint = fingerprint,
                                                                       .preparation_profile = profile,
                                                                       .keys = &keys,
                                                                       .cancel_marker = options.cancel_marker,
                                                                       .observer = observer,
                                                                       .now = options.clock->wall_now(),
                                                                   }));
    // This call has not created a snapshot directory yet, so there is nothing to undo on this
    // return.
    if (reusable) return std::move(*reusable);
  }

  const WalkContext context{
      .cancel_marker = options.cancel_marker,
      .exclusions = options.exclusions,
      .spool_relative_path = path_below(canonical_source, canonical_spool),
      .keys = nullptr,
      .objects_directory = {},
      .observer = observer,
  };
  VQX_RETURN_IF_ERROR(report_progress(observer, PreparationProgress{.phase = kPhasePreflight}));
  // Taken before any file is counted or read, so the snapshot's date is not later than the
  // contents it records.
  const UtcTime started = options.clock->wall_now();
  VQX_TRY(const PreflightTotals totals, preflight_with_index(root, canonical_spool, fingerprint, keys, context,
                                                               options.use_file_index, options.clock->wall_now()));
  // Room is asked for what this preparation stores: the files the index does
  // not vouch for and the manifest. A chunk the transfer must bring back from
  // the source is stored only once the relay reported it missing.
  VQX_TRY(const SpoolRoom room, spool_room(canonical_spool, totals, options));

  VQX_TRY(std::string snapshot_id, SnapshotManifest::generate_snapshot_id());
  const std::filesystem::path directory = canonical_spool / snapshot_id;
  // Created exclusively: only a directory this preparation made is ever removed by its failure.
  VQX_RETURN_IF_ERROR(make_private_directory(directory));
  // Held in a named local so that the claim lasts until the function returns, past the whole fill.
  auto claim = claim_snapshot_directory(directory);
  // The result of the removal is dropped on purpose, here and below, so that the caller sees the
  // error that caused it.
  if (claim.has_error()) {
    (void)remove_snapshot_directory(directory);
    return std::move(claim).error();
  }
  const FreshPreparation fresh{
      .root = root,
      .keys = keys,
      .walk_context = context,
      .totals = totals,
      .snapshot_id = std::move(snapshot_id),
      .source_fingerprint = fingerprint,
      .preparation_profile = profile,
      .created_at = format_rfc3339(started),
      .started = started,
      .now = options.clock->wall_now(),
      .use_file_index = options.use_file_index,
      .segment_sink = room.segmented ? options.segment_sink : nullptr,
      .segment_budget = room.segment_budget,
  };
  // Every failure of the fill, cancellation and a refusing observer included, comes back through
  // this one result, so a single branch handles the removal.
  auto filled = fill_snapshot_directory(fresh, directory, observer);
  if (filled.has_error()) {
    (void)remove_snapshot_directory(directory);
    return std::move(filled).error();
  }
  return PreparedSnapshotLocation{.snapshot = std::move(filled).value(), .directory = directory};
}

// The default options carry no sink and no file index, so a source that does not fit in the spool
// is refused and no file is vouched for.
Result<PreparedSnapshotLocation> prepare_snapshot(const std::filesystem::path& source,
                                                  const std::filesystem::path& spool, const RepositorySecret& secret) {
  return prepare_snapshot_controlled(source, spool, secret, PreparationOptions{}, false);
}

// Turns on both reuse and the file index. The segment sink stays empty, so through this entry
// point a backup that does not fit in the spool is refused, not segmented.
Result<PreparedSnapshotLocation> prepare_or_resume_snapshot_with_exclusions(
    const std::filesystem::path& source, const std::filesystem::path& spool, const RepositorySecret& secret,
    std::vector<std::string> exclusions, std::optional<std::filesystem::path> cancel_marker,
    ProgressObserver observer) {
  PreparationOptions options;
  options.exclusions = std::move(exclusions);
  options.cancel_marker = std::move(cancel_marker);
  options.observer = std::move(observer);
  options.use_file_index = true;
  return prepare_snapshot_controlled(source, spool, secret, options, true);
}

}  // namespace vqx
