// What a paged commit needs besides its pages: a fresh inventory id and the
// digest that binds the whole id list.
#pragma once

#include <span>
#include <string>

#include "error/result.h"

namespace vqx {

// "inv_" and 32 lower-case hex digits of 16 secure random bytes, or Crypto
// "Secure randomness is unavailable".
Result<std::string> new_inventory_id();

// SHA-256 (lower-case hex) of each id's bytes followed by a line feed, in list order.
std::string object_ids_sha256(std::span<const std::string> ids);
// The same over ids held elsewhere.
std::string object_ids_sha256_of(std::span<const std::string* const> ids);

}  // namespace vqx
