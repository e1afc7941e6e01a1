#include "snapshot/directory_names.h"

#include <dirent.h>
#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string_view>

#include "snapshot/walk_messages.h"

namespace vqx {
namespace {

struct CloseDirectory {
  void operator()(DIR* directory) const noexcept { ::closedir(directory); }
};

}  // namespace

Result<std::vector<std::string>> read_directory_names(int directory_fd) {
  const int fd = ::openat(directory_fd, ".", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return AgentError::io(errno);
  std::unique_ptr<DIR, CloseDirectory> directory(::fdopendir(fd));
  if (!directory) {
    const int error = errno;
    ::close(fd);
    return AgentError::io(error);
  }

  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(directory.get());
    if (entry == nullptr) {
      if (errno != 0) return AgentError::io(errno);
      break;
    }
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    // readdir cannot return these on a sane file system; a damaged or hostile one is refused.
    if (name.empty() || name.find('/') != std::string_view::npos) {
      return AgentError::invalid_input(kUnsafeDirectoryEntry);
    }
    names.emplace_back(name);
  }
  // std::string compares as unsigned bytes (char_traits<char>::lt), which is the order manifests use.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace vqx
