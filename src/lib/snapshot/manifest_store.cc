#include "snapshot/manifest_store.h"

#include "remote_objects/manifest_set.h"
#include "snapshot/walk_messages.h"

namespace vqx {

Result<StoredManifestSet> store_manifest_set(const std::filesystem::path& objects_directory,
                                             const RepositoryKeys& keys, const SnapshotManifest& manifest,
                                             ObjectInventory& inventory) {
  auto set = protect_manifest_set(keys, manifest, kLargestRelayObject);
  if (set.has_error()) {
    const AgentError& error = set.error();
    if (error.is(ErrorKind::Object) && error.object_error() == ObjectError::TooLarge) {
      return AgentError::invalid_input(kManifestNeedsSegments);
    }
    return std::move(set).error();
  }

  for (const ProtectedObject& segment : set->segments) {
    VQX_TRY(ObjectDescriptor stored, store_object(objects_directory, segment));
    VQX_RETURN_IF_ERROR(add_to_inventory(inventory, segment.content_id(), std::move(stored)));
  }
  VQX_TRY(ObjectDescriptor root, store_object(objects_directory, set->root));
  std::string manifest_id = root.content_id;
  inventory.insert_or_assign(set->root.content_id(), std::move(root));
  if (inventory.size() > kMaxSnapshotObjects) return AgentError::message(object_limit_message(inventory.size()));
  return StoredManifestSet{.manifest_id = std::move(manifest_id), .segmented = !set->segments.empty()};
}

}  // namespace vqx
