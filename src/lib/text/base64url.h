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

#include "secrets/secret_bytes.h"

namespace vqx {

std::string base64url_encode(std::span<const std::uint8_t> bytes);
std::string base64url_encode(std::string_view bytes);
std::optional<std::vector<std::uint8_t>> base64url_decode(std::string_view text);

// The same forms for secrets: the bytes or text go straight into wiped memory,
// so no plain copy is left behind to wipe by hand.
SecretBytes base64url_encode_secret(std::span<const std::uint8_t> bytes);
std::optional<SecretBytes> base64url_decode_secret(std::string_view text);

}  // namespace vqx
