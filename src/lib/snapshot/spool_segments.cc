/*
 * Gathers the ids of newly stored objects until their size on disk reaches a budget, then passes
 * their descriptors to the sink and removes their files. add() does the counting and calls
 * hand_on(), which empties the segment for the next round. Without a sink, add() counts nothing.
 */
#include "snapshot/spool_segments.h"

#include "os/file_layer.h"
#include "snapshot/preparation_progress.h"
#include "snapshot/prepared_snapshot.h"
#include "snapshot/spool_layout.h"

namespace vqx {

std::uint64_t spool_blocks_bytes(std::uint64_t encoded_length) {
  constexpr std::uint64_t kBlock = 4096;
  // 5000 bytes give 4096 + 4096 = 8192, while exactly 4096 stays 4096 and 0 stays 0.
  return encoded_length / kBlock * kBlock + (encoded_length % kBlock != 0 ? kBlock : 0);
}

Result<void> SpoolSegments::add(const std::filesystem::path& snapshot_directory, const ContentId& id,
                                std::uint64_t encoded_length, const ObjectInventory& inventory) {
  if (!sink_) return ok();
  segment_.push_back(id);
  bytes_ = saturating_add(bytes_, spool_blocks_bytes(encoded_length));
  if (bytes_ < budget_) return ok();
  return hand_on(snapshot_directory, inventory);
}

Result<void> SpoolSegments::hand_on(const std::filesystem::path& snapshot_directory, const ObjectInventory& inventory) {
  std::vector<ObjectDescriptor> descriptors;
  descriptors.reserve(segment_.size());
  for (const ContentId& id : segment_) {
    const auto found = inventory.find(id);
    if (found == inventory.end()) return AgentError::invalid_input(kInventoryInvalid);
    descriptors.push_back(found->second.descriptor(id));
  }
  // The sink must succeed before any file is removed; if it fails, the files stay and the segment
  // keeps its ids and byte count.
  VQX_RETURN_IF_ERROR(sink_(SpoolSegment{snapshot_directory, source_fingerprint_, descriptors}));
  const std::filesystem::path objects = snapshot_directory / kObjectsDirectoryName;
  for (const ObjectDescriptor& d : descriptors) VQX_RETURN_IF_ERROR(remove_if_present(objects / d.content_id));
  segment_.clear();
  bytes_ = 0;
  return ok();
}

}  // namespace vqx
