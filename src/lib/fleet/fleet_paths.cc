/*
 * Tests a path's length and bytes before its place under the browse roots; the remote rule then
 * excludes the roots.
 */
#include "fleet/fleet_paths.h"

#include "platform/system_layout.h"

namespace vqx {

bool valid_browse_path(std::string_view path) {
  if (path.size() > kFleetPathMax || path.find('\0') != std::string_view::npos) return false;
  return is_within_browse_roots(path);
}

bool valid_remote_path(std::string_view path) { return valid_browse_path(path) && !is_browse_root(path); }

}  // namespace vqx
