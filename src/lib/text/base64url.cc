/*
 * Turns bytes into six-bit characters and back, with one encoder and one decoder shared by the
 * plain and the secret functions, which differ in the container they fill. The output length is
 * computed first, since the encoder appends to reserved space and the decoder writes by index. A
 * failed decode drops its partly filled buffer.
 */
#include "text/base64url.h"

namespace vqx {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

// Writes through push_back, so that the same code fills a plain string or wiped memory.
template <typename Out>
void encode_into(std::span<const std::uint8_t> bytes, Out& out) {
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
    for (int shift : {18, 12, 6, 0}) out.push_back(kAlphabet[(v >> shift) & 63]);
  }
  // One leftover byte gives two characters and two give three, with the unused low bits zero: the
  // single byte 0x4D becomes "TQ".
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    const std::uint32_t v = bytes[i] << 16;
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
  } else if (rest == 2) {
    const std::uint32_t v = bytes[i] << 16 | bytes[i + 1] << 8;
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
  }
}

// Rounds bytes * 4 / 3 up: 1, 2 and 3 bytes need 2, 3 and 4 characters.
std::size_t encoded_size(std::size_t bytes) { return (bytes * 4 + 2) / 3; }

// Decodes into `out`, which holds exactly text.size() * 3 / 4 bytes. False for any text that is not
// the one canonical form.
bool decode_into(std::string_view text, std::span<std::uint8_t> out) {
  // A lone last character carries six bits, too few for a byte.
  if (text.size() % 4 == 1) return false;
  std::size_t written = 0;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (char c : text) {
    const int v = sextet(c);
    if (v < 0) return false;
    buffer = (buffer << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out[written++] = static_cast<std::uint8_t>(buffer >> bits);
      // Keeps just the bits not yet written. "TR" yields 0x4D and leaves 1, so the final test
      // refuses it, while "TQ" leaves 0.
      buffer &= (1u << bits) - 1;
    }
  }
  return buffer == 0;  // non-zero trailing bits have a shorter canonical form
}

std::size_t decoded_size(std::string_view text) { return text.size() * 3 / 4; }

}  // namespace

std::string base64url_encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(encoded_size(bytes.size()));
  encode_into(bytes, out);
  return out;
}

std::string base64url_encode(std::string_view bytes) {
  return base64url_encode({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

std::optional<std::vector<std::uint8_t>> base64url_decode(std::string_view text) {
  std::vector<std::uint8_t> out(decoded_size(text));
  if (!decode_into(text, out)) return std::nullopt;
  return out;
}

SecretBytes base64url_encode_secret(std::span<const std::uint8_t> bytes) {
  SecretBytes out;
  out.reserve(encoded_size(bytes.size()));
  encode_into(bytes, out);
  return out;
}

std::optional<SecretBytes> base64url_decode_secret(std::string_view text) {
  SecretBytes out(decoded_size(text));
  if (!decode_into(text, out.span())) return std::nullopt;
  return out;
}

}  // namespace vqx
