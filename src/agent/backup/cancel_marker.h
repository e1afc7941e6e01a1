// Creating and removing the cancel marker "cancel-backup", whose presence asks
// a running backup to stop. Preparation and transfer test for it with
// ensure_not_cancelled (snapshot/cancel_check.h).
#pragma once

#include <filesystem>

#include "error/result.h"
#include "state/state_directory.h"

namespace vqx::backup {

// Creates the marker exclusively (0600) holding `now` as UTC time, flushed.
// When that fails after the file was made, the file is removed again.
Result<void> create_cancel_marker(const std::filesystem::path& marker, UtcTime now);

// Removes the marker, and a directory squatting on its name; a missing marker
// or any other error is ignored.
void remove_cancel_marker(const std::filesystem::path& marker);

// Removes a marker that no running backup is left to read (nobody holds the
// backup lock), so an old stop does not end every later backup at once.
// Problems are ignored: the marker then stays, as it would have.
void clear_stale_cancel_marker(const StateDirectory& state);

}  // namespace vqx::backup
