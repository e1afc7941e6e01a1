#include "snapshot/spool_layout.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "platform/unique_fd.h"

namespace vqx {

bool valid_snapshot_directory_name(std::string_view name) {
  return name.size() == 32 && std::all_of(name.begin(), name.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

Result<void> flush_directory(const std::filesystem::path& directory) {
  UniqueFd fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return ok();
  if (::fsync(fd.get()) != 0) return AgentError::io(errno);
  return ok();
}

Result<void> remove_snapshot_directory(const std::filesystem::path& directory) {
  // remove_all removes symbolic links themselves and never descends through them.
  std::error_code error;
  std::filesystem::remove_all(directory, error);
  if (error) return AgentError::io(error.value());
  return ok();
}

}  // namespace vqx
