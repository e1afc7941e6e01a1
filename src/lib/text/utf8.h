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

// The code points of lossy_utf8(bytes), for text rules that count or test
// characters rather than bytes; encode_utf8 turns them back into text.
std::u32string decode_utf8_lossy(std::string_view bytes);
std::string encode_utf8(std::u32string_view code_points);

// Whether the code point has the Unicode White_Space property.
bool is_unicode_white_space(char32_t code_point);

}  // namespace vqx
