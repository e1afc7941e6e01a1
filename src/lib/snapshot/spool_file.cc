/*
 * Writes new private files through a memory buffer, and reads documents back while watching for a
 * swap or a change. A writer begins with create(), takes append() calls and ends with finish();
 * until finish() has succeeded, the destructor treats the file as half-written and removes it. The
 * reader is independent of the writer: it takes the path's status, opens the file, and compares
 * the descriptor's status with that first one both before and after reading.
 */
#include "snapshot/spool_file.h"

#include <algorithm>

#include "os/at_entry_identity.h"
#include "os/fd_io.h"
#include "os/file_layer.h"

namespace vqx {
namespace {

constexpr std::size_t kWriteBufferSize = 256 * 1024;

}  // namespace

Result<NewSpoolFile> NewSpoolFile::create(const std::filesystem::path& path) {
  VQX_TRY(UniqueFd fd, create_exclusive(path, 0600));
  return NewSpoolFile(path, std::move(fd));
}

NewSpoolFile::NewSpoolFile(NewSpoolFile&& other) noexcept
    : path_(std::move(other.path_)),
      fd_(std::move(other.fd_)),
      buffer_(std::move(other.buffer_)),
      written_(other.written_),
      finished_(other.finished_) {
  // Marks the moved-from writer as finished, so that its destructor does not try to remove a file
  // that now belongs to the new writer.
  other.finished_ = true;
}

NewSpoolFile::~NewSpoolFile() {
  if (!finished_) {
    fd_.reset();
    (void)remove_if_present(path_);
  }
}

Result<void> NewSpoolFile::flush_buffer() {
  VQX_RETURN_IF_ERROR(
      write_all(fd_.get(), buffer_));
  written_ += buffer_.size();
  buffer_.clear();
  return ok();
}

Result<void> NewSpoolFile::append(std::string_view bytes) {
  if (buffer_.capacity() < kWriteBufferSize) buffer_.reserve(kWriteBufferSize);
  buffer_.append(bytes);
  if (buffer_.size() >= kWriteBufferSize) return flush_buffer();
  return ok();
}

Result<void> NewSpoolFile::finish() {
  VQX_RETURN_IF_ERROR(flush_buffer());
  VQX_RETURN_IF_ERROR(sync_and_close(fd_));
  finished_ = true;
  return ok();
}

Result<std::string> read_spool_document(const std::filesystem::path& path, std::uint64_t limit,
                                        const SpoolDocumentMessages& messages) {
  const AgentError unsafe = AgentError::invalid_input(messages.unsafe);
  // The size is judged first, then the kind and the mode; an open that fails,
  // or opens another file than the one looked at, is unsafe as well.
  VQX_TRY(const struct stat listed, link_status(path));
  if (static_cast<std::uint64_t>(listed.st_size) > limit) return AgentError::invalid_input(messages.too_large);
  if (!is_private_regular(listed)) return unsafe;
  auto opened = open_for_reading(path, FinalLink::Refuse);
  if (opened.has_error()) return unsafe;
  const int fd = opened->get();
  VQX_TRY(const struct stat opened_status, descriptor_status(fd));
  if (!same_open_file(listed, opened_status)) return unsafe;

  // One byte more than the limit tells a file that grew past it from one that ends exactly there.
  std::string text(static_cast<std::size_t>(listed.st_size) + 1, '\0');
  std::size_t used = 0;
  // A full buffer means there may be more to read, so it doubles up to limit + 1. With a limit of
  // 100 and a listed size of 10, a growing file takes the buffer through 11, 22, 44, 88 and 101
  // bytes; 101 bytes read then means too large.
  for (;;) {
    VQX_TRY(const std::size_t n, read_full(fd, std::span<char>(text).subspan(used)));
    used += n;
    if (used < text.size() || text.size() > limit) break;
    text.resize(std::min<std::uint64_t>(limit + 1, text.size() * 2));
  }
  if (used > limit) return AgentError::invalid_input(messages.too_large);
  text.resize(used);

  VQX_TRY(const struct stat after, descriptor_status(fd));
  if (!same_open_file(listed, after)) return unsafe;
  return text;
}

}  // namespace vqx
