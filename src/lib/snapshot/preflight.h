// The preflight pass: counts the regular files and bytes of a source folder
// and estimates the size of its manifest from metadata alone, so the spool's
// capacity can be checked and totals reported before any file is read.
#pragma once

#include <string>

#include "error/result.h"
#include "os/at_entry_identity.h"
#include "snapshot/walk_context.h"

namespace vqx {

// Manifest metadata expected for one file of `size` bytes whose path is `json_path_length`
// bytes as a JSON string: the path, 512 bytes of entry fields, 128 bytes per minimum-size chunk.
std::uint64_t file_manifest_estimate(std::uint64_t json_path_length, std::uint64_t size);

// Adds the subtree of the directory open at `directory_fd` (recorded as
// `directory`, at relative path `relative`, empty at the root) to `totals`,
// and reports a "preflight" event after each file. With a file index in the
// context, the files it vouches for are counted apart as well. Nothing is
// opened but directories; nothing is written.
Result<void> preflight_entries(int directory_fd, const AtEntryIdentity& directory, const std::string& relative,
                               const WalkContext& context, PreflightTotals& totals);

}  // namespace vqx
