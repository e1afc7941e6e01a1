// SecretStore: where the engine keeps its three 32-byte secrets (device
// signing seed, device encryption secret, repository secret). They never enter
// the state directory. The interface sits this low so the service client can
// read a signing seed without linking the engine's state; the platform's own
// store (keychain/item_secret_store.h) and the tests' stores implement it. Every
// failure is an Identity error with a fixed message.
#pragma once

#include <cstdint>
#include <span>

#include "error/result.h"
#include "secrets/secret_bytes.h"

namespace vqx {

class SecretStore {
 public:
  virtual ~SecretStore() = default;

  virtual Result<void> put_identity(std::span<const std::uint8_t> signing_seed,
                                    std::span<const std::uint8_t> encryption_secret) = 0;
  virtual Result<SecretBytes> signing_seed() = 0;
  virtual Result<SecretBytes> encryption_secret() = 0;
  virtual Result<SecretBytes> repository_secret() = 0;
  // Stores the repository secret once; the same bytes again succeed, other bytes are refused.
  virtual Result<void> put_repository_secret(std::span<const std::uint8_t> secret) = 0;
  virtual void clear_identity() = 0;
};

}  // namespace vqx
