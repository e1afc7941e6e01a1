// The application's own copies of the engine documents it reads and writes:
// the ui-status document (decoded leniently: unknown members are ignored, a
// required member with the wrong type fails the whole document) and the two
// settings documents it sends to configure and configure-transfer. Their
// members are named once, in the engine's field tables (records/), which
// these structs are read and written through.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

namespace vqx::app {

struct AgentSettingsRecord {
  QString schema = QStringLiteral("vqx.agent-settings.v1");
  bool enabled = false;
  std::int64_t interval_minutes = 240;
  QStringList sources;
  QStringList exclusions;
};

struct TransferPolicyRecord {
  QString schema = QStringLiteral("vqx.agent-transfer-policy.v1");
  bool paused = false;
  std::int64_t bandwidth_limit_kib_per_second = 0;
  bool current_network_metered = false;
  bool allow_metered_network = false;
  std::optional<QString> preferred_target_device_id;
  std::int64_t retry_attempts = 3;
};

struct BackupProgressStatus {
  QString phase;
  std::int64_t source_index = 0;
  std::int64_t source_count = 0;
  std::uint64_t files_scanned = 0, total_files = 0, bytes_scanned = 0, total_bytes = 0;
  std::uint64_t objects_prepared = 0, total_objects = 0, objects_uploaded = 0, objects_reused = 0;
  std::uint64_t bytes_uploaded = 0;
  bool resumed_preparation = false;
  std::optional<QString> last_progress_at;
  std::optional<std::uint64_t> elapsed_seconds;
};

struct RuntimeStatus {
  QString schema;          // written by the engine, not read here
  bool installed = true;   // written by the engine, not read here
  QString state;
  QString message;
  bool enrolled = false;
  bool repository_ready = false;
  bool service_reachable = false;
  std::int64_t authorized_targets = 0;
  std::optional<QString> service_version;
  std::optional<QString> latest_agent_version;
  bool agent_update_available = false;
  QString compatibility;
  bool active = false;
  std::optional<BackupProgressStatus> backup_progress;
  std::optional<QString> last_contact_at;
  std::optional<QString> last_backup_attempt_at;
  std::optional<QString> last_backup_at;
  std::optional<bool> recovery_ready;  // absent: the kind of verification is not known
  std::optional<QString> last_error;
};

struct AgentUIStatus {
  QString schema;
  QString agent_version;
  AgentSettingsRecord settings;
  TransferPolicyRecord transfer_policy;
  RuntimeStatus runtime;
};

// Nothing when `document` is not a ui-status document the application can use.
std::optional<AgentUIStatus> decode_ui_status(const QByteArray& document);

// Compact JSON of the two documents the application sends.
QByteArray encode_settings(const AgentSettingsRecord& settings);
QByteArray encode_transfer_policy(const TransferPolicyRecord& policy);

}  // namespace vqx::app
