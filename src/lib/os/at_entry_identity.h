// AtEntryIdentity: what a no-follow status call on one name inside a
// directory saw (device, inode, size and kind). The walk records it before it
// opens the name and compares it with the opened descriptor afterwards, so an
// entry swapped for another file, a link or a directory between the two calls
// is noticed instead of being read. The helpers beside it are the only place
// where the walk's status and open calls turn errno into errors.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "error/result.h"
#include "os/unique_fd.h"
#include "os/utc_time.h"

namespace vqx {

enum class EntryKind : std::uint8_t {
  RegularFile = 0,
  Directory = 1,
  SymbolicLink = 2,
  Other = 3,  // FIFOs, sockets, devices
};

EntryKind entry_kind_of(const struct stat& status);

struct AtEntryIdentity {
  // Wide enough for every platform's device numbers; only equality matters here.
  std::int64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;  // negative sizes are clamped to 0
  EntryKind kind = EntryKind::Other;

  static AtEntryIdentity of(const struct stat& status);

  // Same device and inode, and the opened object is of the recorded kind.
  bool matches_opened(const struct stat& opened) const;
};

// Status of `name` inside the directory without following a final link. The
// error of a failed call is Io carrying errno (see entry_is_missing).
Result<AtEntryIdentity> entry_identity_at(int directory_fd, const std::string& name);

// The whole no-follow status of `name` inside the directory; Io carrying errno on failure.
Result<struct stat> entry_status_at(int directory_fd, const std::string& name);

// True for the Io error of a name that does not exist (it vanished).
bool entry_is_missing(const AgentError& error);

// Opens `name` inside the directory: a directory read-only, directory-only and
// no-follow; a file read-only, no-follow and non-blocking (a FIFO that slipped
// in does not block). Always close-on-exec.
Result<UniqueFd> open_entry_at(int directory_fd, const std::string& name, bool is_directory);

// Creates the file `name` inside the directory exclusively, write-only, with
// `mode`, refusing a link. Io carrying errno on failure.
Result<UniqueFd> create_entry_at(int directory_fd, const std::string& name, unsigned mode);

// Makes the directory `name` inside the directory with `mode`. Io carrying
// errno on failure (EEXIST when it exists).
Result<void> make_directory_at(int directory_fd, const std::string& name, unsigned mode);

// Removes `name` inside the directory: a file or link, or (`is_directory`) an
// empty directory. Io carrying errno on failure.
Result<void> remove_entry_at(int directory_fd, const std::string& name, bool is_directory);

// fstat of an open descriptor; Io on failure.
Result<struct stat> descriptor_status(int fd);

// True when `after` is a regular file and device, inode, mode, size,
// modification and change time (to the nanosecond) equal `before`.
bool same_open_file(const struct stat& before, const struct stat& after);

// True when both describe a directory with the same device and inode.
bool same_directory(const struct stat& status, std::int64_t device, std::uint64_t inode);

// Modification time in nanoseconds since 1970; 0 when it lies before 1970 or
// does not fit a signed 64-bit count.
std::uint64_t modified_unix_nanos(const struct stat& status);

// Modification time as the wall clock reads it.
UtcTime modified_utc_time(const struct stat& status);

// The no-follow status of a path; Io carrying errno on failure.
Result<struct stat> link_status(const std::filesystem::path& path);

// Opens a directory read-only without following a final link; Io carrying errno on failure.
Result<UniqueFd> open_directory(const std::filesystem::path& path);

}  // namespace vqx
