// The check every service origin must pass.
#pragma once

#include <string_view>

namespace vqx {

// True for an absolute https URL with a non-empty host, optional port, no
// user name or password, no query or fragment, and a path that is empty or "/".
bool valid_https_origin(std::string_view text);

}  // namespace vqx
