#include "os/private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <system_error>

#include "os/fd_io.h"
#include "os/file_layer.h"
#include "os/io_failure.h"
#include "os/stale_temporaries.h"
#include "os/unique_fd.h"

namespace vqx {
namespace {

// Our files' names in our own folders hold only what we wrote there, but a
// folder left at such a name (by hand, by a restore, by anyone who can write
// there) would fail every rename over it, and so every later save, for ever.
// An empty folder holds nothing and is removed. A folder with entries might
// hold someone's files, so it is kept and the save refused with a message that
// names it. A link or any other entry is left for the rename, which replaces
// the name itself and never what a link points to.
Result<void> make_room_for_file(const std::filesystem::path& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return ok();
  if (::rmdir(path.c_str()) == 0) return ok();
  if (errno == ENOTEMPTY || errno == EEXIST) {
    return AgentError::message("VQX Agent cannot save " + path.string() +
                               " because a folder with contents has that name; move or remove that folder");
  }
  return last_io_error("rmdir", path.native());
}

// Never through a link: a state folder linked elsewhere (say to /etc) would
// otherwise have its target's mode changed and our files written into it.
Result<void> restrict_to_owner(const std::filesystem::path& directory) {
  UniqueFd fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return last_io_error("open", directory.native());
  if (::fchmod(fd.get(), 0700) != 0) return last_io_error("fchmod", directory.native());
  return ok();
}

}  // namespace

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
  if (ec) return io_error(ec.value(), "create_directories", directory.native());
  return restrict_to_owner(directory);
}

Result<void> make_private_directory(const std::filesystem::path& directory) {
  if (::mkdir(directory.c_str(), 0700) != 0) return last_io_error("mkdir", directory.native());
  return restrict_to_owner(directory);
}

Result<void> write_and_replace(const std::filesystem::path& temporary, const std::filesystem::path& target,
                               std::initializer_list<std::string_view> pieces) {
  VQX_RETURN_IF_ERROR(make_room_for_file(target));
  VQX_TRY(UniqueFd fd, create_exclusive(temporary, 0600));
  for (std::string_view piece : pieces) VQX_RETURN_IF_ERROR(write_all(fd.get(), piece));
  VQX_RETURN_IF_ERROR(sync_and_close(fd));
  VQX_RETURN_IF_ERROR(rename_file(temporary, target));
  return flush_directory(target.parent_path());
}

Result<void> save_document_atomic(const std::filesystem::path& path, std::string_view document,
                                  const AtomicSaveOptions& options) {
  const std::filesystem::path parent = path.parent_path();
  if (parent.empty() || !path.has_filename()) return AgentError::invalid_input(options.invalid_path_message);
  VQX_RETURN_IF_ERROR(create_private_directory(parent));

  const std::filesystem::path temporary = parent / save_temporary_name(options.stem);
  if (options.remove_stale_temporary) {
    VQX_RETURN_IF_ERROR(make_room_for_file(temporary));
    VQX_RETURN_IF_ERROR(remove_if_present(temporary));
  }
  VQX_RETURN_IF_ERROR(write_and_replace(temporary, path, {document, "\n"}));
  // A save killed before its rename leaves its temporary behind; the next save sweeps such leftovers.
  remove_stale_temporaries(parent, static_cast<std::int64_t>(::time(nullptr)));
  return ok();
}

}  // namespace vqx
