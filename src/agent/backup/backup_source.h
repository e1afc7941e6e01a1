// backup_source: one folder from preparation to a verified recovery point.
// It prepares (or resumes) the folder's snapshot, sends it, checks that the
// verified capture time is the one prepared, and removes the prepared
// snapshot after success or cancellation; after any other failure the
// snapshot stays so the next run can resume it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include "agent/backup/progress_reporter.h"
#include "agent/backup/run_timing.h"
#include "error/result.h"
#include "keychain/item_secret_store.h"
#include "os/env.h"
#include "state/state_directory.h"
#include "transfer/transfer_prepared.h"

namespace vqx::backup {

inline constexpr std::string_view kCaptureTimeChanged =
    "The verified VQX recovery point capture time changed during transfer";

struct BackupSourceRequest {
  StateDirectory state;
  std::filesystem::path source;
  std::optional<std::string> requested_target;
  std::filesystem::path trust_file;
  std::uint32_t source_index = 1;
  std::uint32_t source_count = 1;
  std::optional<BackupRunTiming> timing;
  ProgressEcho progress_echo = {};  // empty: the progress goes to the state file only
  Env& env;                         // the program's: clock, secrets, processes
};

Result<TransferOutcome> backup_source(const BackupSourceRequest& request, SecretStore& store, std::ostream& out);

}  // namespace vqx::backup
