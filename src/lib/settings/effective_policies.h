// The settings and transfer policy in force: the user's records with the
// managed policy of an authorized target applied. Nothing is saved.
#pragma once

#include <filesystem>
#include <utility>

#include "error/result.h"
#include "settings/agent_settings.h"
#include "settings/transfer_policy.h"

namespace vqx {

struct EffectivePolicies {
  AgentSettings settings;
  TransferPolicy transfer_policy;
};

// Loads settings, transfer policy and managed policy (in that order) from the
// state directory; the first load error is returned.
Result<EffectivePolicies> effective_agent_policies(const std::filesystem::path& state_directory);

}  // namespace vqx
