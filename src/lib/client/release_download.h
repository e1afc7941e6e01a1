// The limits and messages of a package download (ControlClient's
// download_release, in release_download.cc).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace vqx {

// A package is at most 512 MiB, declared or read, and is read in pieces of at
// most 64 KiB so that no more is ever held in memory.
inline constexpr std::uint64_t kReleasePackageLimit = 536870912;
inline constexpr std::size_t kReleaseDownloadPiece = 65536;

inline constexpr std::string_view kUpdateDestinationInvalid = "VQX update destination is invalid";
inline constexpr std::string_view kUpdatePackageTooLarge = "VQX update package is too large";
inline constexpr std::string_view kUpdatePackageDigestMismatch = "VQX update package digest did not verify";

// ".update-<process id>.partial" in `directory`: the download's temporary
// file, private to this process so that two downloads never share one. A
// download first removes those of processes that no longer run.
std::filesystem::path release_partial_path(const std::filesystem::path& directory);

}  // namespace vqx
