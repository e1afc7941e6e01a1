// The spool capacity check made after the preflight and before any file is
// read: the spool's volume must hold the bytes of the files this preparation
// will read and store (those the file index does not vouch for), a margin for
// encryption and file overhead, the manifest, and a fixed reserve of 320 MiB
// so that the volume is never filled to the last block.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "error/result.h"

namespace vqx {

inline constexpr std::string_view kInvalidSpoolPath = "VQX Agent spool path is invalid";
inline constexpr std::uint64_t kSpoolReserveBytes = 335'544'320;  // 320 MiB

// bytes + bytes/20 + files*4,096 + estimate + estimate/20 + 320 MiB, saturating.
std::uint64_t spool_capacity_required(std::uint64_t bytes, std::uint64_t files, std::uint64_t estimate);

// Success when `available` ≥ `required`, else the Message "VQX needs at least
// {required} MiB of free spool space for this encrypted backup; {available} MiB
// is available" (required rounded up, available rounded down).
Result<void> check_spool_capacity(std::uint64_t available, std::uint64_t required);

// The free bytes of the spool's file system (Io on failure).
Result<std::uint64_t> spool_free_bytes(const std::filesystem::path& spool);

// Queries the spool's file system (Io on failure) and checks it.
Result<void> ensure_spool_capacity(const std::filesystem::path& spool, std::uint64_t bytes, std::uint64_t files,
                                   std::uint64_t estimate);

// When the new objects may be handed on in segments: the budget of one
// segment, the smaller of the free space less what the manifest and the
// reserve need and `ceiling`. A volume without room for the manifest, the
// reserve and one largest object is refused in the words of the check above.
Result<std::uint64_t> spool_segment_budget(std::uint64_t available, std::uint64_t estimate, std::uint64_t ceiling);

}  // namespace vqx
