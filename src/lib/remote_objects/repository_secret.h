// RepositorySecret: the 32-byte secret from which every key of one backup
// repository is derived. Whoever loaded it from the secret store owns it; the
// bytes are overwritten with zeros when the value is destroyed or moved from.
#pragma once

#include <cstdint>
#include <span>

#include "error/result.h"
#include "remote_objects/repository_keys.h"
#include "secrets/secret_array.h"

namespace vqx {

class RepositorySecret {
 public:
  static constexpr std::size_t kSize = 32;

  // Callers refuse any other length before they get here; the fixed extent makes that a compile-time matter.
  explicit RepositorySecret(std::span<const std::uint8_t, kSize> bytes) : bytes_(bytes) {}

  // HKDF-SHA-256: one extract with the repository salt, three 32-byte expansions.
  // Fails only with ObjectError::KeyDerivation.
  Result<RepositoryKeys> derive_keys() const;

 private:
  SecretArray<kSize> bytes_;
};

}  // namespace vqx
