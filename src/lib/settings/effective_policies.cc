/*
 * Loads the three records and lays the managed overrides over the in-memory copies that it
 * returns.
 */
#include "settings/effective_policies.h"

#include "config/state_directory.h"
#include "settings/managed_policy.h"

namespace vqx {

Result<EffectivePolicies> effective_agent_policies(const std::filesystem::path& state_directory) {
  VQX_TRY(AgentSettings settings, load_settings(state_directory / kSettingsFileName));
  VQX_TRY(TransferPolicy policy, load_transfer_policy(state_directory / kTransferPolicyFileName));
  VQX_TRY(const auto managed, load_managed_policy(state_directory / kManagedPolicyFileName));
  // An absent managed policy is not an error and leaves both records as loaded.
  if (managed) managed->apply(settings, policy);
  return EffectivePolicies{std::move(settings), std::move(policy)};
}

}  // namespace vqx
