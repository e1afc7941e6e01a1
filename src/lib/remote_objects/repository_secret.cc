#include "remote_objects/repository_secret.h"

#include <algorithm>
#include <string_view>

#include "crypto/hkdf_sha256.h"
#include "platform/secret_bytes.h"

namespace vqx {
namespace {

// These byte strings fix the key schedule of every repository: changing one
// orphans all existing backups.
constexpr std::string_view kKeySalt = "VqX remote repository keys v1";
constexpr std::string_view kKeyInfos[] = {"content-id-key", "chunk-encryption-key", "manifest-encryption-key"};

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Owns derivation intermediates and wipes them however the derivation ends.
template <std::size_t N>
struct WipedArray {
  std::array<std::uint8_t, N> bytes{};
  ~WipedArray() { secure_wipe(bytes.data(), bytes.size()); }
};

}  // namespace

RepositorySecret::RepositorySecret(std::span<const std::uint8_t, kSize> bytes) {
  std::copy(bytes.begin(), bytes.end(), bytes_.begin());
}

RepositorySecret::~RepositorySecret() { secure_wipe(bytes_.data(), bytes_.size()); }

RepositorySecret::RepositorySecret(RepositorySecret&& other) noexcept : bytes_(other.bytes_) {
  secure_wipe(other.bytes_.data(), other.bytes_.size());
}

RepositorySecret& RepositorySecret::operator=(RepositorySecret&& other) noexcept {
  if (this != &other) {
    bytes_ = other.bytes_;
    secure_wipe(other.bytes_.data(), other.bytes_.size());
  }
  return *this;
}

Result<RepositoryKeys> RepositorySecret::derive_keys() const {
  WipedArray<kHkdfSha256PrkSize> prk;
  if (!hkdf_sha256_extract(bytes_of(kKeySalt), bytes_, prk.bytes)) {
    return AgentError::object(ObjectError::KeyDerivation);
  }
  WipedArray<3 * RepositoryKeys::kKeySize> keys;
  for (std::size_t i = 0; i < std::size(kKeyInfos); ++i) {
    const auto out = std::span<std::uint8_t>(keys.bytes).subspan(i * RepositoryKeys::kKeySize, RepositoryKeys::kKeySize);
    if (!hkdf_sha256_expand(prk.bytes, bytes_of(kKeyInfos[i]), out)) {
      return AgentError::object(ObjectError::KeyDerivation);
    }
  }
  return RepositoryKeys(keys.bytes);
}

}  // namespace vqx
