// The recovery points a simulated target has verified, kept as a target keeps
// them so that it can restore them later: one small record per verified
// commit in DATA/targets/<device id>/recovery-points/<commit id>.json naming
// the repository, the agent, the root object and when it was verified. The
// objects themselves stay where the relay stored them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vqx::testservice {

struct RecoveryPoint {
  std::string commit_id;
  std::string repository_id;
  std::string agent_device_id;
  std::string target_device_id;
  std::string manifest_id;
  std::string verified_at;  // RFC 3339
};

// Records a verified commit; false when it could not be written.
bool record_recovery_point(const std::filesystem::path& data_directory, const RecoveryPoint& point);

// Every recovery point the target recorded, oldest first.
std::vector<RecoveryPoint> recovery_points(const std::filesystem::path& data_directory, std::string_view target_id);

}  // namespace vqx::testservice
