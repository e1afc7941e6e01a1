// Hexadecimal text: written in lower case, read in either case.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vqx {

// A digit of either case.
bool is_hex_digit(char c);
// Non-empty, every character a hex digit of either case.
bool is_hex_text(std::string_view text);

std::string hex_encode(std::span<const std::uint8_t> bytes);
// nullopt for an odd length or a character that is not a hex digit.
std::optional<std::vector<std::uint8_t>> hex_decode(std::string_view text);
// Decodes into exactly out.size() bytes; false on any mismatch.
bool hex_decode_into(std::string_view text, std::span<std::uint8_t> out);

}  // namespace vqx
