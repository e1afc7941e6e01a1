// The field tables of the user's settings documents: "settings.json" and the
// configure input, "transfer-policy.json" and the configure-transfer input,
// the managed policy a target sends, and the spool settings. Each table is
// a template over the struct that holds the record, so the engine's records
// and the application's copies share it.
#pragma once

#include "records/field_table.h"

namespace vqx::records {

template <typename R>
constexpr auto agent_settings_fields() {
  return std::tuple{
      field("schema", &R::schema),
      field("enabled", &R::enabled),
      field("intervalMinutes", &R::interval_minutes),
      field("sources", &R::sources),
      // The stored form may leave the list out; the application always gets it.
      field("exclusions", &R::exclusions, Presence::Optional, Presence::Required),
  };
}

template <typename R>
constexpr auto transfer_policy_fields() {
  return std::tuple{
      field("schema", &R::schema),
      field("paused", &R::paused),
      field("bandwidthLimitKibPerSecond", &R::bandwidth_limit_kib_per_second),
      field("currentNetworkMetered", &R::current_network_metered),
      field("allowMeteredNetwork", &R::allow_metered_network),
      field("preferredTargetDeviceId", &R::preferred_target_device_id, Presence::Optional),
      field("retryAttempts", &R::retry_attempts),
  };
}

template <typename R>
constexpr auto managed_policy_fields() {
  return std::tuple{
      field("schema", &R::schema),
      field("repositoryId", &R::repository_id),
      field("revision", &R::revision),
      field("issuedAt", &R::issued_at),
      field("automaticBackupsEnabled", &R::automatic_backups_enabled, Presence::Optional),
      field("intervalMinutes", &R::interval_minutes, Presence::Optional),
      field("exclusions", &R::exclusions, Presence::Optional),
      field("bandwidthLimitKibPerSecond", &R::bandwidth_limit_kib_per_second, Presence::Optional),
      field("allowMeteredNetwork", &R::allow_metered_network, Presence::Optional),
  };
}

template <typename R>
constexpr auto spool_settings_fields() {
  return std::tuple{
      field("schema", &R::schema),
      field("ceilingMiB", &R::ceiling_mib),
  };
}

}  // namespace vqx::records
