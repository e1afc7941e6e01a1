// SpoolSegments: a preparation whose new objects would not fit in the spool
// hands them on in segments. Each object the walk stores is counted (in
// whole 4 KiB blocks) into the current segment; once the segment reaches the
// budget, its descriptors go to the sink, which returns only when the target
// holds every one of them durably, and their files are removed from the
// spool. The snapshot still lists them: the transfer finds them received,
// and a chunk the target lost after all is brought back from the source like
// one the file index listed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error/result.h"
#include "remote_objects/object_descriptor.h"
#include "snapshot/spool_objects.h"

namespace vqx {

// One segment handed on: objects just stored in `snapshot_directory`, a
// preparation of the source folder named by its keyed `source_fingerprint`.
struct SpoolSegment {
  const std::filesystem::path& snapshot_directory;
  std::string_view source_fingerprint;
  std::span<const ObjectDescriptor> objects;
};

// Receives one segment and returns once the target holds each of its objects durably.
using SegmentSink = std::function<Result<void>(const SpoolSegment&)>;

class SpoolSegments {
 public:
  SpoolSegments() = default;
  // Without a sink nothing is ever handed on.
  SpoolSegments(SegmentSink sink, std::uint64_t budget, std::string source_fingerprint)
      : sink_(std::move(sink)), budget_(budget), source_fingerprint_(std::move(source_fingerprint)) {}

  // Counts an object just stored in `snapshot_directory`'s objects directory
  // (and added to `inventory`), and hands the segment on once it reaches the budget.
  Result<void> add(const std::filesystem::path& snapshot_directory, const ContentId& id,
                   std::uint64_t encoded_length, const ObjectInventory& inventory);

 private:
  Result<void> hand_on(const std::filesystem::path& snapshot_directory, const ObjectInventory& inventory);

  SegmentSink sink_;
  std::uint64_t budget_ = 0;
  std::string source_fingerprint_;
  std::vector<ContentId> segment_;  // the ids only: their descriptors are made when handed on
  std::uint64_t bytes_ = 0;
};

// The bytes `encoded_length` takes on the spool's volume, in whole 4 KiB blocks.
std::uint64_t spool_blocks_bytes(std::uint64_t encoded_length);

}  // namespace vqx
