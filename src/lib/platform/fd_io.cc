#include "platform/fd_io.h"

#include <unistd.h>

#include <cerrno>

namespace vqx {

Result<void> write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return AgentError::io(errno);
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return ok();
}

Result<void> write_all(int fd, std::string_view bytes) {
  return write_all(fd, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

Result<std::size_t> read_full(int fd, std::span<std::uint8_t> buffer) {
  std::size_t used = 0;
  while (used < buffer.size()) {
    const ssize_t n = ::read(fd, buffer.data() + used, buffer.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      return AgentError::io(errno);
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  return used;
}

Result<std::size_t> read_full_at(int fd, std::span<std::uint8_t> buffer, std::uint64_t offset) {
  std::size_t used = 0;
  while (used < buffer.size()) {
    const ssize_t n = ::pread(fd, buffer.data() + used, buffer.size() - used, static_cast<off_t>(offset + used));
    if (n < 0) {
      if (errno == EINTR) continue;
      return AgentError::io(errno);
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  return used;
}

Result<std::size_t> read_full(int fd, std::span<char> buffer) {
  return read_full(fd, std::span(reinterpret_cast<std::uint8_t*>(buffer.data()), buffer.size()));
}

}  // namespace vqx
