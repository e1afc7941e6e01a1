#include "snapshot/source_root.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "snapshot/walk_messages.h"

namespace vqx {

Result<SourceRoot> SourceRoot::open(const std::filesystem::path& source) {
  std::error_code error;
  std::filesystem::path canonical = std::filesystem::canonical(source, error);
  if (error) return AgentError::io(error.value());

  struct stat link_status {};
  if (::lstat(canonical.c_str(), &link_status) != 0) return AgentError::io(errno);
  if (!S_ISDIR(link_status.st_mode)) return AgentError::invalid_input(kSourceNotDirectory);

  UniqueFd fd(::open(canonical.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return AgentError::invalid_input(kSourceChanged);
  const AtEntryIdentity identity = AtEntryIdentity::of(link_status);
  VQX_TRY(const struct stat opened, descriptor_status(fd.get()));
  if (!same_directory(opened, identity.device, identity.inode)) return AgentError::invalid_input(kSourceChanged);
  return SourceRoot(std::move(canonical), std::move(fd), identity);
}

Result<void> SourceRoot::check_unchanged() const {
  struct stat by_path {};
  if (::lstat(canonical_.c_str(), &by_path) != 0 || !same_directory(by_path, identity_.device, identity_.inode)) {
    return AgentError::invalid_input(kSourceChanged);
  }
  VQX_TRY(const struct stat by_descriptor, descriptor_status(fd_.get()));
  if (!same_directory(by_descriptor, identity_.device, identity_.inode)) {
    return AgentError::invalid_input(kSourceChanged);
  }
  return ok();
}

}  // namespace vqx
