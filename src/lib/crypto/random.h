// Secure random bytes from the operating system.
#pragma once

#include <cstdint>
#include <span>

namespace vqx {

// Fills `out` from getrandom(2); false when the system cannot provide it.
[[nodiscard]] bool fill_secure_random(std::span<std::uint8_t> out);

}  // namespace vqx
