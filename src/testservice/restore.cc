/*
 * Rebuilds the folder tree of a recovery point from its stored encrypted objects.
 * restore_recovery_point derives the repository keys, picks a point and opens its manifest before
 * it creates the output, so a missing manifest stops it early. Folders and files are then made in
 * manifest order, each reached by walking down from the output folder's descriptor, and folder
 * modes and times are set in a final pass. A failure throws and removes nothing already written,
 * so a retry needs a new or emptied folder.
 */
#include "testservice/restore.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <stdexcept>
#include <vector>

#include "crypto/sha256.h"
#include "os/at_entry_identity.h"
#include "os/fd_io.h"
#include "os/file_layer.h"
#include "os/unique_fd.h"
#include "remote_objects/content_id.h"
#include "remote_objects/manifest_set.h"
#include "remote_objects/object_descriptor.h"
#include "remote_objects/object_protector.h"
#include "remote_objects/repository_secret.h"
#include "testservice/relay.h"
#include "testservice/simulated_target.h"

namespace vqx::testservice {
namespace {

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what); }
[[noreturn]] void fail_io(const std::string& what, const AgentError& error) {
  fail(what + ": " + std::strerror(error.os_error()));
}

// The stored objects of one recovery point, checked against the id they are stored under.
class StoredObjects final : public ManifestSegmentStore {
 public:
  // Keeps a reference to the point, which must outlive this object.
  StoredObjects(const std::filesystem::path& data, const RecoveryPoint& point) : store_(data), point_(point) {}

  bool cancel_requested() const override { return false; }
  // Loads an object once to describe it, then answers from the cache. The returned pointer stays
  // valid as more are added, because std::map does not move its elements. A failed load is not
  // cached and is tried again next time.
  const ObjectDescriptor* find(std::string_view content_id) const override {
    auto cached = descriptors_.find(std::string(content_id));
    if (cached != descriptors_.end()) return &cached->second;
    auto object = load(content_id);
    if (object.has_error()) return nullptr;
    return &descriptors_.emplace(std::string(content_id), descriptor(*object)).first->second;
  }
  Result<ProtectedObject> read(const ObjectDescriptor& descriptor) override { return load(descriptor.content_id); }

  // An object that is absent and one whose own id differs from the name it was stored under give
  // the same InvalidEnvelope error.
  Result<ProtectedObject> load(std::string_view content_id) const {
    auto bytes = store_.read(point_.repository_id, point_.target_device_id, content_id);
    if (!bytes) return AgentError::object(ObjectError::InvalidEnvelope);
    VQX_TRY(ProtectedObject object, ProtectedObject::decode({reinterpret_cast<const std::uint8_t*>(bytes->data()),
                                                             bytes->size()}));
    if (object.content_id().to_hex() != content_id) return AgentError::object(ObjectError::InvalidEnvelope);
    return object;
  }

 private:
  RelayStore store_;
  const RecoveryPoint& point_;
  mutable std::map<std::string, ObjectDescriptor> descriptors_;
};

// The root object is only the start: open_manifest_set is handed the store as well, whose find and
// read give it access to further objects. The kind is checked first, so a point whose manifest_id
// names a chunk is refused.
SnapshotManifest open_manifest(const RepositoryKeys& keys, StoredObjects& objects, const RecoveryPoint& point) {
  auto root = objects.load(point.manifest_id);
  if (root.has_error() || root->kind() != ObjectKind::Manifest) fail("the root object of " + point.commit_id + " is not stored");
  auto opened = open_manifest_set(keys, *root, objects);
  if (opened.has_error()) fail("the manifest of " + point.commit_id + " does not open");
  return std::move(opened->manifest);
}

// Lowest byte first whatever the machine's own order: 258 becomes 2, 1 and six zeros.
std::array<std::uint8_t, 8> little_endian(std::uint64_t value) {
  std::array<std::uint8_t, 8> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
  return bytes;
}

