// Whether a descriptor is a terminal, and how wide that terminal is.
#pragma once

#include <cstddef>
#include <optional>

namespace vqx {

bool is_terminal(int fd);

// The terminal's width in columns; nothing when it does not say.
std::optional<std::size_t> terminal_columns(int fd);

}  // namespace vqx
