/*
 * Turns a request into the four header values that vouch for it. Device id, time, nonce, method,
 * path and body digest are joined into one text and signed with the Ed25519 key; the signature
 * then travels with the device id, time and nonce. Method, path and body are not repeated in the
 * headers, so what is signed must be exactly what is sent. No state is kept between calls.
 */
#include "client/signed_request.h"

#include <array>

#include "crypto/random.h"
#include "crypto/sha256.h"
#include "text/base64url.h"

namespace vqx {
namespace {

// Changes ASCII letters only, whatever the locale, so "post" and "POST" give the same signed text.
std::string upper_ascii(std::string_view text) {
  std::string out(text);
  for (auto& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

Result<void> check_binding(std::string_view device_id, std::string_view path) {
  // The empty test comes first because front() on an empty view is undefined. "/v1/peers" passes;
  // "v1/peers" and "/v1/peers?x=1" are refused.
  if (path.empty() || path.front() != '/' || path.find('?') != std::string_view::npos ||
      device_id.size() > kDeviceIdMaxBytes) {
    return AgentError::protocol(kRequestBindingInvalid);
  }
  return ok();
}

}  // namespace

std::string signing_bytes(std::string_view device_id, std::int64_t timestamp, std::string_view nonce,
                          std::string_view method, std::string_view path, std::string_view body) {
  std::string text(kSigningTextPrefix);
  text += '\n';
  text += device_id;
  text += '\n';
  text += std::to_string(timestamp);
  text += '\n';
  text += nonce;
  text += '\n';
  text += upper_ascii(method);
  text += '\n';
  text += path;
  text += '\n';
  text += sha256_hex(body);
  return text;
}

Result<SignedHeaders> signed_headers_with_nonce(const Ed25519SigningKey& key, std::string_view device_id,
                                                std::string_view method, std::string_view path, std::string_view body,
                                                UtcTime now, std::string_view nonce) {
  VQX_RETURN_IF_ERROR(check_binding(device_id, path));
  if (now.seconds < 0) return AgentError::protocol(kClockInvalid);
  const auto signature = key.sign(signing_bytes(device_id, now.seconds, nonce, method, path, body));
  return SignedHeaders{std::string(device_id), std::to_string(now.seconds), std::string(nonce),
                       base64url_encode(signature)};
}

Result<SignedHeaders> signed_headers(const Ed25519SigningKey& key, std::string_view device_id, std::string_view method,
                                     std::string_view path, std::string_view body, UtcTime now) {
  // Tested here as well as in signed_headers_with_nonce, so that a bad binding or clock fails
  // before randomness is drawn.
  VQX_RETURN_IF_ERROR(check_binding(device_id, path));
  if (now.seconds < 0) return AgentError::protocol(kClockInvalid);
  std::array<std::uint8_t, kNonceBytes> nonce{};
  if (!fill_secure_random(nonce)) return AgentError::crypto(kRandomnessUnavailable);
  // 18 bytes encode to exactly 24 base64url characters, with no remainder to pad.
  return signed_headers_with_nonce(key, device_id, method, path, body, now, base64url_encode(nonce));
}

void apply_headers(HttpRequest& request, const SignedHeaders& headers) {
  request.headers.push_back({"X-VQX-Device", headers.device});
  request.headers.push_back({"X-VQX-Timestamp", headers.timestamp});
  request.headers.push_back({"X-VQX-Nonce", headers.nonce});
  request.headers.push_back({"X-VQX-Signature", headers.signature});
}

Result<Ed25519SigningKey> signing_key(SecretBytes seed) {
  auto key = Ed25519SigningKey::from_seed(seed.span());
  // Wiped before the result is tested, so the error return below clears it too.
  seed.wipe();
  if (!key) return AgentError::identity(kSigningIdentityLength);
  return std::move(*key);
}

}  // namespace vqx
