#include "testservice/request_verifier.h"

#include <charconv>

#include "crypto/sha256.h"
#include "platform/base64url.h"

namespace vqx::testservice {
namespace {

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
  const std::lock_guard lock(mutex_);
  devices_.insert_or_assign(device_id, key);
}

void RequestVerifier::forget_old_nonces(std::int64_t now_seconds) {
  while (!nonce_expiry_.empty() && nonce_expiry_.begin()->first < now_seconds) {
    nonces_.erase(nonce_expiry_.begin()->second);
    nonce_expiry_.erase(nonce_expiry_.begin());
  }
}

std::optional<std::string> RequestVerifier::verify(const SignedRequestView& request, std::int64_t now_seconds) {
  if (!request.device || !request.timestamp || !request.nonce || !request.signature) return std::nullopt;
  const auto timestamp = parse_timestamp(*request.timestamp);
  if (!timestamp || *timestamp < now_seconds - kTimestampWindowSeconds ||
      *timestamp > now_seconds + kTimestampWindowSeconds) {
    return std::nullopt;
  }
  const auto nonce = base64url_decode(*request.nonce);
  const auto signature = base64url_decode(*request.signature);
  if (!nonce || nonce->size() != 18 || !signature || signature->size() != kEd25519SignatureSize) return std::nullopt;

  const std::lock_guard lock(mutex_);
  const auto device = devices_.find(*request.device);
  if (device == devices_.end()) return std::nullopt;
  const std::string text = canonical_request_text(*request.device, *request.timestamp, *request.nonce, request.method,
                                                  request.path, request.body);
  if (!device->second.verify(text, *signature)) return std::nullopt;

  // Only a request that verified spends its nonce; a forged one cannot burn a device's nonces.
  forget_old_nonces(now_seconds);
  std::string nonce_key = *request.device + "\n" + *request.nonce;
  if (!nonces_.insert(nonce_key).second) return std::nullopt;
  nonce_expiry_.emplace(*timestamp + 2 * kTimestampWindowSeconds, std::move(nonce_key));
  return *request.device;
}

}  // namespace vqx::testservice
