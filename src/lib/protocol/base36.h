// Lower-case base-36 text of an unsigned number, most significant digit first.
#pragma once

#include <cstdint>
#include <string>

namespace vqx {

std::string base36(std::uint64_t n);

}  // namespace vqx
