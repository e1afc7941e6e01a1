/*
 * Turns path-based system calls into results, with plain bools for the questions about a path or a
 * status. The opening calls hand back an owning descriptor, so an early return closes it. A
 * durable save uses several of these in a fixed order: create_exclusive, the writes,
 * sync_and_close, rename_file, then flush_directory; renaming before the sync could leave the
 * final name on incomplete data after a crash.
 */
#include "os/file_layer.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <memory>

#include "os/fd_io.h"
#include "os/io_failure.h"

namespace vqx {
namespace {

// open(2), again when a signal interrupted it; errno tells the failure.
int open_retrying(const std::filesystem::path& path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// The mask 077 covers the group and other bits: 0600 passes, 0640 fails on its 040. An unset size
// accepts any length, while a size set to 0 demands an empty file.
bool meets(const struct stat& status, const FileExpectation& expected) {
  if (!S_ISREG(status.st_mode)) return false;
  if (expected.private_mode && (status.st_mode & 077) != 0) return false;
  return !expected.size || static_cast<std::uint64_t>(status.st_size) == *expected.size;
}

}  // namespace

bool is_private_regular(const struct stat& status) { return S_ISREG(status.st_mode) && (status.st_mode & 077) == 0; }

// Inode numbers are unique only within one device, so both fields must match.
bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

bool is_regular_status(const struct stat& status) { return S_ISREG(status.st_mode); }
bool is_directory_status(const struct stat& status) { return S_ISDIR(status.st_mode); }
bool is_socket_status(const struct stat& status) { return S_ISSOCK(status.st_mode); }
unsigned permission_bits(const struct stat& status) { return status.st_mode & 07777; }

bool group_or_others_may_write(const struct stat& status) { return (status.st_mode & (S_IWGRP | S_IWOTH)) != 0; }

Result<VerifiedFile> open_verified(const std::filesystem::path& path, const FileExpectation& expected,
                                   const AgentError& refused) {
  return open_verified(path, expected, refused, refused);
}

Result<VerifiedFile> open_verified(const std::filesystem::path& path, const FileExpectation& expected,
                                   const AgentError& refused, const AgentError& swapped) {
  struct stat listed {};
  if (::lstat(path.c_str(), &listed) != 0) return last_io_error("lstat", path.native());
  // A mismatch at this first look is `refused`; once the path has passed here, a later mismatch
  // means it changed and is `swapped`.
  if (!meets(listed, expected)) return refused;
  // O_NOFOLLOW and the check of the opened file close the gap between lstat and open.
  VerifiedFile file{UniqueFd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)), {}};
  if (!file.fd.valid()) {
    if (errno == ELOOP) return swapped;  // a link put in the file's place after the lstat
    return last_io_error("open", path.native());
  }
  if (::fstat(file.fd.get(), &file.status) != 0) return last_io_error("fstat", path.native());
  // Judged again on the descriptor, which a later rename cannot redirect. meets catches the same
  // inode with a changed mode or size; same_file catches another file that happens to have the
  // same mode and size.
  if (!meets(file.status, expected) || !same_file(listed, file.status)) return swapped;
  return file;
}

Result<std::string> read_at_most(int fd, std::size_t limit) {
  // The whole limit is allocated before the first read, so it bounds memory as well as input; the
  // resize then drops the unfilled tail.
  std::string bytes(limit, '\0');
  VQX_TRY(const std::size_t filled, read_full(fd, std::span<char>(bytes)));
  bytes.resize(filled);
  return bytes;
}

Result<std::string> read_file_prefix(const std::filesystem::path& path, std::size_t limit) {
  VQX_TRY(const UniqueFd fd, open_for_reading(path, FinalLink::Follow));
  return read_at_most(fd.get(), limit);
}

