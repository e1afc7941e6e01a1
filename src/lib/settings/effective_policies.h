// The settings and transfer policy in force: the user's records with the
// managed policy of an authorized target applied. Nothing is saved.
#pragma once

#include "settings/agent_settings.h"
#include "settings/transfer_policy.h"

namespace vqx {

struct EffectivePolicies {
  AgentSettings settings;
  TransferPolicy transfer_policy;
};

}  // namespace vqx
