// Encrypted objects in a snapshot's "objects" directory, one file per content
// id. An object is written once and never modified; when a content id is
// stored again the first file wins. Reading an object back re-checks the file
// (private, unchanged while read, the inventory's size and SHA-256, the
// header's content id and kind) so a spool damaged or altered on disk is
// caught before anything is decrypted or sent.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "error/result.h"
#include "remote_objects/object_descriptor.h"
#include "remote_objects/object_kind.h"
#include "remote_objects/protected_object.h"

namespace vqx {

inline constexpr std::string_view kChunkTooLargeForProtocol =
    "VQX created an encrypted chunk larger than the current target protocol allows";
inline constexpr std::string_view kManifestNeedsSegments =
    "This source needs segmented VQX snapshot-manifest support before it can be protected safely";
inline constexpr std::string_view kInconsistentObject = "VQX detected an inconsistent prepared object";
inline constexpr std::string_view kObjectPermissionsOrSize = "Prepared VQX snapshot object permissions or size are invalid";
inline constexpr std::string_view kObjectChanged = "Prepared VQX snapshot object changed while it was being verified";
inline constexpr std::string_view kObjectIntegrity = "Prepared VQX snapshot object integrity did not verify";
inline constexpr std::string_view kObjectIdentity = "Prepared VQX snapshot object identity did not verify";

// What a preparation keeps of one stored object until its inventory is
// written: the descriptor's fields in binary, a third of the text form's size
// (a snapshot of many small files holds one per chunk).
struct StoredObject {
  std::uint64_t encoded_length = 0;
  std::array<std::uint8_t, 32> sha256{};
  ObjectKind kind = ObjectKind::Chunk;

  // InvalidInput "The prepared VQX snapshot inventory is invalid" for a descriptor not in its canonical text form.
  static Result<StoredObject> of(const ObjectDescriptor& descriptor);
  ObjectDescriptor descriptor(const ContentId& id) const;

  friend bool operator==(const StoredObject&, const StoredObject&) = default;
};

// The objects of one preparation, one per distinct content id, in content-id order (the
// byte order of the ids is the order of their lower-case hex text).
using ObjectInventory = std::map<ContentId, StoredObject>;

// Writes the object's encoded bytes to objects_directory/<content id> unless a
// file is there already (then its content id and kind must match, and the
// descriptor describes the file as it is). Nothing is flushed here: the caller
// flushes the directory once the whole snapshot is written.
Result<ObjectDescriptor> store_object(const std::filesystem::path& objects_directory, const ProtectedObject& object);

// The object stored for `descriptor` in the snapshot directory, after every check.
Result<ProtectedObject> read_validated_spool_object(const std::filesystem::path& snapshot_directory,
                                                    const ObjectDescriptor& descriptor);

// Adds the object under `id` unless the id is present; the object-limit Message past 1,000,000 objects.
Result<void> add_to_inventory(ObjectInventory& inventory, const ContentId& id, const StoredObject& object);
Result<void> add_to_inventory(ObjectInventory& inventory, const ContentId& id, const ObjectDescriptor& descriptor);

// The descriptors of the inventory in its order; the inventory is emptied as
// they are made, so the two forms are never both held whole.
std::vector<ObjectDescriptor> take_descriptors(ObjectInventory& inventory);

}  // namespace vqx
