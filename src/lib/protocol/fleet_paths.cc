/*
 * Tests a path's length and bytes before its place among the roots; the stricter rule builds on
 * the wider one and then refuses an exact root match.
 */
#include "protocol/fleet_paths.h"

#include <algorithm>

namespace vqx {

bool valid_browse_path(std::string_view path, BrowseRoots roots) {
  if (path.size() > kFleetPathMax || path.find('\0') != std::string_view::npos) return false;
  return std::any_of(roots.begin(), roots.end(),
                     [path](std::string_view root) { return is_root_or_below(path, root); });
}

bool valid_remote_path(std::string_view path, BrowseRoots roots) {
  return valid_browse_path(path, roots) && std::find(roots.begin(), roots.end(), path) == roots.end();
}

}  // namespace vqx
