/*
 * Validates and stores the user's transfer rules through the shared state record path. The same
 * field list serves decoding and encoding, and an absent file gives the default policy.
 */
#include "settings/transfer_policy.h"

#include "config/agent_config.h"
#include "records/settings_fields.h"
#include "settings/state_record.h"

namespace vqx {

Result<void> TransferPolicy::validate() const {
  // A bandwidth of zero passes, since there is no lower bound. The preferred target is checked
  // only when present, and retry attempts must be 1 to 10, so zero is refused.
  const bool valid = schema == kTransferPolicySchema && bandwidth_limit_kib_per_second <= kMaxBandwidthKibPerSecond &&
                     (!preferred_target_device_id || valid_device_id(*preferred_target_device_id)) &&
                     retry_attempts >= 1 && retry_attempts <= 10;
  if (!valid) return AgentError::invalid_input("VQX transfer policy is invalid");
  return ok();
}

std::optional<TransferPolicy> TransferPolicy::from_json(const JsonValue& document) {
  return records::decode_strict<TransferPolicy>(document, records::transfer_policy_fields<TransferPolicy>());
}

std::string TransferPolicy::to_json() const {
  return records::encode(*this, records::transfer_policy_fields<TransferPolicy>(), records::kStateFileForm);
}

Result<TransferPolicy> load_transfer_policy(const std::filesystem::path& path) {
  return load_state_record_or_default<TransferPolicy>(path, kTransferPolicyLimit);
}

Result<void> save_transfer_policy(const std::filesystem::path& path, const TransferPolicy& policy) {
  // An invalid policy is refused before the file is touched.
  return save_state_record(path, policy);
}

}  // namespace vqx
