// The layout of the spool: one directory per prepared snapshot, named by its
// 32-hex-digit snapshot id, holding "objects/<content id>", "snapshot.json"
// and "resume.json". Names that are not snapshot ids are left alone by every
// operation, so nothing else in the spool is ever touched.
#pragma once

#include <filesystem>
#include <string_view>

#include "error/result.h"
#include "os/unique_fd.h"

namespace vqx {

inline constexpr std::string_view kObjectsDirectoryName = "objects";
inline constexpr std::string_view kInventoryFileName = "snapshot.json";
inline constexpr std::string_view kResumeFileName = "resume.json";

// Exactly 32 hexadecimal digits of either case.
bool valid_snapshot_directory_name(std::string_view name);

// The preparation filling a snapshot directory holds an exclusive advisory
// lock on it until it ends, however it ends; so a directory nobody holds and
// that has no "snapshot.json" was left by a preparation that died.
Result<UniqueFd> claim_snapshot_directory(const std::filesystem::path& directory);

// True when no process holds the lock of claim_snapshot_directory (the probe
// takes and releases it at once). False when it is held or cannot be probed.
bool snapshot_directory_abandoned(const std::filesystem::path& directory);

// Removes a directory and everything below it without following links; Io on failure.
Result<void> remove_snapshot_directory(const std::filesystem::path& directory);

}  // namespace vqx
