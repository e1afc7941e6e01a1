// Signed service requests: every request a device makes as itself carries its
// device id, a timestamp, a fresh nonce and an Ed25519 signature over the
// canonical "VQX-REQUEST-V1" text, which binds method, path and body.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "client/http_transport.h"
#include "crypto/ed25519.h"
#include "error/result.h"
#include "os/utc_time.h"
#include "secrets/secret_bytes.h"

namespace vqx {

inline constexpr std::string_view kSigningTextPrefix = "VQX-REQUEST-V1";
inline constexpr std::size_t kDeviceIdMaxBytes = 96;
inline constexpr std::size_t kNonceBytes = 18;

inline constexpr std::string_view kRequestBindingInvalid = "VQX request binding is invalid";
inline constexpr std::string_view kClockInvalid = "The system clock is invalid";
inline constexpr std::string_view kRandomnessUnavailable = "Secure randomness is unavailable";
inline constexpr std::string_view kSigningIdentityLength = "The VQX signing identity has an invalid length";

struct SignedHeaders {
  std::string device;
  std::string timestamp;
  std::string nonce;
  std::string signature;

  friend bool operator==(const SignedHeaders&, const SignedHeaders&) = default;
};

// Reads the device signing seed afresh for one request (from the secret store).
using SigningSeedReader = std::function<Result<SecretBytes>()>;

// The seven lines joined by line feeds, no line feed after the last.
std::string signing_bytes(std::string_view device_id, std::int64_t timestamp, std::string_view nonce,
                          std::string_view method, std::string_view path, std::string_view body);

// Checks the binding, takes a nonce from the secure random source and signs.
Result<SignedHeaders> signed_headers(const Ed25519SigningKey& key, std::string_view device_id, std::string_view method,
                                     std::string_view path, std::string_view body, UtcTime now);

// The same with a nonce chosen by the caller (known-answer tests; never reuse one).
Result<SignedHeaders> signed_headers_with_nonce(const Ed25519SigningKey& key, std::string_view device_id,
                                                std::string_view method, std::string_view path, std::string_view body,
                                                UtcTime now, std::string_view nonce);

void apply_headers(HttpRequest& request, const SignedHeaders& headers);

// The signing key of a 32-byte seed; the seed buffer is wiped either way.
Result<Ed25519SigningKey> signing_key(SecretBytes seed);

}  // namespace vqx
