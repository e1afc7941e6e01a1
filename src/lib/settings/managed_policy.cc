/*
 * Validates, stores and applies the overrides of a managed policy. apply writes into the settings
 * and transfer policy the caller passes and saves nothing, so the caller decides whether those are
 * copies. It does not validate the policy itself; load_managed_policy has already done so for a
 * record read from disk.
 */
#include "settings/managed_policy.h"

#include <algorithm>

#include "records/settings_fields.h"
#include "settings/state_record.h"

namespace vqx {

Result<void> ManagedPolicy::validate() const {
  // An absent override passes, and a present one must meet the same limits as the local record: an
  // interval of 10 is refused, 15 is accepted.
  const bool valid =
      schema == kManagedPolicySchema && byte_length_between(repository_id, 1, 128) &&
      byte_length_between(revision, 1, 128) && valid_rfc3339(issued_at) &&
      (!interval_minutes || (*interval_minutes >= 15 && *interval_minutes <= 10080)) && exclusions.size() <= 64 &&
      std::all_of(exclusions.begin(), exclusions.end(), [](const auto& e) { return valid_exclusion(e); }) &&
      (!bandwidth_limit_kib_per_second || *bandwidth_limit_kib_per_second <= kMaxBandwidthKibPerSecond);
  if (!valid) return AgentError::invalid_input("VQX managed policy is invalid");
  return ok();
}

std::optional<ManagedPolicy> ManagedPolicy::from_json(const JsonValue& document) {
  return records::decode_strict<ManagedPolicy>(document, records::managed_policy_fields<ManagedPolicy>());
}

std::string ManagedPolicy::to_json() const {
  return records::encode(*this, records::managed_policy_fields<ManagedPolicy>(), records::kStateFileForm);
}

void ManagedPolicy::apply(AgentSettings& settings, TransferPolicy& policy) const {
  // This tests whether the override is present, not its value, so a present false turns backups
  // off.
  if (automatic_backups_enabled) settings.enabled = *automatic_backups_enabled;
  if (interval_minutes) settings.interval_minutes = *interval_minutes;
  // The list is not optional, so empty means no override. A policy can replace the user's
  // exclusions but cannot clear them, and the two lists are not merged.
  if (!exclusions.empty()) settings.exclusions = exclusions;
  if (bandwidth_limit_kib_per_second) policy.bandwidth_limit_kib_per_second = *bandwidth_limit_kib_per_second;
  if (allow_metered_network) policy.allow_metered_network = *allow_metered_network;
}

Result<std::optional<ManagedPolicy>> load_managed_policy(const std::filesystem::path& path) {
  return load_state_record<ManagedPolicy>(path, kManagedPolicyLimit);
}

Result<void> save_managed_policy(const std::filesystem::path& path, const ManagedPolicy& policy) {
  return save_state_record(path, policy);
}

}  // namespace vqx
