// The two textual path rules of fleet management. They look only at bytes:
// nothing is normalised, so whoever opens a path resolves it and checks the
// resolved path again.
#pragma once

#include <cstddef>
#include <string_view>

namespace vqx {

inline constexpr std::size_t kFleetPathMax = 4096;

// At most 4096 bytes, no NUL, and one of the system layout's browse roots
// (the users' homes and the mounts) or below one.
bool valid_browse_path(std::string_view path);
// A browse path that is not one of the roots themselves.
bool valid_remote_path(std::string_view path);

}  // namespace vqx
