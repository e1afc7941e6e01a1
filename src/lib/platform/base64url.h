// base64url without padding, as every protocol field uses it. The decoder
// refuses padding, characters outside the URL-safe alphabet, impossible
// lengths and non-zero trailing bits, so each byte string has one text form.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vqx {

std::string base64url_encode(std::span<const std::uint8_t> bytes);
std::string base64url_encode(std::string_view bytes);
std::optional<std::vector<std::uint8_t>> base64url_decode(std::string_view text);

}  // namespace vqx
