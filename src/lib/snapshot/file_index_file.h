// The private file index of one source folder on disk: a header and records
// in walk order (file_index_record.h), sealed with AES-256-GCM under a key
// that only this machine derives from the repository secret, in frames of
// about 1 MiB so neither writing nor reading holds the whole index in memory.
// Each frame's nonce is a random per-file prefix and the frame's number, and
// its authenticated data binds the number and whether it is the last frame,
// so frames cannot be reordered, dropped or cut off unnoticed.
//
// The index only saves work: an index that is absent, unsafe on disk, sealed
// under another key or damaged is simply not used, and nothing else depends
// on it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "error/result.h"
#include "os/unique_fd.h"
#include "remote_objects/repository_keys.h"
#include "secrets/secret_bytes.h"
#include "snapshot/file_index_record.h"

namespace vqx {

// The index key: HKDF over the content-id key under a label of its own, so a
// new repository secret simply misses the old index. Failure: ObjectError::KeyDerivation.
Result<SecretBytes> derive_file_index_key(const RepositoryKeys& keys);

// Writes a new index next to `target` and renames it over `target` on finish();
// a writer dropped before finish() removes its temporary file.
class FileIndexWriter {
 public:
  static Result<FileIndexWriter> create(const std::filesystem::path& target, const SecretBytes& key,
                                        const FileIndexHeader& header);
  ~FileIndexWriter();
  FileIndexWriter(FileIndexWriter&& other) noexcept;
  FileIndexWriter& operator=(FileIndexWriter&&) = delete;

  Result<void> add(const FileIndexRecord& record);
  Result<void> finish();

 private:
  FileIndexWriter(std::filesystem::path target, std::filesystem::path temporary, UniqueFd fd, const SecretBytes& key);
  Result<void> seal_frame(bool last);

  std::filesystem::path target_;
  std::filesystem::path temporary_;
  UniqueFd fd_;
  const SecretBytes* key_;
  std::array<std::uint8_t, 8> nonce_prefix_{};
  std::uint32_t frame_ = 0;
  SecretBytes pending_;
  bool finished_ = false;
};

// Reads an index record by record.
class FileIndexReader {
 public:
  // nullopt when there is no usable index at `path`: absent, a link, not a
  // private regular file, replaced while opened, or not sealed under `key`.
  static std::optional<FileIndexReader> open(const std::filesystem::path& path, const SecretBytes& key);
  FileIndexReader(FileIndexReader&& other) noexcept;
  FileIndexReader& operator=(FileIndexReader&&) = delete;

  const FileIndexHeader& header() const { return header_; }
  // The next record; false at the end, and also at the first sign of damage
  // (the records before it were authentic and stay usable).
  bool next(FileIndexRecord& record);

 private:
  FileIndexReader(UniqueFd fd, const SecretBytes& key) : fd_(std::move(fd)), key_(&key) {}
  bool read_frame();

  UniqueFd fd_;
  const SecretBytes* key_;
  std::array<std::uint8_t, 8> nonce_prefix_{};
  std::uint32_t frame_ = 0;
  bool last_seen_ = false;
  SecretBytes plain_;
  std::size_t offset_ = 0;
  FileIndexHeader header_;
};

}  // namespace vqx
