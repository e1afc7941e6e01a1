// Exclusion patterns of the folder settings, matched against one entry name
// (never a path), case-sensitively and byte for byte.
#pragma once

#include <string_view>

namespace vqx {

// Without "*" the pattern matches only the identical name. Otherwise it is
// split at its first "*" (later ones are ordinary characters) and the name
// matches when it starts with the prefix and ends with the suffix. The two
// tests are independent, so "a*a" matches the one-letter name "a".
bool exclusion_matches(std::string_view pattern, std::string_view name);

}  // namespace vqx
