// SecretItems: the operating system's store of small secret items, addressed
// by account name under one service name. The engine's secret store keeps its
// three secrets here; on macOS this is the Keychain, elsewhere a private
// folder of the user (FileSecretItems).
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "error/result.h"
#include "secrets/secret_bytes.h"

namespace vqx {

class SecretItems {
 public:
  virtual ~SecretItems() = default;
  // The item's bytes, or nothing when no such item exists.
  virtual Result<std::optional<SecretBytes>> read(std::string_view account) = 0;
  // Adds the item or replaces its bytes.
  virtual Result<void> write(std::string_view account, std::span<const std::uint8_t> bytes) = 0;
  // Deletes the item; deleting a missing item succeeds.
  virtual Result<void> remove(std::string_view account) = 0;
};

}  // namespace vqx
