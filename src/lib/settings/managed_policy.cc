/*
 * Checks, decodes, writes and applies the managed overrides. Loading decodes with from_json and
 * then runs validate, so a policy read from disk reaches apply only with values in range. Saving
 * runs the same validate before it writes.
 */
#include "settings/managed_policy.h"

#include <algorithm>

#include "platform/json_object_reader.h"
#include "platform/json_writer.h"
#include "settings/state_record.h"

namespace vqx {

// Lengths count bytes, not characters. An unset interval or bandwidth passes; a set interval must
// lie between 15 minutes and 10080, which is 7 days of 1440 minutes.
Result<void> ManagedPolicy::validate() const {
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
  ManagedPolicy p;
  JsonObjectReader r(document);
  r.required_string("schema", p.schema);
  r.required_string("repositoryId", p.repository_id);
  r.required_string("revision", p.revision);
  r.required_string("issuedAt", p.issued_at);
  r.optional_bool("automaticBackupsEnabled", p.automatic_backups_enabled);
  r.optional_unsigned("intervalMinutes", p.interval_minutes);
  r.optional_string_array("exclusions", p.exclusions);
  r.optional_unsigned("bandwidthLimitKibPerSecond", p.bandwidth_limit_kib_per_second);
  r.optional_bool("allowMeteredNetwork", p.allow_metered_network);
  // The verdict on all the field reads above is taken here, once. A wrong schema text or an
  // out-of-range number is left for validate to refuse.
  if (!r.finish()) return std::nullopt;
  return p;
}

std::string ManagedPolicy::to_json() const {
  JsonWriter w(JsonWriter::Style::Pretty);
  w.begin_object()
      .member("schema", schema)
      .member("repositoryId", repository_id)
      .member("revision", revision)
      .member("issuedAt", issued_at)
      .member("automaticBackupsEnabled", automatic_backups_enabled)
      .member("intervalMinutes", interval_minutes)
      .member("exclusions", exclusions)
      .member("bandwidthLimitKibPerSecond", bandwidth_limit_kib_per_second)
      .member("allowMeteredNetwork", allow_metered_network)
      .end_object();
  return w.take();
}

// The tests on the optionals ask whether a value is present, not whether it is true or nonzero: a
// managed false for automatic backups sets enabled to false.
void ManagedPolicy::apply(AgentSettings& settings, TransferPolicy& policy) const {
  if (automatic_backups_enabled) settings.enabled = *automatic_backups_enabled;
  if (interval_minutes) settings.interval_minutes = *interval_minutes;
  // The list has no separate unset state, so an empty one means no override. A non-empty one
  // replaces the user's list instead of adding to it.
  if (!exclusions.empty()) settings.exclusions = exclusions;
  if (bandwidth_limit_kib_per_second) policy.bandwidth_limit_kib_per_second = *bandwidth_limit_kib_per_second;
  if (allow_metered_network) policy.allow_metered_network = *allow_metered_network;
}

// Keeps absence visible as an empty optional instead of substituting a default record.
Result<std::optional<ManagedPolicy>> load_managed_policy(const std::filesystem::path& path) {
  return load_state_record<ManagedPolicy>(path, kManagedPolicyLimit);
}

Result<void> save_managed_policy(const std::filesystem::path& path, const ManagedPolicy& policy) {
  return save_state_record(path, policy);
}

}  // namespace vqx
