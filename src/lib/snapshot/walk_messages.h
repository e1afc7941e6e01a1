// The fixed messages of the source walk. Several steps of the walk (opening the
// root, both passes, the final re-checks) raise the same texts, so they live
// here rather than beside one of them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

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

// "The prepared VQX snapshot contains {count} encrypted objects; the safe limit is {limit} per recovery point"
std::string object_limit_message(std::uint64_t count);

}  // namespace vqx
