// ItemSecretStore: the SecretStore over the platform's secret items, one item
// per secret under fixed account names. Every failure is an Identity error
// with a fixed message.
#pragma once

#include <memory>
#include <span>
#include <string_view>

#include "error/result.h"
#include "secrets/secret_bytes.h"
#include "secrets/secret_items.h"
#include "secrets/secret_store.h"

namespace vqx {

inline constexpr std::string_view kSigningSeedAccount = "device-signing-seed";
inline constexpr std::string_view kEncryptionSecretAccount = "device-encryption-secret";
inline constexpr std::string_view kRepositorySecretAccount = "repository-root-secret";
inline constexpr std::size_t kSecretLength = 32;

// The store over the platform's secret items (Keychain items on macOS).
class ItemSecretStore final : public SecretStore {
 public:
  explicit ItemSecretStore(std::unique_ptr<SecretItems> items) : items_(std::move(items)) {}

  Result<void> put_identity(std::span<const std::uint8_t> signing_seed,
                            std::span<const std::uint8_t> encryption_secret) override;
  Result<SecretBytes> signing_seed() override;
  Result<SecretBytes> encryption_secret() override;
  Result<SecretBytes> repository_secret() override;
  Result<void> put_repository_secret(std::span<const std::uint8_t> secret) override;
  void clear_identity() override;

 private:
  Result<SecretBytes> read_secret(std::string_view account, std::string_view missing_message);

  std::unique_ptr<SecretItems> items_;
};

// The user's secret store: items under the agent identifier + ".identity.v1".
Result<std::unique_ptr<SecretStore>> open_default_secret_store();

}  // namespace vqx
