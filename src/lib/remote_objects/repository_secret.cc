/*
 * Derives the three repository keys with HKDF-SHA-256. One extract turns the secret and the fixed
 * salt into a pseudorandom key, then one expand per label fills its own 32-byte slice of a shared
 * buffer.
 */
#include "remote_objects/repository_secret.h"

#include <string_view>

#include "crypto/hkdf_sha256.h"

namespace vqx {
namespace {

// These byte strings fix the key schedule of every repository: changing one
// orphans all existing backups.
constexpr std::string_view kKeySalt = "VqX remote repository keys v1";
// The order must match the slots RepositoryKeys reads: label 0 fills bytes 0 to 31, label 1 bytes
// 32 to 63, label 2 bytes 64 to 95.
constexpr std::string_view kKeyInfos[] = {"content-id-key", "chunk-encryption-key", "manifest-encryption-key"};

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

Result<RepositoryKeys> RepositorySecret::derive_keys() const {
  SecretArray<kHkdfSha256PrkSize> prk;
  if (!hkdf_sha256_extract(bytes_of(kKeySalt), bytes_.span(), prk.span())) {
    return AgentError::object(ObjectError::KeyDerivation);
  }
  SecretArray<3 * RepositoryKeys::kKeySize> keys;
  for (std::size_t i = 0; i < std::size(kKeyInfos); ++i) {
    const auto out = std::span<std::uint8_t>(keys.span()).subspan(i * RepositoryKeys::kKeySize,
                                                                  RepositoryKeys::kKeySize);
    if (!hkdf_sha256_expand(prk.span(), bytes_of(kKeyInfos[i]), out)) {
      return AgentError::object(ObjectError::KeyDerivation);
    }
  }
  return RepositoryKeys(keys.span());
}

}  // namespace vqx
