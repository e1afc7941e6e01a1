/*
 * Wraps descriptor calls so that a failure comes back as an Io error carrying the errno of the
 * failed call. Writing loops over the shrinking rest of its input; the reads share one loop that
 * is handed the actual system call, so sequential and positioned reads treat interruption, short
 * counts and end of input alike. A descriptor passed as int stays the caller's to close.
 */
#include "os/fd_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "os/io_failure.h"

namespace vqx {

Result<UniqueFd> duplicate_descriptor(int fd) {
  const int duplicate = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (duplicate < 0) return last_io_error("fcntl F_DUPFD_CLOEXEC");
  return UniqueFd(duplicate);
}

Result<void> set_descriptor_mode(int fd, unsigned mode) {
  if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) return last_io_error("fchmod");
  return ok();
}

Result<void> set_descriptor_times(int fd, std::uint64_t unix_nanos) {
  // Split at whole seconds: 1,500,000,000 becomes 1 s and 500,000,000 ns, which keeps the
  // nanosecond part below the 10^9 that futimens demands.
  const timespec at{static_cast<time_t>(unix_nanos / 1'000'000'000), static_cast<long>(unix_nanos % 1'000'000'000)};
  const std::array<timespec, 2> times{at, at};
  if (::futimens(fd, times.data()) != 0) return last_io_error("futimens");
  return ok();
}

Result<void> write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_io_error("write");
    }
    // After a short write only the rest is offered again: 3 of 10 bytes taken leaves the last 7.
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return ok();
}

Result<void> write_all(int fd, std::string_view bytes) {
  return write_all(fd, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

namespace {

// Calls `read_some(used)`, one read into the buffer after its first `used`
// bytes, until the buffer is full or the input ends, retrying interrupted calls.
template <typename ReadSome>
Result<std::size_t> fill(std::span<std::uint8_t> buffer, ReadSome read_some) {
  std::size_t used = 0;
  while (used < buffer.size()) {
    const ssize_t n = read_some(used);
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_io_error("read");
    }
    // End of input is no error; a count below the buffer size is how the caller learns of it.
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  return used;
}

}  // namespace

Result<std::size_t> read_full(int fd, std::span<std::uint8_t> buffer) {
  return fill(buffer, [&](std::size_t used) { return ::read(fd, buffer.data() + used, buffer.size() - used); });
}

Result<std::size_t> read_full_at(int fd, std::span<std::uint8_t> buffer, std::uint64_t offset) {
  return fill(buffer, [&](std::size_t used) {
    // The offset moves with the bytes in hand: from offset 100 with 30 read, the next call starts
    // at 130.
    return ::pread(fd, buffer.data() + used, buffer.size() - used, static_cast<off_t>(offset + used));
  });
}

Result<std::size_t> read_full(int fd, std::span<char> buffer) {
  return read_full(fd, std::span(reinterpret_cast<std::uint8_t*>(buffer.data()), buffer.size()));
}

}  // namespace vqx
