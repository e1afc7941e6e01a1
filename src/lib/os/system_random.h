// The operating system's secure random source.
#pragma once

#include <cstdint>
#include <span>

namespace vqx {

// Fills `out` from the kernel's random source, blocking until it is seeded;
// false when the source fails.
bool fill_from_system_random(std::span<std::uint8_t> out);

}  // namespace vqx
