// UTF-8 validation of raw byte strings (command-line arguments, input).
#pragma once

#include <string_view>

namespace vqx {

bool is_valid_utf8(std::string_view bytes);

}  // namespace vqx
