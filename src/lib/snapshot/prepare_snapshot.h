// Snapshot preparation: turns one source folder into a prepared snapshot in
// the spool. It opens the folder safely, counts it, checks that the spool's
// volume has room (or, with a segment sink, sets the budget of each segment
// handed on during the walk), walks it collecting and encrypting everything, builds and
// protects the manifest, and writes the inventory and resume metadata. When
// reuse is allowed, a fresh earlier preparation of the same folder with the
// same exclusions is returned instead, after full re-verification. Any
// failure of a fresh preparation removes its snapshot directory, so nothing
// half-written is left behind.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/result.h"
#include "os/clock.h"
#include "os/utc_time.h"
#include "remote_objects/repository_secret.h"
#include "snapshot/preparation_progress.h"
#include "snapshot/prepared_snapshot.h"
#include "snapshot/spool_segments.h"

namespace vqx {

inline constexpr std::string_view kSourceOverlapsSpool = "VQX remote backup source overlaps the agent spool";
inline constexpr std::uint64_t kDefaultSpoolCeiling = 2'147'483'648;  // 2 GiB

struct PreparationOptions {
  std::vector<std::string> exclusions;
  std::optional<std::filesystem::path> cancel_marker;
  ProgressObserver observer;  // empty: no progress reporting
  // The clock that dates the snapshot and judges freshness and age (never
  // null); tests move it.
  Clock* clock = &system_clock();
  // Backups keep a private index of the files they read, so unchanged files are not read again.
  bool use_file_index = false;
  // Where the new objects go when they do not fit in the spool at once (or
  // exceed the ceiling): empty, and a preparation that does not fit is refused.
  SegmentSink segment_sink;
  // The most bytes of new objects the spool holds at once when segments can be handed on.
  std::uint64_t spool_ceiling = kDefaultSpoolCeiling;
};

Result<PreparedSnapshotLocation> prepare_snapshot_controlled(const std::filesystem::path& source,
                                                             const std::filesystem::path& spool,
                                                             const RepositorySecret& secret,
                                                             const PreparationOptions& options, bool allow_reuse);

// Without exclusions, cancel marker, reuse or progress: the `prepare` command.
Result<PreparedSnapshotLocation> prepare_snapshot(const std::filesystem::path& source,
                                                  const std::filesystem::path& spool, const RepositorySecret& secret);

// With reuse allowed: backups.
Result<PreparedSnapshotLocation> prepare_or_resume_snapshot_with_exclusions(
    const std::filesystem::path& source, const std::filesystem::path& spool, const RepositorySecret& secret,
    std::vector<std::string> exclusions, std::optional<std::filesystem::path> cancel_marker,
    ProgressObserver observer);

}  // namespace vqx
