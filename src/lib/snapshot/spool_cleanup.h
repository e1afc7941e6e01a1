// Keeping the spool from filling up with old work: prepared snapshots are kept
// for 24 hours (a later backup of the same folder may reuse them), and
// directories that never received their inventory (an interrupted
// preparation) until their preparation no longer runs (30 minutes at most).
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "error/result.h"
#include "os/utc_time.h"

namespace vqx {

inline constexpr std::int64_t kPreparedSnapshotLifetimeSeconds = 86'400;
inline constexpr std::int64_t kInterruptedSnapshotGraceSeconds = 1'800;
// How long an unfinished snapshot directory that nobody holds is left alone
// before it counts as abandoned (see claim_snapshot_directory).
inline constexpr std::int64_t kUnclaimedSnapshotSettlingSeconds = 5;

// Fresh when `prepared_at` is valid RFC 3339, not after `now`, and at most 24
// hours before it (exactly 24 hours still counts).
bool prepared_snapshot_is_fresh(std::string_view prepared_at, UtcTime now);

// True when more than `seconds` lie between `time` and `now` (a future time is not old).
bool older_than(UtcTime time, UtcTime now, std::int64_t seconds);

// The directory's modification time without following links, when it can be read.
std::optional<UtcTime> directory_modified_time(const std::filesystem::path& directory);

// Removes, among the spool's snapshot directories, the ones that no longer
// load and are over 30 minutes old, the prepared ones over 24 hours old, and
// the ones without a preparation time over 30 minutes old. Cancel check per entry.
Result<void> cleanup_interrupted_spool(const std::filesystem::path& spool,
                                       const std::optional<std::filesystem::path>& cancel_marker, UtcTime now);

}  // namespace vqx
