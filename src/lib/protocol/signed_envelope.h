// SignedEnvelope: a JSON payload, base64url-encoded, with an Ed25519
// signature by the pinned service key over exactly the decoded bytes. Callers
// never see the payload of an envelope that did not verify.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "error/result.h"
#include "protocol/trust_pin.h"
#include "text/json_value.h"

namespace vqx {

class JsonWriter;

inline constexpr std::string_view kSignedEnvelopeSchema = "vqx.signed-envelope.v1";

inline constexpr std::string_view kEnvelopeNotTrusted = "VQX signed-envelope metadata is not trusted";
inline constexpr std::string_view kPayloadMalformed = "VQX signed payload is malformed";
inline constexpr std::string_view kSignatureMalformed = "VQX signed payload signature is malformed";
inline constexpr std::string_view kPayloadDidNotVerify = "VQX signed payload did not verify";
inline constexpr std::string_view kPayloadInvalid = "VQX signed payload is invalid";

struct SignedEnvelope {
  std::string schema;
  std::string algorithm;
  std::string key_id;
  std::string payload;    // base64url of the payload bytes
  std::string signature;  // base64url of 64 signature bytes

  static std::optional<SignedEnvelope> from_json(const JsonValue& document);
  std::string to_json() const;
  // The same object as a member of a larger document.
  void write_json(JsonWriter& writer) const;

  friend bool operator==(const SignedEnvelope&, const SignedEnvelope&) = default;
};

// The payload bytes once metadata, encodings and signature have been checked.
Result<std::string> verified_envelope_payload(const SignedEnvelope& envelope, const TrustPin& pin);

// The verified payload parsed strictly as `Payload` (a record with from_json).
template <typename Payload>
Result<Payload> verify_envelope(const SignedEnvelope& envelope, const TrustPin& pin) {
  VQX_TRY(const std::string bytes, verified_envelope_payload(envelope, pin));
  const auto document = parse_json(bytes);
  auto payload = document ? Payload::from_json(*document) : std::nullopt;
  if (!payload) return AgentError::protocol(kPayloadInvalid);
  return std::move(*payload);
}

}  // namespace vqx
