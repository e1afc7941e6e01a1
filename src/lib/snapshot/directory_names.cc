#include "snapshot/directory_names.h"

#include <algorithm>

#include "os/directory_listing.h"
#include "snapshot/walk_messages.h"

namespace vqx {

Result<std::vector<std::string>> read_directory_names(int directory_fd) {
  VQX_TRY(std::vector<std::string> names, list_directory_at(directory_fd));
  for (const std::string& name : names) {
    // readdir cannot return these on a sane file system; a damaged or hostile one is refused.
    if (name.empty() || name.find('/') != std::string::npos) return AgentError::invalid_input(kUnsafeDirectoryEntry);
  }
  // std::string compares as unsigned bytes (char_traits<char>::lt), which is the order manifests use.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace vqx
