// The collecting pass: walks a source folder again, cuts every regular file
// into chunks, protects and stores each distinct chunk once in the snapshot's
// objects directory, and records one manifest entry per file and directory.
// Every entry is checked to be the one that was listed and, for a file, to be
// unchanged once it has been read; anything else ends the walk with "Source
// data changed…" so that no mix of old and new data is ever recorded.
#pragma once

#include <string>
#include <vector>

#include "chunking/fastcdc_stream.h"
#include "error/result.h"
#include "os/at_entry_identity.h"
#include "remote_objects/manifest_entry.h"
#include "remote_objects/object_protector.h"
#include "snapshot/spool_objects.h"
#include "snapshot/spool_segments.h"
#include "snapshot/walk_context.h"

namespace vqx {

// What the collecting pass produces, and the working memory it reuses from
// file to file (one read buffer, one compression context).
struct CollectedWalk {
  std::vector<ManifestEntry> entries;  // in walk order; the manifest sorts them
  ObjectInventory inventory;
  ObjectProtector protector;
  ChunkBuffer read_buffer;
  SpoolSegments segments;  // without a sink: every object stays in the spool
};

// Appends the subtree of the directory open at `directory_fd` (recorded as
// `directory`, at relative path `relative`, empty at the root) to `walk`,
// updating and reporting `progress` ("scanning" per file, "chunking" per chunk).
Result<void> collect_entries(int directory_fd, const AtEntryIdentity& directory, const std::string& relative,
                             const WalkContext& context, CollectedWalk& walk, ProgressState& progress);

}  // namespace vqx
