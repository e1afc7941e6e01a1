#include "snapshot/spool_objects.h"

#include <cerrno>
#include <vector>

#include "crypto/sha256.h"
#include "os/at_entry_identity.h"
#include "os/fd_io.h"
#include "os/file_layer.h"
#include "snapshot/descriptor_json.h"
#include "snapshot/prepared_snapshot.h"
#include "snapshot/spool_file.h"
#include "snapshot/spool_layout.h"
#include "snapshot/walk_messages.h"
#include "text/hex.h"

namespace vqx {
namespace {

// Reads until end of file into `bytes`, which is sized for the expected length;
// returns how many bytes the file held, counting at most one byte past the buffer.
Result<std::size_t> read_to_end(int fd, std::vector<std::uint8_t>& bytes) {
  VQX_TRY(const std::size_t used, read_full(fd, bytes));
  if (used < bytes.size()) return used;
  std::uint8_t extra = 0;
  VQX_TRY(const std::size_t more, read_full(fd, std::span(&extra, 1)));
  return used + more;
}

// The descriptor of an object file that already exists: the first stored ciphertext of an id wins.
Result<ObjectDescriptor> describe_existing(const std::filesystem::path& path, const ProtectedObject& object) {
  VQX_TRY(VerifiedFile file, open_verified(path, FileExpectation{}, AgentError::protocol(kInconsistentObject)));
  // No stored object can be longer than the spool accepts; reading one byte more exposes a larger file.
  std::vector<std::uint8_t> bytes(kMaxSpoolObjectLength);
  VQX_TRY(const std::size_t length, read_to_end(file.fd.get(), bytes));
  if (length > bytes.size()) return AgentError::protocol(kInconsistentObject);
  bytes.resize(length);
  VQX_TRY(const ProtectedObject existing, ProtectedObject::decode(bytes));
  if (existing.content_id() != object.content_id() || existing.kind() != object.kind()) {
    return AgentError::protocol(kInconsistentObject);
  }
  return descriptor(existing.kind(), existing.content_id().to_hex(), bytes);
}

}  // namespace

Result<ObjectDescriptor> store_object(const std::filesystem::path& objects_directory, const ProtectedObject& object) {
  const auto encoded = object.encoded();
  if (encoded.size() > kMaxSpoolObjectLength) {
    if (object.kind() == ObjectKind::Chunk) return AgentError::protocol(kChunkTooLargeForProtocol);
    return AgentError::invalid_input(kManifestNeedsSegments);
  }
  const std::string id = object.content_id().to_hex();
  const std::filesystem::path path = objects_directory / id;

  // Creating exclusively is the existence test, so there is no window between testing and creating.
  auto created = create_exclusive(path, 0600);
  if (created.has_error()) {
    if (created.error().os_error() == EEXIST) return describe_existing(path, object);
    return std::move(created).error();
  }
  UniqueFd fd = std::move(created).value();
  auto written = write_all(fd.get(), encoded);
  const int close_error = fd.close_checked();
  if (written.has_value() && close_error != 0) written = AgentError::io(close_error, {"close", path.string()});
  if (written.has_error()) {
    // A half-written object must not be mistaken for a stored one by a later store of the same id.
    (void)remove_if_present(path);
    return std::move(written).error();
  }
  return descriptor(object.kind(), id, encoded);
}

Result<ProtectedObject> read_validated_spool_object(const std::filesystem::path& snapshot_directory,
                                                    const ObjectDescriptor& descriptor) {
  const std::filesystem::path path = snapshot_directory / kObjectsDirectoryName / descriptor.content_id;
  VQX_TRY(VerifiedFile file, open_verified(path, {.private_mode = true, .size = descriptor.encoded_length},
                                           AgentError::invalid_input(kObjectPermissionsOrSize),
                                           AgentError::protocol(kObjectChanged)));
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(file.status.st_size));
  VQX_TRY(const std::size_t length, read_to_end(file.fd.get(), bytes));
  VQX_TRY(const struct stat after, descriptor_status(file.fd.get()));
  if (!same_open_file(file.status, after) || length != bytes.size() || sha256_hex(bytes) != descriptor.sha256) {
    return AgentError::protocol(kObjectIntegrity);
  }

  VQX_TRY(ProtectedObject object, ProtectedObject::decode(bytes));
  if (object.content_id().to_hex() != descriptor.content_id || object_kind_name(object.kind()) != descriptor.kind) {
    return AgentError::protocol(kObjectIdentity);
  }
  return object;
}

Result<StoredObject> StoredObject::of(const ObjectDescriptor& descriptor) {
  StoredObject object{.encoded_length = descriptor.encoded_length};
  const auto kind = object_kind_from_name(descriptor.kind);
  // Only the lower-case text form converts, so the descriptor given back is the one taken.
  if (!kind || !hex_decode_into(descriptor.sha256, object.sha256) || hex_encode(object.sha256) != descriptor.sha256) {
    return AgentError::invalid_input(kInventoryInvalid);
  }
  object.kind = *kind;
  return object;
}

ObjectDescriptor StoredObject::descriptor(const ContentId& id) const {
  return ObjectDescriptor{.content_id = id.to_hex(),
                          .kind = std::string(object_kind_name(kind)),
                          .encoded_length = encoded_length,
                          .sha256 = hex_encode(sha256)};
}

Result<void> add_to_inventory(ObjectInventory& inventory, const ContentId& id, const StoredObject& object) {
  if (!inventory.try_emplace(id, object).second) return ok();
  if (inventory.size() > kMaxSnapshotObjects) return AgentError::message(object_limit_message(inventory.size()));
  return ok();
}

Result<void> add_to_inventory(ObjectInventory& inventory, const ContentId& id, const ObjectDescriptor& descriptor) {
  if (inventory.contains(id)) return ok();
  VQX_TRY(const StoredObject object, StoredObject::of(descriptor));
  return add_to_inventory(inventory, id, object);
}

std::vector<ObjectDescriptor> take_descriptors(ObjectInventory& inventory) {
  std::vector<ObjectDescriptor> descriptors;
  descriptors.reserve(inventory.size());
  for (auto it = inventory.begin(); it != inventory.end(); it = inventory.erase(it)) {
    descriptors.push_back(it->second.descriptor(it->first));
  }
  return descriptors;
}

}  // namespace vqx
