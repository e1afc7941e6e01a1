#include "platform/input.h"

#include <unistd.h>

#include <cerrno>

namespace vqx {

Result<SecretBytes> read_bounded(int fd, std::size_t max_bytes) {
  SecretBytes buffer(max_bytes);
  std::size_t used = 0;
  while (used < max_bytes) {
    const ssize_t n = ::read(fd, buffer.data() + used, max_bytes - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      return AgentError::io(errno);
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  buffer.truncate(used);
  return buffer;
}

}  // namespace vqx
