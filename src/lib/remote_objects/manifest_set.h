// Protecting a snapshot manifest as encrypted objects, and reopening it.
//
// A manifest whose protected form fits in one relay object is stored whole as
// one manifest object. A larger one is cut into fixed-size segments of its
// canonical bytes, each protected as a chunk object (indistinguishable from
// file chunks to the relay and the target), and a small manifest index that
// names them becomes the root. Reopening checks every id, the reassembled
// length and SHA-256, and the strict canonical form.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <variant>
#include <vector>

#include "error/result.h"
#include "remote_objects/content_id.h"
#include "remote_objects/manifest_index.h"
#include "remote_objects/object_descriptor.h"
#include "remote_objects/protected_object.h"
#include "remote_objects/repository_keys.h"
#include "remote_objects/snapshot_manifest.h"

namespace vqx {

// The largest encoded object the relay accepts (4 MiB + 4 KiB); the spool protects manifests with it.
inline constexpr std::uint64_t kLargestRelayObject = 4'198'400;
// Segments are at most this long (and shorter when the largest object leaves less room).
inline constexpr std::uint64_t kMaxManifestSegmentLength = 2'097'152;

inline constexpr std::string_view kManifestSegmentAbsent =
    "Prepared VQX manifest segment is absent from its encrypted-object inventory";
inline constexpr std::string_view kManifestSegmentWrongKind =
    "Prepared VQX manifest segment has an invalid encrypted-object kind";

struct ProtectedManifestSet {
  ProtectedObject root;                   // kind 2: the manifest itself, or its index
  std::vector<ProtectedObject> segments;  // kind 1 in order; empty when not segmented
};

using ManifestRoot = std::variant<SnapshotManifest, SnapshotManifestIndex>;

struct OpenedManifestSet {
  SnapshotManifest manifest;
  std::vector<ContentId> root_ids;     // the manifest-kind objects of the set: exactly the root
  std::vector<ContentId> segment_ids;  // in order; empty when not segmented
  bool segmented = false;
};

// Where reopening finds the segments of a segmented manifest: the prepared snapshot's stored objects.
class ManifestSegmentStore {
 public:
  virtual ~ManifestSegmentStore() = default;
  // Checked before each segment; true stops the reopening with Cancelled.
  virtual bool cancel_requested() const = 0;
  // The descriptor stored under the lower-case hex id, or nullptr when there is none.
  virtual const ObjectDescriptor* find(std::string_view content_id) const = 0;
  // Reads and checks the stored object; its failures are passed on unchanged.
  virtual Result<ProtectedObject> read(const ObjectDescriptor& descriptor) = 0;
};

// The canonical bytes as one kind 2 object under the manifest label (TooLarge above 128 MiB).
Result<ProtectedObject> protect_manifest(const RepositoryKeys& keys, const SnapshotManifest& manifest);
// The same for an index, under the index label.
Result<ProtectedObject> protect_manifest_index(const RepositoryKeys& keys, const SnapshotManifestIndex& index);
// Whole when the protected manifest is at most `largest_encoded_object` bytes, else segmented.
Result<ProtectedManifestSet> protect_manifest_set(const RepositoryKeys& keys, const SnapshotManifest& manifest,
                                                  std::uint64_t largest_encoded_object);

// Receives each protected segment, in order, as soon as it is complete.
using ManifestSegmentSink = std::function<Result<void>(ProtectedObject segment)>;

// The same set, but each segment goes to `on_segment` instead of being kept,
// and a manifest that cannot fit one object is cut into segments as its
// canonical bytes are written: only one segment is held at a time, whatever
// the manifest's size. Returns the root. The sink's failures are passed on.
Result<ProtectedObject> protect_manifest_set_streamed(const RepositoryKeys& keys, const SnapshotManifest& manifest,
                                                      std::uint64_t largest_encoded_object,
                                                      const ManifestSegmentSink& on_segment);

// Opens a kind 2 object and tells by its id whether it is a manifest or an index.
Result<ManifestRoot> open_manifest_root(const RepositoryKeys& keys, const ProtectedObject& root);
Result<OpenedManifestSet> open_manifest_set(const RepositoryKeys& keys, const ProtectedObject& root,
                                            ManifestSegmentStore& segments);

}  // namespace vqx
