/*
 * Builds fixed keys and repeatable bytes for snapshot tests, and produces two listings of the same
 * shape: one read straight from a source folder, one rebuilt from its prepared snapshot. The
 * rebuild loads the inventory, opens the manifest set through a small store over the spool
 * directory, then decrypts the chunks of the manifest entries in order. Both listings are keyed by
 * path relative to the source root, so a test can compare them with ==. Trouble during the rebuild
 * is recorded as a non-fatal test failure, and the returned listing may then be empty or
 * incomplete.
 */
#include "snapshot_fixtures.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <system_error>

#include "os/at_entry_identity.h"
#include "remote_objects/manifest_set.h"
#include "remote_objects/object_protector.h"
#include "snapshot/spool_layout.h"
#include "snapshot/spool_objects.h"
#include "support/temp_dir.h"

namespace vqx::test {
namespace {

// Lets open_manifest_set fetch objects by id: the inventory supplies the descriptor, and the spool
// directory supplies the validated bytes. The snapshot is held by reference, so it must outlive
// the store.
class StoreOverSpool final : public ManifestSegmentStore {
 public:
  StoreOverSpool(const PreparedSnapshot& snapshot, std::filesystem::path directory)
      : snapshot_(snapshot), directory_(std::move(directory)) {}
  bool cancel_requested() const override { return false; }
  const ObjectDescriptor* find(std::string_view id) const override { return snapshot_.find_object(id); }
  Result<ProtectedObject> read(const ObjectDescriptor& d) override { return read_validated_spool_object(directory_, d); }

 private:
  const PreparedSnapshot& snapshot_;
  std::filesystem::path directory_;
};

}  // namespace

RepositorySecret test_secret(std::uint8_t fill) {
  std::array<std::uint8_t, RepositorySecret::kSize> bytes{};
  // The values count up from fill and wrap at 256: fill 7 gives 7, 8, 9 and so on. Two different
  // fills differ at every position.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(fill + i);
  return RepositorySecret(bytes);
}

RepositoryKeys test_keys(std::uint8_t fill) { return test_secret(fill).derive_keys().value(); }

std::string pseudo_random_bytes(std::size_t size, std::uint32_t seed) {
  std::string out(size, '\0');
  // The 32-bit seed alters just the low half of the constant, so the state starts non-zero.
  // Xorshift would stay at zero forever if it started there.
  std::uint64_t state = 0x9E3779B97F4A7C15ull ^ seed;
  for (std::size_t i = 0; i < size; ++i) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    out[i] = static_cast<char>(state >> 24);
  }
  return out;
}

TreeListing list_source_tree(const std::filesystem::path& root) {
  TreeListing listing;
  // With its default options the iterator does not descend into linked directories, and lstat
  // reports a link as a link, so neither branch below lists it. The root itself gets no entry.
  for (auto it = std::filesystem::recursive_directory_iterator(root); it != std::filesystem::recursive_directory_iterator();
       ++it) {
    struct stat status {};
    if (::lstat(it->path().c_str(), &status) != 0) continue;
    const std::string relative = std::filesystem::relative(it->path(), root).string();
    if (S_ISDIR(status.st_mode)) {
      // Size is set to 0 because st_size of a directory depends on the file system. The mask keeps
      // permission, set-id and sticky bits and drops the file type.
      listing[relative] = TreeEntry{.directory = true,
                                    .size = 0,
                                    .modified_unix_nanos = modified_unix_nanos(status),
                                    .mode = static_cast<std::uint32_t>(status.st_mode & 07777),
                                    .content = {}};
    } else if (S_ISREG(status.st_mode)) {
      listing[relative] = TreeEntry{.directory = false,
                                    .size = static_cast<std::uint64_t>(status.st_size),
                                    .modified_unix_nanos = modified_unix_nanos(status),
                                    .mode = static_cast<std::uint32_t>(status.st_mode & 07777),
                                    .content = read_file(it->path())};
    }
  }
  return listing;
}

TreeListing restore_prepared_snapshot(const std::filesystem::path& snapshot_directory, const RepositoryKeys& keys) {
  TreeListing listing;
  auto loaded = load_prepared(snapshot_directory);
  // ASSERT macros need a void function, so this one pairs EXPECT with an explicit return.
  EXPECT_TRUE(loaded.has_value()) << (loaded.has_error() ? loaded.error().display() : "");
  if (loaded.has_error()) return listing;
  const PreparedSnapshot& snapshot = loaded.value();

  const ObjectDescriptor* root_descriptor = snapshot.find_object(snapshot.manifest_id);
  EXPECT_NE(root_descriptor, nullptr);
  if (root_descriptor == nullptr) return listing;
  auto root = read_validated_spool_object(snapshot_directory, *root_descriptor);
  EXPECT_TRUE(root.has_value());
  StoreOverSpool store(snapshot, snapshot_directory);
  auto opened = open_manifest_set(keys, root.value(), store);
  EXPECT_TRUE(opened.has_value()) << (opened.has_error() ? opened.error().display() : "");
  if (opened.has_error()) return listing;

  ObjectProtector protector;
  for (const ManifestEntry& entry : opened->manifest.entries) {
    // Size is the length the manifest records, not the count of decrypted bytes, so a wrong
    // recorded length still shows up against the source listing.
    TreeEntry restored{.directory = entry.kind == ManifestEntryKind::Directory,
                       .size = entry.plaintext_length,
                       .modified_unix_nanos = entry.modified_unix_nanos,
                       .mode = entry.unix_mode.value_or(0),
                       .content = {}};
    for (const ManifestChunk& chunk : entry.chunks) {
      const ObjectDescriptor* descriptor = snapshot.find_object(chunk.content_id.to_hex());
      EXPECT_NE(descriptor, nullptr);
      // Skipping a chunk leaves the content short, so a later comparison with the source differs
      // as well.
      if (descriptor == nullptr) continue;
      auto object = read_validated_spool_object(snapshot_directory, *descriptor);
      EXPECT_TRUE(object.has_value());
      if (object.has_error()) continue;
      auto plaintext = protector.open_chunk(keys, object.value());
      EXPECT_TRUE(plaintext.has_value());
      if (plaintext.has_error()) continue;
      EXPECT_EQ(plaintext->size(), chunk.plaintext_length);
      restored.content.append(plaintext->view());
    }
    listing[entry.relative_path] = std::move(restored);
  }
  return listing;
}

std::vector<std::filesystem::path> snapshot_directories(const std::filesystem::path& spool) {
  std::vector<std::filesystem::path> found;
  std::error_code error;
  // With the error code overload, a spool that cannot be opened gives an empty result instead of
  // an exception.
  for (const auto& entry : std::filesystem::directory_iterator(spool, error)) {
    if (valid_snapshot_directory_name(entry.path().filename().string())) found.push_back(entry.path());
  }
  // Directory iteration has no defined order; sorting makes the result repeatable.
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace vqx::test
