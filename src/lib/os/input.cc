/*
 * Fills a SecretBytes sized to the bound, then cuts it to what arrived.
 */
#include "os/input.h"

#include "os/fd_io.h"

namespace vqx {

Result<SecretBytes> read_bounded(int fd, std::size_t max_bytes) {
  SecretBytes buffer(max_bytes);
  VQX_TRY(const std::size_t used, read_full(fd, buffer.span()));
  buffer.truncate(used);
  return buffer;
}

}  // namespace vqx
