#include "os/descriptor_wait.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <vector>

#include "os/io_failure.h"

namespace vqx {

std::optional<std::size_t> wait_first_readable(std::span<const int> fds) {
  std::vector<pollfd> watched;
  for (const int fd : fds) watched.push_back({fd, POLLIN, 0});
  for (;;) {
    if (::poll(watched.data(), watched.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    for (std::size_t i = 0; i < watched.size(); ++i) {
      if (watched[i].revents != 0) return i;
    }
  }
}

Result<std::string> read_until_end_by(int fd, std::size_t capacity, std::chrono::steady_clock::time_point deadline) {
  std::string bytes(capacity, '\0');
  std::size_t received = 0;
  while (received < bytes.size()) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return io_error(ETIMEDOUT, "read");
    pollfd readable{fd, POLLIN, 0};
    const int ready = ::poll(&readable, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 60000)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return last_io_error("poll");
    if (ready == 0) continue;  // the deadline is checked above
    const ssize_t got = ::read(fd, bytes.data() + received, bytes.size() - received);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got < 0) return last_io_error("read");
    if (got == 0) break;
    received += static_cast<std::size_t>(got);
  }
  bytes.resize(received);
  return bytes;
}

}  // namespace vqx
