// UTF-8 validation of raw byte strings (command-line arguments, input), and
// the lossy conversion of file names and paths into text.
#pragma once

#include <string>
#include <string_view>

namespace vqx {

bool is_valid_utf8(std::string_view bytes);

// `bytes` as UTF-8 with every maximal ill-formed subsequence replaced by one
// U+FFFD, so a name of 86 invalid bytes becomes 258 bytes of text.
std::string lossy_utf8(std::string_view bytes);

}  // namespace vqx
