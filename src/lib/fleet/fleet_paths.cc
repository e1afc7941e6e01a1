#include "fleet/fleet_paths.h"

namespace vqx {
namespace {

bool is_root_or_below(std::string_view path, std::string_view root) {
  if (!path.starts_with(root)) return false;
  return path.size() == root.size() || path[root.size()] == '/';
}

}  // namespace

bool valid_browse_path(std::string_view path) {
  if (path.size() > kFleetPathMax || path.find('\0') != std::string_view::npos) return false;
  return is_root_or_below(path, "/Users") || is_root_or_below(path, "/Volumes");
}

bool valid_remote_path(std::string_view path) {
  return valid_browse_path(path) && path != "/Users" && path != "/Volumes";
}

}  // namespace vqx
