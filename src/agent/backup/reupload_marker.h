// The note that a folder's next transfer must upload every object again. It
// is left in the spool when the target rejected a recovery point of that
// folder: one damaged object at the target would otherwise keep being
// reported "received", reused, and rejected on every later backup. The name
// carries the folder's keyed source fingerprint, never its path.
#pragma once

#include <filesystem>
#include <optional>

#include "snapshot/prepared_snapshot.h"

namespace vqx::backup {

// "<spool>/reupload-<source fingerprint>" for the folder the prepared snapshot
// in `snapshot_directory` (a child of the spool) was made from; nothing when
// the snapshot carries no well-formed fingerprint.
std::optional<std::filesystem::path> reupload_marker_path(const std::filesystem::path& snapshot_directory,
                                                          const PreparedSnapshot& snapshot);

// True when the note is present as a regular file (links are not followed).
bool reupload_requested(const std::filesystem::path& marker);

// Leaves the note (0600, empty); a failure is printed, since the transfer's own error matters more.
void request_reupload(const std::filesystem::path& marker);

// Removes the note once a recovery point of that folder was verified.
void clear_reupload(const std::filesystem::path& marker);

}  // namespace vqx::backup
