// Comparison of secrets and authenticators without data-dependent timing.
#pragma once

#include <cstdint>
#include <span>

namespace vqx {

bool constant_time_equal(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

}  // namespace vqx
