// Reusing an earlier preparation of the same folder: a backup whose transfer
// was interrupted resumes from the prepared snapshot it left in the spool
// instead of reading and encrypting the folder again. A candidate is reused
// only when it loads, names the same folder and exclusion settings, is at most
// 24 hours old, and every one of its objects and its whole manifest graph
// verify again under the repository keys.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "error/result.h"
#include "os/utc_time.h"
#include "remote_objects/repository_keys.h"
#include "snapshot/preparation_progress.h"
#include "snapshot/prepared_snapshot.h"

namespace vqx {

// Rejection reasons. They are never shown: a rejected candidate only leads to a fresh preparation.
inline constexpr std::string_view kManifestInventoryMismatch =
    "Prepared VQX manifest does not match its encrypted-object inventory";
inline constexpr std::string_view kManifestGraphUnverified =
    "Prepared VQX manifest graph did not verify cryptographically";

struct ReuseQuery {
  std::string source_fingerprint;
  std::string preparation_profile;
  const RepositoryKeys* keys = nullptr;
  std::optional<std::filesystem::path> cancel_marker;
  const ProgressObserver* observer = nullptr;
  UtcTime now;
};

// The newest candidate that verifies, marked resumed; nothing when none does.
// Rejected candidates older than 30 minutes (by directory time) are removed.
// Cancellation and a refusal by the progress observer end the search with their error.
Result<std::optional<PreparedSnapshotLocation>> find_reusable_snapshot(const std::filesystem::path& spool,
                                                                       const ReuseQuery& query);

// Verifies one loaded candidate. Success, or the error that rejects it
// (Cancelled and the observer's own errors are returned in `fatal` instead).
Result<void> verify_prepared_candidate(const PreparedSnapshotLocation& candidate, const ReuseQuery& query,
                                       std::optional<AgentError>& fatal);

}  // namespace vqx
