#include "snapshot/chunk_regeneration.h"

#include <cerrno>
#include <set>

#include "os/at_entry_identity.h"
#include "os/fd_io.h"
#include "os/file_layer.h"
#include "remote_objects/compression_policy.h"
#include "remote_objects/manifest_set.h"
#include "secrets/secret_bytes.h"
#include "snapshot/fingerprints.h"
#include "snapshot/source_root.h"
#include "snapshot/spool_layout.h"
#include "snapshot/spool_objects.h"
#include "snapshot/spool_segment_store.h"
#include "snapshot/walk_messages.h"

namespace vqx {
namespace {

bool object_file_absent(const std::filesystem::path& objects, const std::string& content_id) {
  return path_absent(objects / content_id);
}

// Opens the file at `relative_path` below the root one no-follow component at a time.
Result<UniqueFd> open_below(const SourceRoot& root, const std::string& relative_path) {
  // Owns the descriptor of the current parent directory, which the plain number in the next
  // variable only borrows.
  UniqueFd directory;
  int at = root.fd();
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = relative_path.find('/', start);
    const std::string name = relative_path.substr(start, slash == std::string::npos ? slash : slash - start);
    // The last argument is true while a slash follows, so that component is opened as a directory.
    // For "a/b.txt", "a" is opened with true, start becomes 2, and "b.txt" is opened with false
    // and returned.
    VQX_TRY(UniqueFd opened, open_entry_at(at, name, slash != std::string::npos));
    if (slash == std::string::npos) return opened;
    // The old parent may be replaced only now, after the child has been opened relative to it.
    directory = std::move(opened);
    at = directory.get();
    start = slash + 1;
  }
}

}  // namespace

ChunkRegenerator::ChunkRegenerator(std::filesystem::path source, const PreparedSnapshotLocation& prepared,
                                   const RepositoryKeys& keys, std::filesystem::path file_index)
    : source_(std::move(source)), prepared_(prepared), keys_(keys), file_index_(std::move(file_index)) {}

// The result of the removal is ignored, so the caller sees the source change and not a cleanup
// failure.
AgentError ChunkRegenerator::source_changed() {
  (void)remove_if_present(file_index_);
  return AgentError::invalid_input(kSourceChanged);
}

// Builds the map from the manifest, not from the source folder. A chunk that occurs several times
// is recorded at its first place only.
Result<void> ChunkRegenerator::locate_absent_chunks() {
  const PreparedSnapshot& snapshot = prepared_.snapshot;
  const ObjectDescriptor* root_descriptor = snapshot.find_object(snapshot.manifest_id);
  if (root_descriptor == nullptr) return AgentError::invalid_input(kSourceChanged);
  VQX_TRY(const ProtectedObject root, read_validated_spool_object(prepared_.directory, *root_descriptor));
  const std::optional<std::filesystem::path> no_cancel;
  SpoolSegmentStore segments(prepared_, no_cancel);
  VQX_TRY(const OpenedManifestSet opened, open_manifest_set(keys_, root, segments));

  const std::filesystem::path objects = prepared_.directory / kObjectsDirectoryName;
  // Remembers ids whose object file exists, so a repeated chunk costs no second look at the disk.
  std::set<ContentId> present;
  std::map<ContentId, Location> locations;
  for (const ManifestEntry& entry : opened.manifest.entries) {
    std::uint64_t offset = 0;
    for (const ManifestChunk& chunk : entry.chunks) {
      if (!present.contains(chunk.content_id) && !locations.contains(chunk.content_id)) {
        if (object_file_absent(objects, chunk.content_id.to_hex())) {
          locations.emplace(chunk.content_id, Location{entry.relative_path, offset, chunk.plaintext_length,
                                                       entry.plaintext_length, entry.modified_unix_nanos});
        } else {
          present.insert(chunk.content_id);
        }
      }
      // Advances for present and repeated chunks too, because offsets count from the start of the
      // file: lengths 4, 4 and 2 start at 0, 4 and 8.
      offset += chunk.plaintext_length;
    }
  }
  // Set only after the whole walk has succeeded, so an earlier error leaves the map unset and the
  // next regenerate call tries again.
  locations_ = std::move(locations);
  return ok();
}

Result<ObjectDescriptor> ChunkRegenerator::restore(const Location& where, const ContentId& id) {
  VQX_TRY(const SourceRoot root, SourceRoot::open(source_));
  // The folder must be the one this snapshot was prepared from.
  const std::string fingerprint = source_fingerprint(keys_, root.canonical_path().native(), root.identity().device,
                                                     root.identity().inode);
  if (fingerprint != prepared_.snapshot.source_fingerprint) return source_changed();
  auto opened = open_below(root, where.relative_path);
  if (opened.has_error()) return source_changed();
  const UniqueFd file = std::move(opened).value();
  VQX_TRY(const struct stat before, descriptor_status(file.get()));
  if (!is_regular_status(before) || static_cast<std::uint64_t>(before.st_size) != where.file_size ||
      modified_unix_nanos(before) != where.modified_unix_nanos) {
    return source_changed();
  }
  SecretBytes bytes(where.length);
  VQX_TRY(const std::size_t read, read_full_at(file.get(), bytes.span(), where.offset));
  if (read < where.length) return source_changed();
  VQX_TRY(const struct stat after, descriptor_status(file.get()));
  if (!same_open_file(before, after) || verify_content_id(keys_, ContentIdLabel::Chunk, bytes.span(), id).has_error()) {
    return source_changed();
  }
  VQX_TRY(const ProtectedObject object,
          protector_.protect_object(keys_, ObjectKind::Chunk, id, bytes.span(), kStandardCompressionPolicy));
  return store_object(prepared_.directory / kObjectsDirectoryName, object);
}

// An id not in the map is reported as a changed source. That covers a chunk the manifest does not
// list and one whose object file existed when the map was built.
Result<ObjectDescriptor> ChunkRegenerator::regenerate(const ObjectDescriptor& absent) {
  VQX_TRY(const ContentId id, ContentId::parse(absent.content_id));
  if (!locations_) VQX_RETURN_IF_ERROR(locate_absent_chunks());
  const auto found = locations_->find(id);
  if (found == locations_->end()) return source_changed();
  VQX_TRY(ObjectDescriptor stored, restore(found->second, id));
  // Erased only after restore succeeds: restore uses the entry by reference, and a failed attempt
  // keeps its location for another try.
  locations_->erase(found);
  return stored;
}

}  // namespace vqx
