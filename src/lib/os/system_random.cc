/*
 * Repeats getrandom until the span is full, since a call may return fewer bytes than asked or be
 * interrupted by a signal.
 */
#include "os/system_random.h"

#include <sys/random.h>

#include <cerrno>

namespace vqx {

bool fill_from_system_random(std::span<std::uint8_t> out) {
  std::size_t filled = 0;
  while (filled < out.size()) {
    const ssize_t n = ::getrandom(out.data() + filled, out.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    filled += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace vqx
