// The text rules of a one-time enrollment invitation as the person hands it
// over: white space around it is dropped (standard input), and what remains
// must be non-empty and free of any Unicode White_Space character.
#pragma once

#include <string_view>

namespace vqx {

inline constexpr std::string_view kInvitationTextInvalid = "The VQX one-time enrollment invitation is invalid";


// `text` (valid UTF-8) without leading and trailing White_Space characters.
std::string_view trim_unicode_white_space(std::string_view text);

// Non-empty and without any White_Space character; `text` is valid UTF-8.
bool invitation_text_acceptable(std::string_view text);

}  // namespace vqx
