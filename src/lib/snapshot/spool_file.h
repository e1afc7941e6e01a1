// Files of the spool: created new (never over an existing file) with mode
// 0600 and flushed once complete; read back only when they are private
// regular files that did not change while they were read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "error/result.h"
#include "os/at_entry_identity.h"
#include "os/unique_fd.h"

namespace vqx {

// A new private file, written through a buffer of 256 KiB and flushed to
// stable storage by finish(). A writer destroyed before finish() removes the
// half-written file.
class NewSpoolFile {
 public:
  static Result<NewSpoolFile> create(const std::filesystem::path& path);
  ~NewSpoolFile();
  NewSpoolFile(NewSpoolFile&&) noexcept;
  NewSpoolFile& operator=(NewSpoolFile&&) = delete;

  Result<void> append(std::string_view bytes);
  std::uint64_t size() const { return written_ + buffer_.size(); }
  // Writes what is buffered, flushes the file to stable storage and closes it.
  Result<void> finish();

 private:
  NewSpoolFile(std::filesystem::path path, UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}
  Result<void> flush_buffer();

  std::filesystem::path path_;
  UniqueFd fd_;
  std::string buffer_;
  std::uint64_t written_ = 0;
  bool finished_ = false;
};

struct SpoolDocumentMessages {
  std::string_view unsafe;     // not a private regular file, opened something else, or changed
  std::string_view too_large;  // over the limit, by status or by what was read
};

// Reads a spool document: not a regular file or with group or other
// permission bits: unsafe; over `limit` bytes: too_large; swapped between its
// listing and its opening, or changed while read: unsafe; a missing file or a
// read error: Io.
Result<std::string> read_spool_document(const std::filesystem::path& path, std::uint64_t limit,
                                        const SpoolDocumentMessages& messages);

}  // namespace vqx
