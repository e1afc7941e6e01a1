// The one place where the engine opens, reads, creates and flushes files by
// path; a call that fails becomes an Io error with its errno and, for
// diagnostics, the call and the path (see io_failure.h). Reads that must not
// be fooled by a link or a swapped file go through open_verified: lstat, an
// O_NOFOLLOW open, and an fstat that must show the very file the lstat saw,
// with the expected type, mode and size.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "error/result.h"
#include "os/unique_fd.h"

namespace vqx {

// A regular file that grants nothing to group or others.
bool is_private_regular(const struct stat& status);
// The same file (device and inode).
bool same_file(const struct stat& a, const struct stat& b);

// What a status says about its file's kind and permissions.
bool is_regular_status(const struct stat& status);
bool is_directory_status(const struct stat& status);
bool is_socket_status(const struct stat& status);
// The permission bits of the mode (with set-id and sticky bits), 07777 at most.
unsigned permission_bits(const struct stat& status);
// True when the mode lets the group or others write.
bool group_or_others_may_write(const struct stat& status);

struct FileExpectation {
  bool private_mode = false;          // nothing granted to group or others
  std::optional<std::uint64_t> size;  // exactly this many bytes
};

struct VerifiedFile {
  UniqueFd fd;
  struct stat status {};
};

// Opens a regular file for reading as described above. A link, another type,
// another mode or size, or a file swapped between the looks is `refused`; a
// failed call is Io with its context.
Result<VerifiedFile> open_verified(const std::filesystem::path& path, const FileExpectation& expected,
                                   const AgentError& refused);
// The same, with its own error for a file that met the expectation when listed
// but was replaced or changed before it was opened.
Result<VerifiedFile> open_verified(const std::filesystem::path& path, const FileExpectation& expected,
                                   const AgentError& refused, const AgentError& swapped);

// Reads until `limit` bytes are read or the input ends. Asking for one byte
// more than a file may hold tells a file that grew from one that ends there.
Result<std::string> read_at_most(int fd, std::size_t limit);

// The first `limit` bytes (or fewer) of a file anyone may have placed, such as
// an installed resource; the path may be a link.
Result<std::string> read_file_prefix(const std::filesystem::path& path, std::size_t limit);

// Creates a new file for writing (O_EXCL, no link followed) with `mode`.
Result<UniqueFd> create_exclusive(const std::filesystem::path& path, mode_t mode);

enum class FinalLink : std::uint8_t {
  Follow,
  Refuse,  // a final link fails with ELOOP; the open never blocks (a FIFO does not stall it)
};

// Opens a file read-only. Callers that judge the file check its status on the descriptor.
Result<UniqueFd> open_for_reading(const std::filesystem::path& path, FinalLink final_link);

// The status of what the path names, following links; failure: Io.
Result<struct stat> status_following_links(const std::filesystem::path& path);

// True when nothing at all, not even a dangling link, has this name.
bool path_absent(const std::filesystem::path& path);

// The absolute path with every link, "." and ".." resolved (realpath); the
// named file must exist. Failure: Io.
Result<std::string> resolved_path(const std::string& path);

// The bytes an unprivileged process may still write on the volume that holds
// `path` (free blocks times the fragment size, saturating). Failure: Io.
Result<std::uint64_t> volume_available_bytes(const std::filesystem::path& path);

// Makes the directory with `mode` (parents must exist). Io carrying errno on
// failure (EEXIST when something has the name).
Result<void> make_directory(const std::filesystem::path& path, unsigned mode);

// True when the path names a regular file, following links.
bool names_regular_file(const std::filesystem::path& path);

// True when `path` (links followed) is a regular file this process may execute.
bool names_executable_file(const std::filesystem::path& path);

// True when this process may read and search `path` (links followed).
bool names_readable_directory(const std::filesystem::path& path);

// True when the path names a directory that can be opened for listing, following links.
bool names_listable_directory(const std::filesystem::path& path);

// Removes a file or link (never what a link points to); failure, a missing one included: Io.
Result<void> remove_file(const std::filesystem::path& path);
// The same, but one already gone is no failure.
Result<void> remove_if_present(const std::filesystem::path& path);

// Removes an empty directory; failure (missing, not empty, not a directory): Io.
Result<void> remove_empty_directory(const std::filesystem::path& path);

// Sets the permission bits of what the path names, such as a socket that
// cannot be opened to be changed through a descriptor; failure: Io.
Result<void> set_mode(const std::filesystem::path& path, mode_t mode);

// Renames `from` over `to` (same file system); failure: Io.
Result<void> rename_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Opens `path` for reading and writing, creating it when missing, without
// following a final link and without blocking; a regular file gets `mode`
// whatever the umask or its earlier mode. The caller judges the status.
Result<VerifiedFile> open_or_create(const std::filesystem::path& path, mode_t mode);

// Takes an exclusive advisory lock without waiting: true when taken, false
// when another open file holds it; other failures are Io.
Result<bool> try_lock_exclusive(int fd);

// Takes an exclusive advisory lock, waiting for its holder to release it.
Result<void> lock_exclusive(int fd);

// Flushes a written file to stable storage and closes it, reporting either failure.
Result<void> sync_and_close(UniqueFd& fd);

// Flushes a directory so that entries created or renamed in it last. Every
// failure counts, except a file system that cannot flush directories (EINVAL).
Result<void> flush_directory(const std::filesystem::path& directory);

}  // namespace vqx
