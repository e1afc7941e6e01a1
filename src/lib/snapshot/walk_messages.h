// The fixed messages of the source walk. Several steps of the walk (opening the
// root, both passes, the final re-checks) raise the same texts, so they live
// here rather than beside one of them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "error/agent_error.h"

namespace vqx {

inline constexpr std::string_view kSourceChanged =
    "Source data changed while VQX was preparing this backup; VQX will retry safely";
inline constexpr std::string_view kUnrepresentableName =
    "VQX source contains a file name that cannot be represented safely";
inline constexpr std::string_view kUnsafeDirectoryEntry = "VQX source contains an unsafe directory entry";
inline constexpr std::string_view kUnsafeRelativePath = "VQX source contains an unsafe relative path";
inline constexpr std::string_view kPathOutOfBounds = "VQX source path exceeds safe manifest bounds";
inline constexpr std::string_view kSourceNotDirectory = "VQX remote backup source must be a directory";
inline constexpr std::string_view kInvalidChunkingProfile = "The VQX FastCDC profile is invalid";

// The most encrypted objects one prepared snapshot (one recovery point) may hold.
inline constexpr std::uint64_t kMaxSnapshotObjects = 1'000'000;

// An entry's relative path as messages show it: in quotation marks, with
// control bytes, quotation marks, backslashes and bytes that are not UTF-8
// written as \xNN, so a hostile name can neither break a line of output nor
// make the runtime status undecodable, and the user can still find the entry.
std::string displayed_source_path(std::string_view relative);

// kUnrepresentableName followed by ": " and the displayed path.
std::string unrepresentable_name_message(std::string_view relative);

// "VQX is not allowed to read {path} in this folder; give VQX access to it or exclude it from the backup"
// Retrying changes nothing, so this never uses the "retry safely" sentence.
std::string access_denied_message(std::string_view relative);

// "VQX could not open {path}: the folder is nested deeper than the open-file limit allows"
std::string nesting_too_deep_message(std::string_view relative);

// "The prepared VQX snapshot contains {count} encrypted objects; the safe limit is {limit} per recovery point"
std::string object_limit_message(std::uint64_t count);

// What an operating-system failure on the entry at `relative` tells the user:
// a refused permission and an exhausted descriptor limit get their own
// messages naming the entry; any other error is returned unchanged.
AgentError explain_entry_failure(AgentError error, std::string_view relative);

// The same for a failure to open an entry that was listed a moment before:
// anything but the two named causes means it was changed under the walk.
AgentError explain_open_failure(AgentError error, std::string_view relative);

}  // namespace vqx
