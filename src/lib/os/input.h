// Bounded reading of secrets and documents from a descriptor (standard input).
#pragma once

#include <cstddef>

#include "error/result.h"
#include "secrets/secret_bytes.h"

namespace vqx {

// Reads until end of input or until `max_bytes` bytes have been read, whichever
// comes first; the rest of the input is left unread. Failure: Io.
Result<SecretBytes> read_bounded(int fd, std::size_t max_bytes);

}  // namespace vqx
