/*
 * Protects a manifest, writes the resulting objects to the spool and enters them in the inventory.
 * Segments, if there are any, arrive one by one through the callback; the root object comes back
 * last, and its content id names the whole set. A failure on the way leaves the segments stored so
 * far in place.
 */
#include "snapshot/manifest_store.h"

#include "remote_objects/manifest_set.h"
#include "snapshot/walk_messages.h"

namespace vqx {

Result<StoredManifestSet> store_manifest_set(const std::filesystem::path& objects_directory,
                                             const RepositoryKeys& keys, const SnapshotManifest& manifest,
                                             ObjectInventory& inventory) {
  // Each segment is stored as soon as it is protected, so a large manifest is never held whole.
  bool segmented = false;
  auto set = protect_manifest_set_streamed(keys, manifest, kLargestRelayObject,
                                           [&](ProtectedObject segment) -> Result<void> {
                                             VQX_TRY(ObjectDescriptor stored, store_object(objects_directory, segment));
                                             segmented = true;
                                             return add_to_inventory(inventory, segment.content_id(), std::move(stored));
                                           });
  if (set.has_error()) {
    const AgentError& error = set.error();
    // Only TooLarge is reworded for the user; any other error is returned as it came.
    if (error.is(ErrorKind::Object) && error.object_error() == ObjectError::TooLarge) {
      return AgentError::invalid_input(kManifestNeedsSegments);
    }
    return std::move(set).error();
  }

  const ProtectedObject root_object = std::move(set).value();
  VQX_TRY(const ObjectDescriptor root, store_object(objects_directory, root_object));
  VQX_TRY(const StoredObject stored_root, StoredObject::of(root));
  inventory.insert_or_assign(root_object.content_id(), stored_root);
  // Checked after the root was added, so the root counts too; exactly kMaxSnapshotObjects entries
  // are still accepted.
  if (inventory.size() > kMaxSnapshotObjects) return AgentError::message(object_limit_message(inventory.size()));
  return StoredManifestSet{.manifest_id = root.content_id, .segmented = segmented};
}

}  // namespace vqx
