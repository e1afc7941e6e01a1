#include "platform/private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/fd_io.h"
#include "platform/unique_fd.h"

namespace vqx {
namespace {

bool is_private_regular(const struct stat& st) {
  return S_ISREG(st.st_mode) && (st.st_mode & 077) == 0;
}

void sync_directory(const std::filesystem::path& directory) {
  UniqueFd fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.valid()) (void)::fsync(fd.get());
}

}  // namespace

bool status_readable(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

Result<std::string> read_private_file(const std::filesystem::path& path, std::size_t limit,
                                      const PrivateFileMessages& messages) {
  struct stat link_status {};
  if (::lstat(path.c_str(), &link_status) != 0) return AgentError::io(errno);
  if (!is_private_regular(link_status)) return AgentError::invalid_input(messages.unsafe);

  // O_NOFOLLOW and the check of the opened file close the gap between lstat and open.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) {
    if (errno == ELOOP) return AgentError::invalid_input(messages.unsafe);
    return AgentError::io(errno);
  }
  struct stat opened {};
  if (::fstat(fd.get(), &opened) != 0) return AgentError::io(errno);
  if (!is_private_regular(opened) || opened.st_ino != link_status.st_ino || opened.st_dev != link_status.st_dev) {
    return AgentError::invalid_input(messages.unsafe);
  }

  std::string content(limit + 1, '\0');
  VQX_TRY(const std::size_t used, read_full(fd.get(), std::span<char>(content)));
  if (used > limit) return AgentError::invalid_input(messages.too_large);
  content.resize(used);
  return content;
}

Result<void> create_private_directory(const std::filesystem::path& directory) {
  std::error_code ec;
  std::filesystem::create_directories(directory, ec);
  if (ec) return AgentError::io(ec.value());
  if (::chmod(directory.c_str(), 0700) != 0) return AgentError::io(errno);
  return ok();
}

Result<void> write_and_replace(const std::filesystem::path& temporary, const std::filesystem::path& target,
                               std::initializer_list<std::string_view> pieces) {
  UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) return AgentError::io(errno);
  for (std::string_view piece : pieces) VQX_RETURN_IF_ERROR(write_all(fd.get(), piece));
  if (::fsync(fd.get()) != 0) return AgentError::io(errno);
  if (const int close_error = fd.close_checked(); close_error != 0) return AgentError::io(close_error);
  if (::rename(temporary.c_str(), target.c_str()) != 0) return AgentError::io(errno);
  sync_directory(target.parent_path());
  return ok();
}

Result<void> save_document_atomic(const std::filesystem::path& path, std::string_view document,
                                  const AtomicSaveOptions& options) {
  const std::filesystem::path parent = path.parent_path();
  if (parent.empty() || !path.has_filename()) return AgentError::invalid_input(options.invalid_path_message);
  VQX_RETURN_IF_ERROR(create_private_directory(parent));

  const std::filesystem::path temporary =
      parent / ("." + std::string(options.stem) + "-" + std::to_string(::getpid()) + ".tmp");
  if (options.remove_stale_temporary && ::unlink(temporary.c_str()) != 0 && errno != ENOENT) {
    return AgentError::io(errno);
  }
  return write_and_replace(temporary, path, {document, "\n"});
}

}  // namespace vqx
