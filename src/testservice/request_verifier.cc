/*
 * Checks signed requests by rebuilding the text the client signed and testing the signature with
 * the key stored for the device. The checks run from cheap to costly: fields present, timestamp
 * window, decoded sizes, device lookup, signature, and last the nonce, the one step that writes to
 * the state. Every refusal is the same nullopt, so the caller cannot tell which check failed.
 */
#include "testservice/request_verifier.h"

#include <charconv>

#include "crypto/sha256.h"
#include "os/clock.h"
#include "os/utc_time.h"
#include "text/base64url.h"

namespace vqx::testservice {
namespace {

// The whole text must be a number: "12x" stops early and is refused, as is a value beyond 64 bits.
// A minus sign parses, and the window check in verify then decides.
std::optional<std::int64_t> parse_timestamp(std::string_view text) {
  std::int64_t value = 0;
  if (text.empty() || text.front() == '+') return std::nullopt;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string upper(std::string_view text) {
  std::string out(text);
  for (auto& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

}  // namespace

// "get" and "GET" yield the same text, while timestamp and nonce go in exactly as received, not as
// parsed. No newline follows the body's hash, and a signer must match that byte for byte.
std::string canonical_request_text(std::string_view device, std::string_view timestamp, std::string_view nonce,
                                   std::string_view method, std::string_view path, std::string_view body) {
  std::string text = "VQX-REQUEST-V1\n";
  for (std::string_view line : {device, timestamp, nonce}) {
    text.append(line);
    text.push_back('\n');
  }
  text += upper(method) + "\n";
  text.append(path);
  text.push_back('\n');
  text += sha256_hex(body);
  return text;
}

void RequestVerifier::register_device(const std::string& device_id, const Ed25519VerifyingKey& key) {
  const std::string now = format_rfc3339(system_clock().wall_now());
  DeviceRecord device;
  device.id = device_id;
  device.tenant_id = state_.tenant_id();
  device.repository_id = state_.repository_id();
  device.role = "agent";
  device.platform = "macos";
  device.signing_public_key = base64url_encode(key.bytes());
  device.created_at = now;
  device.credential_issued_at = now;
  device.credential_expires_at = now;
  state_.put_device(device);
}

std::optional<std::string> RequestVerifier::verify(const SignedRequestView& request, std::int64_t now_seconds) {
  if (!request.device || !request.timestamp || !request.nonce || !request.signature) return std::nullopt;
  const auto timestamp = parse_timestamp(*request.timestamp);
  // With now at 1000, timestamps from 700 to 1300 pass, both ends included.
  if (!timestamp || *timestamp < now_seconds - kTimestampWindowSeconds ||
      *timestamp > now_seconds + kTimestampWindowSeconds) {
    return std::nullopt;
  }
  const auto nonce = base64url_decode(*request.nonce);
  const auto signature = base64url_decode(*request.signature);
  if (!nonce || nonce->size() != 18 || !signature || signature->size() != kEd25519SignatureSize) return std::nullopt;

  const auto device = state_.device(*request.device);
  if (!device) return std::nullopt;
  const auto key_bytes = base64url_decode(device->signing_public_key);
  const auto key = key_bytes ? Ed25519VerifyingKey::from_bytes(*key_bytes) : std::nullopt;
  if (!key) return std::nullopt;
  const std::string text = canonical_request_text(*request.device, *request.timestamp, *request.nonce, request.method,
                                                  request.path, request.body);
  if (!key->verify(text, *signature)) return std::nullopt;

  // Only a request that verified spends its nonce; a forged one cannot burn a
  // device's nonces. A nonce is remembered until its timestamp can no longer pass.
  if (!state_.spend_nonce(*request.device, *request.nonce, *timestamp + 2 * kTimestampWindowSeconds, now_seconds)) {
    // A timestamp of 1000 passes until 1300 while its nonce is kept until 1600, so a repeat ends
    // here for as long as the window would let it in.
    return std::nullopt;
  }
  return *request.device;
}

}  // namespace vqx::testservice