// The source id an agent gives a backup of `folder`: its path and identity on
// this machine, keyed with the repository's keys (so only the repository's
// target can tell which folder a recovery point belongs to).
std::string source_id_of(const RepositoryKeys& keys, const std::filesystem::path& folder) {
  std::error_code error;
  // Resolves links and dots, so different spellings of one folder give one id.
  const auto canonical = std::filesystem::canonical(folder, error);
  if (error) fail("the folder " + folder.string() + " cannot be found");
  const auto status = status_following_links(canonical);
  if (status.has_error()) fail("the folder " + folder.string() + " cannot be found");
  const struct stat& info = *status;
  Sha256 hash;
  // The explicit 28 counts the closing NUL, which a string_view made from the bare literal would
  // drop. A change to these bytes, or to the order or width of the fields below, gives ids that no
  // longer match the source_id in stored manifests.
  hash.update(std::string_view("vqx-agent-source-binding-v2\0", 28));
  // The length goes before the path so that its end cannot be confused with the numbers that
  // follow.
  hash.update(little_endian(canonical.native().size()));
  hash.update(canonical.native());
  hash.update(little_endian(static_cast<std::uint64_t>(info.st_dev)));
  hash.update(little_endian(info.st_ino));
  hash.update(std::string_view("directory"));
  return keyed_content_id(keys, ContentIdLabel::Chunk, hash.finish()).to_hex();
}

// Splits "a/b/c" into its components.
std::vector<std::string> components(std::string_view path) {
  std::vector<std::string> parts;
  // The test is <= so that the text after the last slash is added too: "a/b" gives "a" and "b",
  // "a/" gives "a" and an empty part, and "" gives one empty part. The result is thus never empty,
  // which the callers' back() relies on.
  for (std::size_t start = 0; start <= path.size();) {
    const auto slash = path.find('/', start);
    const auto end = slash == std::string_view::npos ? path.size() : slash;
    parts.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// The folder holding `relative`'s last component, opened below `root`
// without following any link.
UniqueFd open_parent(int root, const std::vector<std::string>& parts) {
  // Works on a duplicate because current closes what it holds when it moves on, and the caller
  // still needs root. For a single component the loop does not run and the duplicate itself is the
  // parent.
  auto duplicate = duplicate_descriptor(root);
  UniqueFd current = duplicate.has_value() ? std::move(duplicate).value() : UniqueFd();
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    auto next = open_entry_at(current.get(), parts[i], true);
    if (next.has_error()) fail_io("cannot open the restored folder " + parts[i], next.error());
    current = std::move(next).value();
  }
  return current;
}

// Permission bits and times; set-id bits are never restored.
void finish_entry(int fd, const ManifestEntry& entry) {
  if (entry.unix_mode) {
    // Octal 04755 becomes 0755; an entry without a mode keeps the one it was created with.
    if (auto set = set_descriptor_mode(fd, *entry.unix_mode & 0777); set.has_error()) {
      fail_io("cannot set the mode of " + entry.relative_path, set.error());
    }
  }
  // A time of zero is skipped, which leaves the time of the restore.
  if (entry.modified_unix_nanos != 0) {
    if (auto set = set_descriptor_times(fd, entry.modified_unix_nanos); set.has_error()) {
      fail_io("cannot set the time of " + entry.relative_path, set.error());
    }
  }
}

void restore_file(int root, const ManifestEntry& entry, const RepositoryKeys& keys, const StoredObjects& objects,
                  ObjectProtector& protector) {
  const auto parts = components(entry.relative_path);
  const UniqueFd parent = open_parent(root, parts);
  auto created = create_entry_at(parent.get(), parts.back(), 0600);
  if (created.has_error()) fail_io("cannot create " + entry.relative_path, created.error());
  const UniqueFd file = std::move(created).value();
  for (const ManifestChunk& chunk : entry.chunks) {
    auto object = objects.load(chunk.content_id.to_hex());
    if (object.has_error() || object->kind() != ObjectKind::Chunk) fail("a chunk of " + entry.relative_path + " is not stored");
    auto plaintext = protector.open_chunk(keys, *object);
    // The decrypted size must also equal the manifest's figure, so a chunk that opens but has
    // another length still stops the restore.
    if (plaintext.has_error() || plaintext->size() != chunk.plaintext_length) {
      fail("a chunk of " + entry.relative_path + " does not check out");
    }
    if (auto written = write_all(file.get(), plaintext->span()); written.has_error()) {
      fail_io("cannot write " + entry.relative_path, written.error());
    }
  }
  // Comes last, since each write would move the modification time on again.
  finish_entry(file.get(), entry);
}

UniqueFd prepare_output(const std::filesystem::path& output) {
  // An existing folder is accepted here; the emptiness test below decides about it.
  if (auto made = make_directory(output, 0700); made.has_error() && made.error().os_error() != EEXIST) {
    fail_io("cannot create " + output.string(), made.error());
  }
  auto opened = open_directory(output);
  if (opened.has_error()) fail_io("cannot open " + output.string() + " as a folder", opened.error());
  UniqueFd root = std::move(opened).value();
  std::error_code error;
  // An error counts as not empty, so a folder that cannot be listed is refused.
  if (!std::filesystem::is_empty(output, error) || error) fail(output.string() + " is not empty");
  return root;
}

// Searches from the back of the list, so the last match wins, and a point must satisfy both the
// commit id and the folder when both are given. Testing the folder means opening the candidate's
// manifest, and one that does not open throws and ends the search. The result refers into points,
// which must stay alive.
const RecoveryPoint& choose_point(const std::vector<RecoveryPoint>& points, const RestoreRequest& request,
                                  const RepositoryKeys& keys) {
  if (points.empty()) fail("target " + request.target_device_id + " has verified no recovery point");
  const std::string wanted_source = request.folder ? source_id_of(keys, *request.folder) : std::string();
  for (auto point = points.rbegin(); point != points.rend(); ++point) {
    if (request.commit_id && point->commit_id != *request.commit_id) continue;
    if (!wanted_source.empty()) {
      StoredObjects objects(request.data_directory, *point);
      if (open_manifest(keys, objects, *point).source_id != wanted_source) continue;
    }
    return *point;
  }
  fail("no verified recovery point matches");
}

}  // namespace

