// IdentityStore: the test service's lasting identity in its data directory:
// a private CA, a TLS certificate for localhost and 127.0.0.1 issued by it,
// and the Ed25519 service signing key with its key id. Created on first
// start, reused afterwards, so a restarted service is the same service. It
// also writes what an agent needs to trust it: "trust-v1.json" and "ca.pem".
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "crypto/ed25519.h"

namespace vqx::testservice {

class IdentityStore {
 public:
  // Loads the identity in `directory`, creating whatever is missing. On
  // failure returns nullopt and sets `error` to a short description.
  static std::optional<IdentityStore> open(const std::filesystem::path& directory, std::string& error);

  const std::filesystem::path& certificate_file() const { return certificate_file_; }
  const std::filesystem::path& private_key_file() const { return private_key_file_; }
  const std::string& key_id() const { return key_id_; }
  const Ed25519SigningKey& signing_key() const { return *signing_key_; }
  std::string public_key_text() const;

 private:
  IdentityStore() = default;

  std::filesystem::path certificate_file_;
  std::filesystem::path private_key_file_;
  std::string key_id_;
  std::optional<Ed25519SigningKey> signing_key_;
};

}  // namespace vqx::testservice
