// Storing a snapshot's manifest set in the spool: the manifest (or, when it is
// too large for one relay object, its segments and index) protected and
// written beside the chunks, and added to the snapshot's inventory.
#pragma once

#include <filesystem>
#include <string>

#include "error/result.h"
#include "remote_objects/repository_keys.h"
#include "remote_objects/snapshot_manifest.h"
#include "snapshot/spool_objects.h"

namespace vqx {

struct StoredManifestSet {
  std::string manifest_id;  // the root object's content id, 64 lower-case hex digits
  bool segmented = false;
};

// A manifest too large even when segmented fails with InvalidInput "This
// source needs segmented VQX snapshot-manifest support before it can be
// protected safely"; other format failures are Object errors.
Result<StoredManifestSet> store_manifest_set(const std::filesystem::path& objects_directory,
                                             const RepositoryKeys& keys, const SnapshotManifest& manifest,
                                             ObjectInventory& inventory);

}  // namespace vqx
