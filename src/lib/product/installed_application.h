// Whether this computer has the desktop application: where it comes in a
// package of its own, the package database is asked about that package. The
// engine asks before it downloads an update (it then fetches the
// application's package too); the updater asks its own database before it
// installs and checks what got installed.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "error/result.h"
#include "os/captured_run.h"

namespace vqx {

// The query tool's arguments that ask for the application package's status.
std::vector<std::string> application_query_arguments();

// What the query's run says: installed (in any state but removed, so a
// half-installed application still counts), not installed (unknown to the
// database, removed or purged), or nothing when the run says neither.
std::optional<bool> application_query_answer(const CapturedRun& run);

// For the engine: whether the application comes in a package of its own
// and that package is installed, as the system's package query tool says
// on the database that dpkg's DPKG_ADMINDIR names when it is set (the
// updater decides on its own database). Protocol error when the answer
// cannot be read.
Result<bool> separate_application_installed();

}  // namespace vqx
