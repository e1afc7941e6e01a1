/*
 * Queries the terminal driver about a descriptor; a reported width of zero counts as unknown, so
 * callers never receive zero columns.
 */
#include "os/terminal_size.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace vqx {

bool is_terminal(int fd) { return fd >= 0 && ::isatty(fd) == 1; }

std::optional<std::size_t> terminal_columns(int fd) {
  winsize size{};
  if (::ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return std::nullopt;
  return size.ws_col;
}

}  // namespace vqx
