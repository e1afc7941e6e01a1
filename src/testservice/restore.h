// Restoring a recovery point as the simulated target would hand it back: the
// files, folders, permission bits and modification times of the manifest the
// target verified, rebuilt from the encrypted objects the relay stored for it
// and decrypted with the target's repository secret. Everything is written
// below one new or empty folder, created entry by entry relative to it with
// links refused at every level, so no manifest can write outside it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "testservice/recovery_points.h"

namespace vqx::testservice {

struct RestoreRequest {
  std::filesystem::path data_directory;
  std::string target_device_id;
  std::optional<std::filesystem::path> folder;  // the newest point of this backed-up folder
  std::optional<std::string> commit_id;         // this point; the newest verified one when neither is given
  std::filesystem::path output;                 // must not exist, or be an empty folder
};

struct RestoreSummary {
  RecoveryPoint point;
  std::uint64_t files = 0;
  std::uint64_t directories = 0;
  std::uint64_t bytes = 0;
};

// Throws std::runtime_error saying what failed.
RestoreSummary restore_recovery_point(const RestoreRequest& request);

}  // namespace vqx::testservice
