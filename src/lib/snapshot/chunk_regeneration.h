// ChunkRegenerator: brings back the object of a chunk that a backup listed
// from the file index instead of writing it, because the chosen target had
// confirmed holding it. When the relay reports such an object missing (the
// target lost it, or another target was chosen), the chunk is read again from
// the source: its file and range come from this snapshot's own manifest, the
// file is reached no-follow from the source folder whose identity the snapshot
// recorded, and it must still have the recorded size and modification time
// and yield exactly the chunk's keyed content id. The chunk is then protected
// and stored in the snapshot directory like any other object.
//
// If the bytes are no longer those of the snapshot, the recovery point cannot
// be completed as prepared: "Source data changed…", and the source's file
// index is dropped so the next attempt reads every file again.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "error/result.h"
#include "remote_objects/content_id.h"
#include "remote_objects/object_descriptor.h"
#include "remote_objects/object_protector.h"
#include "remote_objects/repository_keys.h"
#include "snapshot/prepared_snapshot.h"

namespace vqx {

class ChunkRegenerator {
 public:
  // `prepared`, `keys` must outlive the regenerator; `file_index` is the source's index in the spool.
  ChunkRegenerator(std::filesystem::path source, const PreparedSnapshotLocation& prepared, const RepositoryKeys& keys,
                   std::filesystem::path file_index);

  // Stores the object of `absent` (a chunk without its object file) and returns its new descriptor.
  Result<ObjectDescriptor> regenerate(const ObjectDescriptor& absent);

 private:
  struct Location {
    std::string relative_path;
    std::uint64_t offset = 0;
    std::uint32_t length = 0;
    std::uint64_t file_size = 0;
    std::uint64_t modified_unix_nanos = 0;
  };

  Result<void> locate_absent_chunks();
  // Reads the range, checks it is still the chunk, and protects and stores it.
  Result<ObjectDescriptor> restore(const Location& where, const ContentId& id);
  AgentError source_changed();

  std::filesystem::path source_;
  const PreparedSnapshotLocation& prepared_;
  const RepositoryKeys& keys_;
  std::filesystem::path file_index_;
  std::optional<std::map<ContentId, Location>> locations_;
  ObjectProtector protector_;
};

}  // namespace vqx