RestoreSummary restore_recovery_point(const RestoreRequest& request) {
  auto target_keys = load_target_keys(request.data_directory, request.target_device_id);
  if (!target_keys) fail("the keys of target " + request.target_device_id + " are missing");
  const RepositorySecret secret(target_keys->repository_secret.span().first<RepositorySecret::kSize>());
  auto keys = secret.derive_keys();
  if (keys.has_error()) fail("the target could not derive its repository keys");

  const auto points = recovery_points(request.data_directory, request.target_device_id);
  // The chosen point is copied into the summary, and objects then refers to that copy.
  RestoreSummary summary{choose_point(points, request, *keys)};
  StoredObjects objects(request.data_directory, summary.point);
  const SnapshotManifest manifest = open_manifest(*keys, objects, summary.point);

  const UniqueFd root = prepare_output(request.output);
  ObjectProtector protector;
  std::vector<const ManifestEntry*> directories;
  // A folder must be listed before its contents, since open_parent opens parents but does not
  // create them.
  for (const ManifestEntry& entry : manifest.entries) {
    if (entry.kind == ManifestEntryKind::Directory) {
      const auto parts = components(entry.relative_path);
      const UniqueFd parent = open_parent(root.get(), parts);
      if (auto made = make_directory_at(parent.get(), parts.back(), 0700); made.has_error()) {
        fail_io("cannot create " + entry.relative_path, made.error());
      }
      directories.push_back(&entry);
      ++summary.directories;
      continue;
    }
    restore_file(root.get(), entry, *keys, objects, protector);
    ++summary.files;
    summary.bytes += entry.plaintext_length;
  }
  // Folders last and deepest first: their times change while entries are
  // created in them, and a read-only folder must still take its entries.
  for (auto entry = directories.rbegin(); entry != directories.rend(); ++entry) {
    // Each folder is opened afresh from the root, so the main pass need not hold a descriptor for
    // every folder.
    const auto parts = components((*entry)->relative_path);
    const UniqueFd parent = open_parent(root.get(), parts);
    const auto folder = open_entry_at(parent.get(), parts.back(), true);
    if (folder.has_error()) fail_io("cannot open " + (*entry)->relative_path, folder.error());
    finish_entry(folder->get(), **entry);
  }
  return summary;
}

}  // namespace vqx::testservice
