#include "platform/private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/fd_io.h"
#include "platform/file_layer.h"
#include "platform/unique_fd.h"

namespace vqx {

bool status_readable(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

Result<std::string> read_private_file(const std::filesystem::path& path, std::size_t limit,
                                      const PrivateFileMessages& messages) {
  const FileExpectation expected{.private_mode = true, .size = std::nullopt};
  VQX_TRY(const VerifiedFile file, open_verified(path, expected, AgentError::invalid_input(messages.unsafe)));
  VQX_TRY(std::string content, read_at_most(file.fd.get(), limit + 1));
  if (content.size() > limit) return AgentError::invalid_input(messages.too_large);
  return content;
}

Result<void> create_private_directory(const std::filesystem::path& directory) {
  std::error_code ec;
  std::filesystem::create_directories(directory, ec);
  if (ec) return AgentError::io(ec.value());
  if (::chmod(directory.c_str(), 0700) != 0) return AgentError::io(errno);
  return ok();
}

Result<void> make_private_directory(const std::filesystem::path& directory) {
  if (::mkdir(directory.c_str(), 0700) != 0) return AgentError::io(errno);
  if (::chmod(directory.c_str(), 0700) != 0) return AgentError::io(errno);
  return ok();
}

Result<void> write_and_replace(const std::filesystem::path& temporary, const std::filesystem::path& target,
                               std::initializer_list<std::string_view> pieces) {
  VQX_TRY(UniqueFd fd, create_exclusive(temporary, 0600));
  for (std::string_view piece : pieces) VQX_RETURN_IF_ERROR(write_all(fd.get(), piece));
  VQX_RETURN_IF_ERROR(sync_and_close(fd));
  if (::rename(temporary.c_str(), target.c_str()) != 0) return AgentError::io(errno);
  return flush_directory(target.parent_path());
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
