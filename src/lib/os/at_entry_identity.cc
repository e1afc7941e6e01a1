#include "os/at_entry_identity.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "os/io_failure.h"

namespace vqx {
namespace {

// The modification and change times as the platform spells them.
#if defined(__APPLE__)
const struct timespec& modified_time(const struct stat& s) { return s.st_mtimespec; }
const struct timespec& changed_time(const struct stat& s) { return s.st_ctimespec; }
#else
const struct timespec& modified_time(const struct stat& s) { return s.st_mtim; }
const struct timespec& changed_time(const struct stat& s) { return s.st_ctim; }
#endif

bool same_time(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

EntryKind entry_kind_of(const struct stat& status) {
  if (S_ISREG(status.st_mode)) return EntryKind::RegularFile;
  if (S_ISDIR(status.st_mode)) return EntryKind::Directory;
  if (S_ISLNK(status.st_mode)) return EntryKind::SymbolicLink;
  return EntryKind::Other;
}

AtEntryIdentity AtEntryIdentity::of(const struct stat& status) {
  return AtEntryIdentity{
      .device = static_cast<std::int64_t>(status.st_dev),
      .inode = static_cast<std::uint64_t>(status.st_ino),
      .size = status.st_size > 0 ? static_cast<std::uint64_t>(status.st_size) : 0,
      .kind = entry_kind_of(status),
  };
}

bool AtEntryIdentity::matches_opened(const struct stat& opened) const {
  return static_cast<std::int64_t>(opened.st_dev) == device && static_cast<std::uint64_t>(opened.st_ino) == inode &&
         entry_kind_of(opened) == kind;
}

Result<struct stat> entry_status_at(int directory_fd, const std::string& name) {
  struct stat status {};
  if (::fstatat(directory_fd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return last_io_error("fstatat", name);
  return status;
}

Result<AtEntryIdentity> entry_identity_at(int directory_fd, const std::string& name) {
  VQX_TRY(const struct stat status, entry_status_at(directory_fd, name));
  return AtEntryIdentity::of(status);
}

bool entry_is_missing(const AgentError& error) { return error.is(ErrorKind::Io) && error.os_error() == ENOENT; }

Result<UniqueFd> create_entry_at(int directory_fd, const std::string& name, unsigned mode) {
  const int fd = ::openat(directory_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return last_io_error("openat", name);
  return UniqueFd(fd);
}

Result<void> make_directory_at(int directory_fd, const std::string& name, unsigned mode) {
  if (::mkdirat(directory_fd, name.c_str(), mode) != 0) return last_io_error("mkdirat", name);
  return ok();
}

Result<void> remove_entry_at(int directory_fd, const std::string& name, bool is_directory) {
  if (::unlinkat(directory_fd, name.c_str(), is_directory ? AT_REMOVEDIR : 0) != 0) {
    return last_io_error("unlinkat", name);
  }
  return ok();
}

Result<UniqueFd> open_entry_at(int directory_fd, const std::string& name, bool is_directory) {
  const int flags = is_directory ? O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC
                                 : O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  int fd;
  do {
    fd = ::openat(directory_fd, name.c_str(), flags);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return last_io_error("openat", name);
  return UniqueFd(fd);
}

Result<struct stat> descriptor_status(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return last_io_error("fstat");
  return status;
}

bool same_open_file(const struct stat& before, const struct stat& after) {
  return S_ISREG(after.st_mode) && after.st_dev == before.st_dev && after.st_ino == before.st_ino &&
         after.st_mode == before.st_mode && after.st_size == before.st_size &&
         same_time(modified_time(after), modified_time(before)) && same_time(changed_time(after), changed_time(before));
}

bool same_directory(const struct stat& status, std::int64_t device, std::uint64_t inode) {
  return S_ISDIR(status.st_mode) && static_cast<std::int64_t>(status.st_dev) == device &&
         static_cast<std::uint64_t>(status.st_ino) == inode;
}

std::uint64_t modified_unix_nanos(const struct stat& status) {
  const struct timespec& t = modified_time(status);
  if (t.tv_sec < 0 || t.tv_nsec < 0 || t.tv_nsec >= 1'000'000'000) return 0;
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  const auto seconds = static_cast<std::int64_t>(t.tv_sec);
  if (seconds > (kMax - t.tv_nsec) / 1'000'000'000) return 0;
  return static_cast<std::uint64_t>(seconds * 1'000'000'000 + t.tv_nsec);
}

UtcTime modified_utc_time(const struct stat& status) {
  const struct timespec& t = modified_time(status);
  return UtcTime{.seconds = t.tv_sec, .nanoseconds = static_cast<std::uint32_t>(t.tv_nsec)};
}

Result<struct stat> link_status(const std::filesystem::path& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return last_io_error("lstat", path.native());
  return status;
}

Result<UniqueFd> open_directory(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return last_io_error("open", path.native());
  return fd;
}

}  // namespace vqx
