// Snapshot manifests and their indexes: the fuzzed bytes decoded as canonical
// manifest or index bytes, and, past encryption, protected under the fixed
// test keys as a manifest-kind object with the id of its label and opened
// the way a target or a resumed preparation opens a root.
#include <algorithm>
#include <cstdint>

#include "fuzz_support.h"
#include "remote_objects/compression_policy.h"
#include "remote_objects/content_id.h"
#include "remote_objects/manifest_index.h"
#include "remote_objects/manifest_set.h"
#include "remote_objects/object_protector.h"
#include "remote_objects/snapshot_manifest.h"

namespace {

// No segments at all: a segmented root must fail cleanly when they are absent.
class NoSegments final : public vqx::ManifestSegmentStore {
 public:
  bool cancel_requested() const override { return false; }
  const vqx::ObjectDescriptor* find(std::string_view) const override { return nullptr; }
  vqx::Result<vqx::ProtectedObject> read(const vqx::ObjectDescriptor&) override {
    return vqx::AgentError::object(vqx::ObjectError::InvalidEnvelope);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vqx;
  const auto [selector, text] = fuzz::select(data, size);
  const auto bytes = fuzz::bytes_of(text);
  switch (selector % 4) {
    case 0: {
      auto manifest = SnapshotManifest::decode(bytes);
      if (manifest.has_value()) {
        // Canonical means canonical: what decodes writes back byte for byte.
        auto canonical = manifest->canonical_bytes();
        fuzz::require(canonical.has_value() && std::ranges::equal(canonical->span(), bytes));
      }
      break;
    }
    case 1: {
      auto index = SnapshotManifestIndex::decode(bytes);
      if (index.has_value()) {
        auto canonical = index->canonical_bytes();
        fuzz::require(canonical.has_value() && std::ranges::equal(canonical->span(), bytes));
      }
      break;
    }
    default: {
      const ContentIdLabel label = selector % 4 == 2 ? ContentIdLabel::Manifest : ContentIdLabel::ManifestIndex;
      const ContentId id = keyed_content_id(fuzz::test_keys(), label, bytes);
      auto root = protect_object(fuzz::test_keys(), ObjectKind::Manifest, id, bytes, kStandardCompressionPolicy);
      if (root.has_error()) break;
      NoSegments segments;
      (void)open_manifest_root(fuzz::test_keys(), *root);
      (void)open_manifest_set(fuzz::test_keys(), *root, segments);
      break;
    }
  }
  return 0;
}