Result<UniqueFd> create_exclusive(const std::filesystem::path& path, mode_t mode) {
  // O_EXCL makes an existing name fail with EEXIST, so callers clear leftovers first. The umask
  // still applies to `mode` here, unlike in open_or_create.
  const int fd = open_retrying(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return last_io_error("create", path.native());
  return UniqueFd(fd);
}

Result<UniqueFd> open_for_reading(const std::filesystem::path& path, FinalLink final_link) {
  // Only Refuse adds O_NONBLOCK, so with Follow a FIFO without a writer blocks the open.
  const int flags = final_link == FinalLink::Follow ? O_RDONLY | O_CLOEXEC
                                                    : O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  const int fd = open_retrying(path, flags);
  if (fd < 0) return last_io_error("open", path.native());
  return UniqueFd(fd);
}

Result<struct stat> status_following_links(const std::filesystem::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return last_io_error("stat", path.native());
  return status;
}

bool path_absent(const std::filesystem::path& path) {
  struct stat status {};
  // Only ENOENT counts as absent. Another failure, such as EACCES on a parent folder, gives false
  // because the name may well exist.
  return ::lstat(path.c_str(), &status) != 0 && errno == ENOENT;
}

Result<std::string> resolved_path(const std::string& path) {
  // Given a null buffer, realpath allocates the result with malloc, so it must be released with
  // free, not delete.
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return last_io_error("realpath", path);
  return std::string(resolved.get());
}

Result<std::uint64_t> volume_available_bytes(const std::filesystem::path& path) {
  struct statvfs volume {};
  if (::statvfs(path.c_str(), &volume) != 0) return last_io_error("statvfs", path.native());
  // f_bavail counts fragments, so f_frsize is the unit and f_bsize only stands in when it is zero:
  // 1000 fragments of 4096 bytes give 4,096,000.
  const std::uint64_t block = volume.f_frsize != 0 ? volume.f_frsize : volume.f_bsize;
  std::uint64_t bytes = 0;
  if (__builtin_mul_overflow(static_cast<std::uint64_t>(volume.f_bavail), block, &bytes)) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return bytes;
}

Result<void> make_directory(const std::filesystem::path& path, unsigned mode) {
  if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0) return last_io_error("mkdir", path.native());
  return ok();
}

bool names_regular_file(const std::filesystem::path& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

bool names_executable_file(const std::filesystem::path& path) {
  // The regular-file test comes first because X_OK also succeeds on a directory, where it means
  // search permission.
  return names_regular_file(path) && ::access(path.c_str(), X_OK) == 0;
}

bool names_readable_directory(const std::filesystem::path& path) { return ::access(path.c_str(), R_OK | X_OK) == 0; }

bool names_listable_directory(const std::filesystem::path& path) {
  // The temporary UniqueFd closes the descriptor at the end of this statement, so only the answer
  // remains.
  return UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)).valid();
}

Result<void> remove_file(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0) return last_io_error("unlink", path.native());
  return ok();
}

Result<void> remove_if_present(const std::filesystem::path& path) {
  auto removed = remove_file(path);
  // Relies on remove_file keeping the errno inside its error, so the global errno need not survive
  // until here.
  if (removed.has_error() && removed.error().os_error() == ENOENT) return ok();
  return removed;
}

Result<void> remove_empty_directory(const std::filesystem::path& path) {
  if (::rmdir(path.c_str()) != 0) return last_io_error("rmdir", path.native());
  return ok();
}

Result<void> set_mode(const std::filesystem::path& path, mode_t mode) {
  if (::chmod(path.c_str(), mode) != 0) return last_io_error("chmod", path.native());
  return ok();
}

Result<void> rename_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return last_io_error("rename", from.native() + " -> " + to.native());
  return ok();
}

Result<VerifiedFile> open_or_create(const std::filesystem::path& path, mode_t mode) {
  VerifiedFile file{UniqueFd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, mode)), {}};
  if (!file.fd.valid()) return last_io_error("open", path.native());
  if (::fstat(file.fd.get(), &file.status) != 0) return last_io_error("fstat", path.native());
  // The umask may have narrowed a new file (0666 under umask 022 becomes 0644), and an existing
  // one keeps its old mode, so the bits are set outright. Anything but a regular file is left
  // untouched for the caller to judge.
  if (S_ISREG(file.status.st_mode) && (file.status.st_mode & 07777) != mode) {
    if (::fchmod(file.fd.get(), mode) != 0) return last_io_error("fchmod", path.native());
    // Brings the returned status in line with the fchmod without a second fstat; the type bits
    // above 07777 stay.
    file.status.st_mode = (file.status.st_mode & ~07777) | mode;
  }
  return file;
}

// A flock lock belongs to the open file, not the process: a duplicated descriptor shares it, while
// a second open of the same path competes for it. It lasts until it is unlocked or the last such
// descriptor closes.
Result<bool> try_lock_exclusive(int fd) {
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return false;
    return last_io_error("flock");
  }
  return true;
}

Result<void> lock_exclusive(int fd) {
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) return last_io_error("flock");
  }
  return ok();
}

// The sync comes first because it needs the open descriptor. If it fails, `fd` is still open and
// its owner closes it later.
Result<void> sync_and_close(UniqueFd& fd) {
  if (::fsync(fd.get()) != 0) return last_io_error("fsync");
  // close_checked returns the error number itself, so io_error is used here instead of the variant
  // that reads errno.
  if (const int error = fd.close_checked(); error != 0) return io_error(error, "close");
  return ok();
}

Result<void> flush_directory(const std::filesystem::path& directory) {
  UniqueFd fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return last_io_error("open", directory.native());
  if (::fsync(fd.get()) != 0 && errno != EINVAL) return last_io_error("fsync", directory.native());
  return ok();
}

}  // namespace vqx
