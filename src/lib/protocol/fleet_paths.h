// The two textual path rules of fleet management. They look only at bytes:
// nothing is normalised, so whoever opens a path resolves it and checks the
// resolved path again.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "product/system_layout.h"

namespace vqx {

inline constexpr std::size_t kFleetPathMax = 4096;

// The folders a target may browse and select below: by default the system
// layout's users' homes and mounts; a caller may name others.
using BrowseRoots = std::span<const std::string_view>;

// At most 4096 bytes, no NUL, and one of the roots or below one.
bool valid_browse_path(std::string_view path, BrowseRoots roots = kSystemLayout.browse_roots);
// A browse path that is not one of the roots themselves.
bool valid_remote_path(std::string_view path, BrowseRoots roots = kSystemLayout.browse_roots);

}  // namespace vqx
