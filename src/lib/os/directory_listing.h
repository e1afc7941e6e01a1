// Listing a directory through a descriptor, so that a walk which opened its
// folders without following links lists exactly the folder it opened.
#pragma once

#include <cstddef>
#include <limits>
#include <string>
#include <vector>

#include "error/result.h"

namespace vqx {

// The names in the directory open at `directory_fd`, without "." and "..", in
// the order the file system returns them, at most `limit` of them. The listing
// goes through a fresh descriptor of "." so the caller's descriptor keeps its
// position and can be listed again. Failure: Io carrying errno.
Result<std::vector<std::string>> list_directory_at(int directory_fd,
                                                   std::size_t limit = std::numeric_limits<std::size_t>::max());

}  // namespace vqx
