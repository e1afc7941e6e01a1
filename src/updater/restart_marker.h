// The protected restart marker: a root-only file the installed package leaves
// to ask for a restart. The coordinator acts only on a marker that is exactly
// what the package writes.
#pragma once

#include <filesystem>

#include "error/result.h"

namespace vqx::updater {

// True for a valid marker, false when there is none; a Message error with
// the marker's rejection text otherwise.
Result<bool> check_restart_marker(const std::filesystem::path& marker, unsigned owner_uid);

}  // namespace vqx::updater
