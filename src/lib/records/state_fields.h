// The field tables of the engine's condition records: the runtime status
// ("status.json"), the timing and the progress of a backup run. The
// ui-status document (ui_status_fields.h) embeds the status and the progress
// through these same tables.
#pragma once

#include "records/field_table.h"

namespace vqx::records {

template <typename R>
constexpr auto runtime_status_fields() {
  return std::tuple{
      // The application has no use for these two, so its reading skips them.
      field("schema", &R::schema, Presence::Required, Presence::Ignored),
      field("state", &R::state),
      field("message", &R::message),
      field("installed", &R::installed, Presence::Required, Presence::Ignored),
      field("enrolled", &R::enrolled),
      field("repositoryReady", &R::repository_ready),
      field("serviceReachable", &R::service_reachable),
      field("authorizedTargets", &R::authorized_targets),
      field("serviceVersion", &R::service_version, Presence::Optional),
      field("latestAgentVersion", &R::latest_agent_version, Presence::Optional),
      field("agentUpdateAvailable", &R::agent_update_available),
      field("compatibility", &R::compatibility),
      field("active", &R::active),
      field("lastContactAt", &R::last_contact_at, Presence::Optional),
      field("lastBackupAttemptAt", &R::last_backup_attempt_at, Presence::Optional),
      field("lastBackupAt", &R::last_backup_at, Presence::Optional),
      field("lastError", &R::last_error, Presence::Optional),
  };
}

template <typename R>
constexpr auto backup_timing_fields() {
  return std::tuple{
      field("schema", &R::schema),
      field("startedAt", &R::started_at),
      field("elapsedSeconds", &R::elapsed_seconds),
      field("outcome", &R::outcome),
  };
}

template <typename R>
constexpr auto backup_progress_fields() {
  return std::tuple{
      field("phase", &R::phase),
      field("sourceIndex", &R::source_index),
      field("sourceCount", &R::source_count),
      field("filesScanned", &R::files_scanned),
      field("totalFiles", &R::total_files),
      field("bytesScanned", &R::bytes_scanned),
      field("totalBytes", &R::total_bytes),
      field("objectsPrepared", &R::objects_prepared),
      field("totalObjects", &R::total_objects),
      field("objectsUploaded", &R::objects_uploaded),
      field("objectsReused", &R::objects_reused),
      field("bytesUploaded", &R::bytes_uploaded),
      field("resumedPreparation", &R::resumed_preparation),
      field("lastProgressAt", &R::last_progress_at, Presence::Optional),
  };
}

}  // namespace vqx::records
