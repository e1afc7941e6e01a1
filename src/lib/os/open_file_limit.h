// The process's limit on open descriptors. The source walk holds one
// descriptor per folder level, so a low default soft limit (256 is common)
// would cap how deep a backed-up folder may be nested; the hard limit is what
// the administrator actually allows.
#pragma once

#include <cstdint>

namespace vqx {

// Raises the soft limit on open descriptors to the hard limit. Failures are
// ignored: the walk then names depth exhaustion when it meets it.
void raise_open_file_limit();

// The current soft limit, or 0 when it cannot be read.
std::uint64_t open_file_soft_limit();

}  // namespace vqx
