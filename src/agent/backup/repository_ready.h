// The repository key before a backup: read from the secret store, or asked
// once from the authorized target over the rendezvous when it is missing.
#pragma once

#include <filesystem>

#include "error/result.h"
#include "keychain/item_secret_store.h"
#include "os/env.h"
#include "remote_objects/repository_secret.h"
#include "state/state_directory.h"

namespace vqx::backup {

inline constexpr std::string_view kInvalidRepositoryKeyLength = "The VQX repository key has an invalid length";
inline constexpr std::string_view kTargetNotFinishedAuthorizing =
    "VQX connected securely, but the target has not finished authorizing {this-machine}. Keep the target online and try "
    "Back up now again.";

// The 32-byte repository secret; the store's copy is wiped on every path.
Result<RepositorySecret> load_repository_secret(SecretStore& store);

// Success when the repository key is in the store, fetching it from the target first if needed.
Result<void> ensure_repository_ready(Env& env, const StateDirectory& state, const std::filesystem::path& trust_file,
                                     SecretStore& store);

}  // namespace vqx::backup
