#include "transfer/upload_object.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "crypto/sha256.h"
#include "platform/unique_fd.h"

namespace vqx {
namespace {

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Reads up to `limit` bytes (fewer at end of file).
Result<std::string> read_up_to(int fd, std::size_t limit) {
  std::string bytes(limit, '\0');
  std::size_t filled = 0;
  while (filled < limit) {
    const ssize_t n = ::read(fd, bytes.data() + filled, limit - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      return AgentError::io(errno);
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  bytes.resize(filled);
  return bytes;
}

}  // namespace

Result<std::string> read_object_for_upload(const PreparedSnapshot& snapshot,
                                           const std::filesystem::path& snapshot_directory,
                                           const ObjectDescriptor& descriptor) {
  VQX_TRY(const std::filesystem::path path, snapshot.object_path(snapshot_directory, descriptor.content_id));
  struct stat listed {};
  if (::lstat(path.c_str(), &listed) != 0) return AgentError::io(errno);
  if (!S_ISREG(listed.st_mode) || static_cast<std::uint64_t>(listed.st_size) != descriptor.encoded_length) {
    return AgentError::protocol(kObjectSizeChanged);
  }
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) {
    // A link put in the file's place after the check above.
    if (errno == ELOOP) return AgentError::protocol(kObjectSizeChanged);
    return AgentError::io(errno);
  }
  struct stat opened {};
  if (::fstat(fd.get(), &opened) != 0) return AgentError::io(errno);
  if (!S_ISREG(opened.st_mode) || !same_file(listed, opened)) return AgentError::protocol(kObjectSizeChanged);

  // One byte more than expected tells a file that grew from one of the right size.
  VQX_TRY(std::string bytes, read_up_to(fd.get(), static_cast<std::size_t>(descriptor.encoded_length) + 1));
  if (bytes.size() != descriptor.encoded_length) return AgentError::protocol(kObjectSizeChanged);
  if (sha256_hex(bytes) != descriptor.sha256) return AgentError::protocol(kObjectIntegrityChanged);
  return bytes;
}

}  // namespace vqx
