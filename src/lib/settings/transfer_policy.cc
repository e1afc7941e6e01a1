/*
 * Validates, decodes and stores the user's transfer rules. The shared state record templates drive
 * the order: decode then validate on load, validate then serialize on save. No check is made
 * across fields, so each rule in validate stands alone.
 */
#include "settings/transfer_policy.h"

#include "config/agent_config.h"
#include "platform/json_object_reader.h"
#include "platform/json_writer.h"
#include "settings/state_record.h"

namespace vqx {

// A bandwidth limit of zero is accepted, since only the upper bound is tested. The preferred
// target may be unset, but one that is set must be a valid device id. Retry attempts run from 1 to
// 10, so zero is refused.
Result<void> TransferPolicy::validate() const {
  const bool valid = schema == kTransferPolicySchema && bandwidth_limit_kib_per_second <= kMaxBandwidthKibPerSecond &&
                     (!preferred_target_device_id || valid_device_id(*preferred_target_device_id)) &&
                     retry_attempts >= 1 && retry_attempts <= 10;
  if (!valid) return AgentError::invalid_input("VQX transfer policy is invalid");
  return ok();
}

std::optional<TransferPolicy> TransferPolicy::from_json(const JsonValue& document) {
  TransferPolicy p;
  JsonObjectReader r(document);
  r.required_string("schema", p.schema);
  r.required_bool("paused", p.paused);
  r.required_unsigned("bandwidthLimitKibPerSecond", p.bandwidth_limit_kib_per_second);
  r.required_bool("currentNetworkMetered", p.current_network_metered);
  r.required_bool("allowMeteredNetwork", p.allow_metered_network);
  r.optional_string("preferredTargetDeviceId", p.preferred_target_device_id);
  r.required_unsigned("retryAttempts", p.retry_attempts);
  // A failure in any required field discards the whole record, so a partly filled policy with
  // defaults in the gaps is never returned.
  if (!r.finish()) return std::nullopt;
  return p;
}

std::string TransferPolicy::to_json() const {
  JsonWriter w(JsonWriter::Style::Pretty);
  w.begin_object()
      .member("schema", schema)
      .member("paused", paused)
      .member("bandwidthLimitKibPerSecond", bandwidth_limit_kib_per_second)
      .member("currentNetworkMetered", current_network_metered)
      .member("allowMeteredNetwork", allow_metered_network)
      .member("preferredTargetDeviceId", preferred_target_device_id)
      .member("retryAttempts", retry_attempts)
      .end_object();
  return w.take();
}

// A missing file gives the member defaults, while an unreadable or invalid one gives an error.
Result<TransferPolicy> load_transfer_policy(const std::filesystem::path& path) {
  return load_state_record_or_default<TransferPolicy>(path, kTransferPolicyLimit);
}

Result<void> save_transfer_policy(const std::filesystem::path& path, const TransferPolicy& policy) {
  return save_state_record(path, policy);
}

}  // namespace vqx
