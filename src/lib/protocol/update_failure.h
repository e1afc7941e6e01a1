// The one rule that turns any update failure text (a child's error output,
// an updater's reason) into a short, clean sentence before it is stored or
// shown: no prefix of the command line, no control characters, single
// spaces, at most 500 characters, never empty.
#pragma once

#include <string>
#include <string_view>

namespace vqx {

inline constexpr std::string_view kUpdateDidNotComplete = "The verified Agent update did not complete.";
inline constexpr std::size_t kUpdateFailureCharacters = 500;

// `text` is read as UTF-8 with invalid sequences replaced.
std::string sanitize_update_failure(std::string_view text);

}  // namespace vqx
