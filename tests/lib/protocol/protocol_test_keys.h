// A fixed service key for the protocol tests, its pin and signed envelopes.
#pragma once

#include <string>
#include <vector>

#include "crypto/ed25519.h"
#include "protocol/signed_envelope.h"
#include "protocol/trust_pin.h"
#include "text/base64url.h"

namespace vqx::test {

// The seed is constant, so repeated calls derive the same key pair, and a pin and a signature made
// in separate calls still match.
inline Ed25519SigningKey service_key() {
  return *Ed25519SigningKey::from_seed(std::vector<std::uint8_t>(32, 0x42));
}

inline TrustPin service_pin() {
  return TrustPin{"vqx.service-trust.v1", "Ed25519", "service-key-1", base64url_encode(service_key().public_key())};
}

// The signature covers the raw payload bytes, not their base64url text. Passing another key_id
// changes the label alone; the signature still fits the pinned key.
inline SignedEnvelope envelope_for(std::string_view payload, std::string key_id = "service-key-1") {
  return SignedEnvelope{"vqx.signed-envelope.v1", "Ed25519", std::move(key_id), base64url_encode(payload),
                        base64url_encode(service_key().sign(payload))};
}

}  // namespace vqx::test
