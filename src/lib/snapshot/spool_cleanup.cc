/*
 * Clears the spool of snapshot directories that have expired or were left unfinished, and supplies
 * the age tests that the search for a reusable snapshot shares. A directory that loads with a
 * preparation time is judged by that time; any other is judged by its modification time and its
 * lock.
 */
#include "snapshot/spool_cleanup.h"

#include <system_error>

#include "os/at_entry_identity.h"
#include "snapshot/cancel_check.h"
#include "snapshot/prepared_snapshot.h"
#include "snapshot/spool_layout.h"

namespace vqx {

// An age of exactly `seconds` is not older. Reuse and cleanup share this test, so for the same
// `now` cleanup does not expire a snapshot that still counts as fresh.
bool older_than(UtcTime time, UtcTime now, std::int64_t seconds) {
  return now > plus_seconds(time, seconds);
}

bool prepared_snapshot_is_fresh(std::string_view prepared_at, UtcTime now) {
  const auto prepared = parse_rfc3339(prepared_at);
  // A time ahead of the clock, even by a second, is not fresh, nor is text that does not parse.
  return prepared && *prepared <= now && !older_than(*prepared, now, kPreparedSnapshotLifetimeSeconds);
}

std::optional<UtcTime> directory_modified_time(const std::filesystem::path& directory) {
  const auto status = link_status(directory);
  if (status.has_error()) return std::nullopt;
  return modified_utc_time(*status);
}

namespace {

// An unfinished directory goes once its preparation no longer runs (its lock
// is free), or after the grace period whatever its lock says. The short
// settling time covers the instant between its creation and its claim.
bool interrupted_and_abandoned(const std::filesystem::path& directory, UtcTime now) {
  const auto modified = directory_modified_time(directory);
  // An unknown age keeps the directory.
  if (!modified) return false;
  if (older_than(*modified, now, kInterruptedSnapshotGraceSeconds)) return true;
  // The lock is looked at only once the settling time has passed.
  return older_than(*modified, now, kUnclaimedSnapshotSettlingSeconds) && snapshot_directory_abandoned(directory);
}

bool should_remove(const std::filesystem::path& directory, UtcTime now) {
  const auto prepared = load_prepared(directory, now);
  if (prepared.has_error() || prepared->prepared_at.empty()) return interrupted_and_abandoned(directory, now);
  const auto prepared_at = parse_rfc3339(prepared->prepared_at);
  return prepared_at && older_than(*prepared_at, now, kPreparedSnapshotLifetimeSeconds);
}

}  // namespace

Result<void> cleanup_interrupted_spool(const std::filesystem::path& spool,
                                       const std::optional<std::filesystem::path>& cancel_marker, UtcTime now) {
  std::error_code error;
  std::filesystem::directory_iterator entries(spool, error);
  for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
    // A cancellation or a failed removal stops the pass midway; directories already removed stay
    // removed.
    VQX_RETURN_IF_ERROR(ensure_not_cancelled(cancel_marker));
    const std::filesystem::directory_entry& entry = *entries;
    std::error_code type_error;
    if (!valid_snapshot_directory_name(entry.path().filename().native()) || !entry.is_directory(type_error) ||
        entry.is_symlink(type_error)) {
      continue;
    }
    if (should_remove(entry.path(), now)) VQX_RETURN_IF_ERROR(remove_snapshot_directory(entry.path()));
  }
  if (error) return AgentError::io(error.value(), {"list", spool.string()});
  return ok();
}

}  // namespace vqx
