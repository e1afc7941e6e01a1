#include "keychain/item_secret_store.h"

#include "crypto/constant_time.h"
#include "os/file_secret_items.h"
#include "product/build_config.h"
#include "product/system_layout.h"

namespace vqx {
namespace {

constexpr std::string_view kSigningRejected = "{Secret-store} rejected the VQX signing identity";
constexpr std::string_view kEncryptionRejected = "{Secret-store} rejected the VQX encryption identity";
constexpr std::string_view kSigningMissing = "The VQX signing identity is unavailable in {secret-store}";
constexpr std::string_view kEncryptionMissing = "The VQX encryption identity is unavailable in {secret-store}";
constexpr std::string_view kRepositoryMissing = "The VQX repository key is unavailable in {secret-store}";
constexpr std::string_view kInvalidLength = "An VQX {secret-item} identity has an invalid length";
constexpr std::string_view kConflictingKey = "VQX refused a conflicting repository key";
constexpr std::string_view kRepositoryRejected = "{Secret-store} rejected the VQX repository key";

}  // namespace

Result<void> ItemSecretStore::put_identity(std::span<const std::uint8_t> signing_seed,
                                           std::span<const std::uint8_t> encryption_secret) {
  if (items_->write(kSigningSeedAccount, signing_seed).has_error()) return AgentError::identity(platform_text(kSigningRejected));
  if (items_->write(kEncryptionSecretAccount, encryption_secret).has_error()) {
    clear_identity();
    return AgentError::identity(platform_text(kEncryptionRejected));
  }
  return ok();
}

Result<SecretBytes> ItemSecretStore::read_secret(std::string_view account, std::string_view missing_message) {
  auto item = items_->read(account);
  // A store that cannot be read (unsafe item, I/O failure) makes the secret unavailable.
  if (item.has_error() || !item.value().has_value()) return AgentError::identity(missing_message);
  SecretBytes secret = std::move(*item.value());
  if (secret.size() != kSecretLength) return AgentError::identity(platform_text(kInvalidLength));
  return secret;
}

Result<SecretBytes> ItemSecretStore::signing_seed() { return read_secret(kSigningSeedAccount, platform_text(kSigningMissing)); }

Result<SecretBytes> ItemSecretStore::encryption_secret() {
  return read_secret(kEncryptionSecretAccount, platform_text(kEncryptionMissing));
}

Result<SecretBytes> ItemSecretStore::repository_secret() {
  return read_secret(kRepositorySecretAccount, platform_text(kRepositoryMissing));
}

Result<void> ItemSecretStore::put_repository_secret(std::span<const std::uint8_t> secret) {
  auto existing = items_->read(kRepositorySecretAccount);
  if (existing.has_error()) return AgentError::identity(platform_text(kRepositoryRejected));
  if (existing.value() && existing.value()->size() == kSecretLength) {
    if (constant_time_equal(existing.value()->span(), secret)) return ok();
    return AgentError::identity(kConflictingKey);
  }
  if (items_->write(kRepositorySecretAccount, secret).has_error()) return AgentError::identity(platform_text(kRepositoryRejected));
  return ok();
}

void ItemSecretStore::clear_identity() {
  (void)items_->remove(kSigningSeedAccount);
  (void)items_->remove(kEncryptionSecretAccount);
  (void)items_->remove(kRepositorySecretAccount);
}

Result<std::unique_ptr<SecretStore>> open_default_secret_store() {
  VQX_TRY(auto root, default_secret_items_root());
  auto items = std::make_unique<FileSecretItems>(std::move(root), std::string(build::kAgentIdentifier) + ".identity.v1");
  return std::unique_ptr<SecretStore>(std::make_unique<ItemSecretStore>(std::move(items)));
}

}  // namespace vqx
