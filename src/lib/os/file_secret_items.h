// FileSecretItems: secret items as files, for systems without the macOS
// Keychain. Layout: <root>/<service>/<account>, folders 0700, files 0600
// holding the raw bytes, replaced atomically. An item that is a symbolic
// link, not a regular file, or readable by group or others is a failure,
// never "absent".
#pragma once

#include <filesystem>
#include <string>

#include "secrets/secret_items.h"

namespace vqx {

class FileSecretItems final : public SecretItems {
 public:
  FileSecretItems(std::filesystem::path root, std::string service);

  Result<std::optional<SecretBytes>> read(std::string_view account) override;
  Result<void> write(std::string_view account, std::span<const std::uint8_t> bytes) override;
  Result<void> remove(std::string_view account) override;

  const std::filesystem::path& folder() const { return folder_; }

 private:
  std::filesystem::path root_;
  std::filesystem::path folder_;
};

// The root of the user's secret items: $XDG_DATA_HOME/<agent identifier>/keychain
// when XDG_DATA_HOME is an absolute path, else <home>/.local/share/<agent
// identifier>/keychain. Fails like the default state directory without a home.
Result<std::filesystem::path> default_secret_items_root();

}  // namespace vqx
