#include "snapshot/collect.h"

#include <cerrno>

#include "chunking/fastcdc_config.h"
#include "os/fd_io.h"
#include "remote_objects/compression_policy.h"
#include "snapshot/cancel_check.h"
#include "snapshot/directory_names.h"
#include "snapshot/file_index_session.h"
#include "snapshot/walk_messages.h"
#include "snapshot/walk_steps.h"

namespace vqx {
namespace {

// Keeps the permission bits with set-user-ID, set-group-ID and sticky, and drops the file type:
// 0100644 becomes 0644.
std::uint32_t mode_bits(const struct stat& status) { return static_cast<std::uint32_t>(status.st_mode) & 07777; }

// Protects and stores one chunk, unless an identical chunk is already part of
// this snapshot: then its stored object serves both, and the chunk is neither
// compressed nor encrypted a second time.
Result<ContentId> store_chunk(std::span<const std::uint8_t> bytes, const WalkContext& context, CollectedWalk& walk) {
  if (bytes.empty() || bytes.size() > kMaxChunkPlaintext) return AgentError::object(ObjectError::InvalidManifest);
  const ContentId id = keyed_content_id(*context.keys, ContentIdLabel::Chunk, bytes);
  if (walk.inventory.contains(id)) return id;
  VQX_TRY(const ProtectedObject object,
          walk.protector.protect_object(*context.keys, ObjectKind::Chunk, id, bytes, kStandardCompressionPolicy));
  VQX_TRY(ObjectDescriptor stored, store_object(context.objects_directory, object));
  VQX_RETURN_IF_ERROR(add_to_inventory(walk.inventory, id, stored));
  VQX_RETURN_IF_ERROR(
      walk.segments.add(context.objects_directory.parent_path(), id, stored.encoded_length, walk.inventory));
  return id;
}

Result<std::vector<ManifestChunk>> chunk_file(const UniqueFd& file, const WalkContext& context, CollectedWalk& walk,
                                              ProgressState& progress) {
  // The stream owns (and closes) a duplicate, so the original stays open for the status taken afterwards.
  VQX_TRY(UniqueFd duplicate, duplicate_descriptor(file.get()));
  auto stream = chunk_reader(std::move(duplicate), kChunkingProfile, std::move(walk.read_buffer));
  if (stream.has_error()) return AgentError::invalid_input(kInvalidChunkingProfile);

  std::vector<ManifestChunk> chunks;
  Result<void> outcome = ok();
  for (;;) {
    outcome = ensure_not_cancelled(context.cancel_marker);
    if (outcome.has_error()) break;
    auto next = stream->next();
    if (next.has_error()) {
      outcome = std::move(next).error();
      break;
    }
    if (!next.value()) break;
    const std::span<const std::uint8_t> bytes = next.value()->bytes;
    auto id = store_chunk(bytes, context, walk);
    if (id.has_error()) {
      outcome = std::move(id).error();
      break;
    }
    chunks.push_back(ManifestChunk{.content_id = id.value(), .plaintext_length = static_cast<std::uint32_t>(bytes.size())});
    progress.bytes_scanned = saturating_add(progress.bytes_scanned, bytes.size());
    progress.objects_prepared = walk.inventory.size();
    outcome = progress.emit(kPhaseChunking);
    if (outcome.has_error()) break;
  }
  // The read buffer goes back for the next file whatever happened (the stream wipes it first).
  walk.read_buffer = stream->take_buffer();
  if (outcome.has_error()) return std::move(outcome).error();
  return chunks;
}

// Records a file the index vouches for without opening it; false when it must be read.
Result<bool> collect_unchanged_file(WalkEntry& entry, const WalkContext& context, CollectedWalk& walk,
                                    ProgressState& progress) {
  // The status the walk took of this name a moment ago: nothing is opened.
  const struct stat& status = entry.status;
  // A null record sends the caller on to open and read the file.
  const FileIndexRecord* record = context.file_index->unchanged(entry.child.text, status);
  if (record == nullptr) return false;

  std::vector<ManifestChunk> chunks;
  chunks.reserve(record->chunks.size());
  for (const FileIndexChunk& chunk : record->chunks) {
    chunks.push_back(ManifestChunk{.content_id = chunk.content_id, .plaintext_length = chunk.plaintext_length});
    // A chunk this walk already holds keeps the object known for it; any other enters the
    // inventory with the object the index remembers, and no object file is written here.
    if (!walk.inventory.contains(chunk.content_id)) {
      VQX_RETURN_IF_ERROR(add_to_inventory(walk.inventory, chunk.content_id, chunk.stored_object()));
    }
  }
  VQX_RETURN_IF_ERROR(context.file_index->record_unchanged(*record));
  VQX_TRY(ManifestEntry recorded, ManifestEntry::file(std::move(entry.child.text), record->status.size,
                                                      modified_unix_nanos(status), mode_bits(status),
                                                      std::move(chunks)));
  walk.entries.push_back(std::move(recorded));
  progress.bytes_scanned = saturating_add(progress.bytes_scanned, record->status.size);
  progress.objects_prepared = walk.inventory.size();
  progress.files_scanned = saturating_add(progress.files_scanned, 1);
  VQX_RETURN_IF_ERROR(progress.emit(kPhaseScanning));
  return true;
}

// A name that vanished before it could be opened is skipped without an entry, while any other open
// failure ends the walk. The manifest entry is appended last, after the checks that follow the
// read.
Result<void> collect_file(int directory_fd, const std::string& name, WalkEntry entry, const WalkContext& context,
                          CollectedWalk& walk, ProgressState& progress) {
  if (context.file_index != nullptr) {
    VQX_TRY(const bool taken, collect_unchanged_file(entry, context, walk, progress));
    if (taken) return ok();
  }
  auto opened = open_entry_at(directory_fd, name, false);
  if (opened.has_error()) {
    if (entry_is_missing(opened.error())) return ok();
    return explain_open_failure(std::move(opened).error(), entry.child.text);
  }
  const UniqueFd file = std::move(opened).value();
  // This status comes from the open descriptor, so it describes the file being read even if its
  // name is replaced meanwhile. The size, time and mode in the manifest are taken from it.
  VQX_TRY(const struct stat before, descriptor_status(file.get()));
  if (!entry.identity.matches_opened(before)) return AgentError::invalid_input(kSourceChanged);

  auto chunked = chunk_file(file, context, walk, progress);
  if (chunked.has_error()) return explain_entry_failure(std::move(chunked).error(), entry.child.text);
  std::vector<ManifestChunk> chunks = std::move(chunked).value();

  VQX_TRY(const struct stat after, descriptor_status(file.get()));
  // A write during the read could leave chunks from two states of the file, so a difference
  // between the two statuses ends the walk before an entry is made.
  if (!same_open_file(before, after)) return AgentError::invalid_input(kSourceChanged);
  VQX_TRY(const bool present, still_same_entry(directory_fd, name, entry.identity));
  (void)present;  // a file removed after it was read completely is still recorded
  if (context.file_index != nullptr) {
    // The index gets the file only after the checks above, and before the path and chunks are
    // moved into the manifest entry below.
    VQX_RETURN_IF_ERROR(context.file_index->record_read(entry.child.text, before, chunks, walk.inventory));
  }

  VQX_TRY(ManifestEntry recorded,
          ManifestEntry::file(std::move(entry.child.text), static_cast<std::uint64_t>(before.st_size),
                              modified_unix_nanos(before), mode_bits(before), std::move(chunks)));
  walk.entries.push_back(std::move(recorded));
  progress.files_scanned = saturating_add(progress.files_scanned, 1);
  return progress.emit(kPhaseScanning);
}

// The directory's own entry is built before the descent, with the status seen then, but appended
// after it, so children precede their directory in walk.entries.
Result<void> collect_directory(int directory_fd, const std::string& name, WalkEntry entry, const WalkContext& context,
                               CollectedWalk& walk, ProgressState& progress) {
  auto opened = open_entry_at(directory_fd, name, true);
  if (opened.has_error()) {
    if (entry_is_missing(opened.error())) return ok();
    return explain_open_failure(std::move(opened).error(), entry.child.text);
  }
  const UniqueFd directory = std::move(opened).value();
  VQX_TRY(const struct stat status, descriptor_status(directory.get()));
  if (!entry.identity.matches_opened(status)) return AgentError::invalid_input(kSourceChanged);

  // The path is copied here, not moved, because collect_entries still needs it for the children.
  VQX_TRY(ManifestEntry recorded,
          ManifestEntry::directory(entry.child.text, modified_unix_nanos(status), mode_bits(status)));
  // The count shows later whether the descent recorded anything: 10 before and 12 after keeps a
  // vanished directory, 10 and 10 drops it.
  const std::size_t entries_before = walk.entries.size();
  VQX_RETURN_IF_ERROR(collect_entries(directory.get(), entry.identity, entry.child.text, context, walk, progress));

  VQX_TRY(const bool present, still_same_entry(directory_fd, name, entry.identity));
  // A directory that vanished after its walk is kept only when something inside it was recorded.
  if (present || walk.entries.size() != entries_before) walk.entries.push_back(std::move(recorded));
  return ok();
}

}  // namespace

Result<void> collect_entries(int directory_fd, const AtEntryIdentity& directory, const std::string& relative,
                             const WalkContext& context, CollectedWalk& walk, ProgressState& progress) {
  VQX_RETURN_IF_ERROR(ensure_not_cancelled(context.cancel_marker));
  VQX_RETURN_IF_ERROR(still_same_directory(directory_fd, directory));
  auto listed = read_directory_names(directory_fd);
  if (listed.has_error()) return explain_entry_failure(std::move(listed).error(), relative);
  const std::vector<std::string> names = std::move(listed).value();
  for (const std::string& name : names) {
    VQX_RETURN_IF_ERROR(ensure_not_cancelled(context.cancel_marker));
    VQX_TRY(std::optional<WalkEntry> entry, inspect_entry(directory_fd, relative, name, context));
    if (!entry) continue;
    if (entry->identity.kind == EntryKind::Directory) {
      VQX_RETURN_IF_ERROR(collect_directory(directory_fd, name, std::move(*entry), context, walk, progress));
    } else {
      VQX_RETURN_IF_ERROR(collect_file(directory_fd, name, std::move(*entry), context, walk, progress));
    }
  }
  return still_same_directory(directory_fd, directory);
}

}  // namespace vqx
