// SpoolSegmentStore: a prepared snapshot's stored objects, as reopening its
// manifest looks the segments up.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "remote_objects/manifest_set.h"
#include "snapshot/prepared_snapshot.h"

namespace vqx {

class SpoolSegmentStore final : public ManifestSegmentStore {
 public:
  SpoolSegmentStore(const PreparedSnapshotLocation& candidate, const std::optional<std::filesystem::path>& cancel)
      : candidate_(candidate), cancel_(cancel) {}

  bool cancel_requested() const override;
  const ObjectDescriptor* find(std::string_view content_id) const override;
  Result<ProtectedObject> read(const ObjectDescriptor& descriptor) override;

 private:
  const PreparedSnapshotLocation& candidate_;
  const std::optional<std::filesystem::path>& cancel_;
};

}  // namespace vqx
