// FileIndexSession: the private file index as one backup's walk uses it. It
// reads the previous index of the source alongside the walk (both are in walk
// order, so one record is held at a time) and writes the index of this
// snapshot into the snapshot directory as the walk goes.
//
// A file is taken from the previous index without being opened only when all
// of this holds: its no-follow status equals the recorded one in device,
// inode, size, modification and change time (nanoseconds) and mode; neither
// time lies within two seconds before the walk that recorded it began (a file
// written in the same instant as it was read may have changed unseen); the
// index was read in full less than seven days ago (bounding the damage of a
// file system that lies about times); and the target of the latest verified
// backup confirmed holding every one of its chunks. Those chunks are then
// listed with their recorded descriptors and no object file is written for
// them; the transfer regenerates one from the source if the target turns out
// to have lost it.
//
// The index of this snapshot becomes the source's index only after a backup
// of it to a target verified (commit_file_index), so a chunk is marked as held
// by a target only once that target confirmed the whole recovery point.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "error/result.h"
#include "os/at_entry_identity.h"
#include "os/utc_time.h"
#include "remote_objects/manifest_entry.h"
#include "snapshot/file_index_file.h"
#include "snapshot/spool_objects.h"

namespace vqx {

inline constexpr std::string_view kFileIndexPrefix = "file-index-";  // + source fingerprint, never a snapshot id
inline constexpr std::string_view kPendingFileIndexName = "file-index";  // inside a snapshot directory
inline constexpr std::chrono::seconds kRacyWindow{2};
inline constexpr std::chrono::hours kFullReadInterval{24 * 7};

// The source's index in the spool.
std::filesystem::path file_index_path(const std::filesystem::path& spool, std::string_view source_fingerprint);

class FileIndexSession {
 public:
  // Reads the previous index at `previous` (when usable at `now`) and starts
  // the new one at `pending`, recorded as read at `walk_started`.
  static Result<FileIndexSession> start(const std::filesystem::path& previous, const std::filesystem::path& pending,
                                        SecretBytes key, UtcTime walk_started, UtcTime now);
  // Reads the previous index at `previous` (when usable at `now`) only, to
  // learn which files it vouches for; nothing is recorded.
  static FileIndexSession read_only(const std::filesystem::path& previous, SecretBytes key, UtcTime now);

  // The recorded chunks of the file at `relative_path` whose no-follow status
  // is `status`, when they may stand in for reading it; nullptr otherwise.
  const FileIndexRecord* unchanged(const std::string& relative_path, const struct stat& status);

  // Records a file for the new index: one taken from the previous index as it
  // is, or one just read with the descriptors the inventory holds for its chunks.
  Result<void> record_unchanged(const FileIndexRecord& record);
  Result<void> record_read(const std::string& relative_path, const struct stat& status,
                           std::span<const ManifestChunk> chunks, const ObjectInventory& inventory);

  Result<void> finish();

 private:
  FileIndexSession(SecretBytes key) : key_(std::make_unique<SecretBytes>(std::move(key))) {}
  bool advance_to(const std::string& relative_path);
  void open_previous(const std::filesystem::path& previous, UtcTime now);

  std::unique_ptr<SecretBytes> key_;  // stable address for the reader and writer
  std::optional<FileIndexReader> previous_;
  FileIndexRecord cursor_;
  bool cursor_valid_ = false;
  std::optional<std::uint8_t> trusted_target_;
  std::int64_t racy_from_nanos_ = 0;
  std::optional<FileIndexWriter> next_;
};

// After a verified backup of the snapshot in `snapshot_directory` to
// `target_device_id`: marks every chunk of its index as held by that target
// and makes it the source's index. Without a pending index nothing happens.
Result<void> commit_file_index(const std::filesystem::path& snapshot_directory,
                               const std::filesystem::path& source_index, const SecretBytes& key,
                               const std::string& target_device_id);

}  // namespace vqx
