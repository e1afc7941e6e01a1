/*
 * Passes the request for random bytes to the system source unchanged.
 */
#include "crypto/random.h"

#include "os/system_random.h"

namespace vqx {

bool fill_secure_random(std::span<std::uint8_t> out) { return fill_from_system_random(out); }

}  // namespace vqx
