// Shared pieces of the fuzz targets: fixed test keys (so structured targets
// can put fuzzed plaintext behind a valid MAC or signature), a trust pin for
// the fixed service key, and a reader that takes a selector byte off the front.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "crypto/ed25519.h"
#include "protocol/signed_envelope.h"
#include "protocol/trust_pin.h"
#include "remote_objects/repository_keys.h"

namespace vqx::fuzz {

// Keys derived from a fixed secret; the same in every run, so a crash input replays.
const RepositoryKeys& test_keys();

// The fixed service signing key and the trust pin that pins it.
const Ed25519SigningKey& service_key();
const TrustPin& service_pin();
// `payload` in an envelope signed by the service key, as the service sends it.
SignedEnvelope signed_by_service(std::string_view payload);

// A fixed X25519 secret for the receiving side of rendezvous messages.
std::span<const std::uint8_t> receiver_secret();

// The fuzz input with its first byte split off as a selector.
struct Selected {
  std::uint8_t selector = 0;
  std::string_view rest;
};
inline Selected select(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return {};
  return {data[0], std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1)};
}

inline std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A broken promise of the code under test: abort, so libFuzzer records the input.
[[noreturn]] inline void invariant_failed() { std::abort(); }
inline void require(bool condition) {
  if (!condition) invariant_failed();
}

}  // namespace vqx::fuzz
