// ui-status: the one JSON document the menu-bar application reads. It shows
// the stored runtime status corrected by what can be checked locally, the
// current progress, Recovery Ready, and the settings in force. It writes only
// to repair a backup recorded as running whose process is gone.
#include <filesystem>
#include <optional>

#include "agent/backup/backup_worker.h"
#include "agent/commands/commands.h"
#include "config/agent_config.h"
#include "keychain/item_secret_store.h"
#include "os/private_file.h"
#include "product/build_config.h"
#include "product/system_layout.h"
#include "protocol/version.h"
#include "records/ui_status_fields.h"
#include "settings/backup_records.h"
#include "settings/effective_policies.h"
#include "settings/reportable_timing.h"
#include "settings/runtime_status.h"

namespace vqx::cli {
namespace {

bool repository_key_present(Env& env) {
  auto store = env.open_secret_store();
  return store.has_value() && store.value()->repository_secret().has_value();
}

// Corrects the stored status with what this Mac can check for itself.
void derive_runtime(AgentRuntimeStatus& runtime, const AgentSettings& settings, bool enrolled, Env& env) {
  runtime.agent_update_available =
      runtime.latest_agent_version && version_is_newer(build::kAgentVersion, *runtime.latest_agent_version);
  runtime.enrolled = enrolled;
  if (!enrolled) {
    runtime.repository_ready = false;
    runtime.state = "setup-required";
    runtime.message = platform_text(runtime.service_reachable
                                        ? "VQX service is reachable. Enter a one-time invitation to enroll {this-machine}."
                                        : "Enter a one-time invitation to enroll {this-machine}.");
    return;
  }
  runtime.repository_ready = repository_key_present(env);
  const bool active = runtime.active;
  if (!settings.enabled) {
    if (!active) {
      runtime.state = "paused";
      runtime.message = "Automatic backups are paused.";
    }
  } else if (settings.sources.empty() && !active) {
    runtime.state = "setup-required";
    runtime.message = "Choose at least one folder to protect.";
  } else if (!active && runtime.state == "paused") {
    if (!runtime.repository_ready) {
      runtime.state = "waiting-for-target";
      runtime.message = "Connected securely; waiting for the target repository key.";
    } else if (runtime.authorized_targets != 0) {
      runtime.state = "connected";
      runtime.message = "Automatic protection is enabled and the authorized target is online.";
    } else {
      runtime.state = "waiting-for-target";
      runtime.message = "Connected securely; the authorized target is currently offline.";
    }
  }
}

bool recovery_ready(const StateDirectory& state) {
  const auto evidence = state.load_recovery_ready();
  return evidence.has_value() && evidence.value() && evidence.value()->errors == 0 &&
         evidence.value()->files_checked > 0;
}

// The document as the ui-status table reads it: the stored records with the
// members only this document has.
struct UiProgress : BackupProgress {
  std::optional<std::uint64_t> elapsed_seconds;
};
struct UiRuntime : AgentRuntimeStatus {
  UiProgress backup_progress;
  bool recovery_ready = false;
};
struct UiStatus {
  std::string agent_version;
  UiRuntime runtime;
  std::string schema;
  AgentSettings settings;
  TransferPolicy transfer_policy;
};

}  // namespace

Result<void> ui_status_command(CommandContext& context) {
  VQX_TRY(const auto state, context.options.state_directory());
  VQX_TRY(const EffectivePolicies policies, state.load_effective_policies());
  VQX_TRY(AgentRuntimeStatus runtime, state.load_status());
  // A backup recorded as running whose process is gone (killed with no daemon
  // to notice) is repaired as the daemon repairs it, under the backup lock,
  // so the report never shows a backup that no longer runs.
  if (runtime.active && backup::repair_backup_liveness(state, context.env.clock().wall_now()).has_value()) {
    VQX_TRY(runtime, state.load_status());
  }
  derive_runtime(runtime, policies.settings, state.enrolled(), context.env);

  auto progress_loaded = state.load_backup_progress();
  const BackupProgress progress = progress_loaded.has_value() ? progress_loaded.value() : BackupProgress{};
  const auto elapsed_seconds = reportable_elapsed_seconds(runtime, progress.phase, state.load_backup_timing());

  const UiStatus document{
      .agent_version = std::string(build::kAgentVersion),
      .runtime = {runtime, {progress, elapsed_seconds}, recovery_ready(state)},
      .schema = std::string(records::kUiStatusSchema),
      .settings = policies.settings,
      .transfer_policy = policies.transfer_policy,
  };
  context.out << records::encode(document, records::ui_status_fields<UiStatus>(), records::kSortedForm) << '\n';
  return ok();
}

}  // namespace vqx::cli
