// Listing one directory of the source through its descriptor.
#pragma once

#include <string>
#include <vector>

#include "error/result.h"

namespace vqx {

// The names of the directory open at `directory_fd`, without "." and "..",
// sorted bytewise (unsigned bytes, a shorter prefix first). The listing goes
// through a fresh descriptor of "." so the caller's descriptor keeps its
// position and can be listed again. An empty name or one holding "/" or a zero
// byte: InvalidInput "VQX source contains an unsafe directory entry".
Result<std::vector<std::string>> read_directory_names(int directory_fd);

}  // namespace vqx
