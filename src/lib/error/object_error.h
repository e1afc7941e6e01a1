// ObjectError: the failures of the repository format (keys, content ids,
// protected objects, manifests), carried by AgentError of kind Object.
#pragma once

#include <cstdint>
#include <string_view>

namespace vqx {

// Codes are part of the contract: never renumber.
enum class ObjectError : std::uint8_t {
  RandomUnavailable = 0,
  KeyDerivation = 1,
  InvalidContentId = 2,
  InvalidCompressionPolicy = 3,
  Compression = 4,
  Encryption = 5,
  Authentication = 6,
  InvalidEnvelope = 7,
  TooLarge = 8,
  InvalidManifest = 9,
  ManifestSerialization = 10,
};

std::string_view object_error_text(ObjectError code);

}  // namespace vqx
