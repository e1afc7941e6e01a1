// configure: store the folder and schedule settings given on standard input.
#include <algorithm>
#include <string_view>

#include "cli/document_input.h"
#include "commands/commands.h"
#include "config/agent_config.h"
#include "config/state_directory.h"
#include "platform/private_file.h"
#include "settings/agent_settings.h"
#include "settings/runtime_status.h"

namespace vqx::cli {
namespace {

constexpr std::string_view kNeedsStdin = "VQX Agent settings must be provided through standard input";
constexpr std::string_view kWholeDiskSource = "VQX cannot back up the whole disk; choose folders inside it";
constexpr DocumentInputMessages kInputMessages{.too_large = "VQX Agent settings input is too large",
                                               .malformed = "VQX Agent settings input is malformed"};

void describe_saved_settings(AgentRuntimeStatus& status, const AgentSettings& settings, bool enrolled) {
  status.enrolled = enrolled;
  if (!settings.enabled) status.state = "paused";
  else if (settings.sources.empty()) status.state = "setup-required";
  else status.state = enrolled ? "connected" : "setup-required";

  if (settings.sources.empty()) status.message = "Choose at least one folder to protect.";
  else if (settings.enabled) status.message = "Folder and schedule settings were saved.";
  else status.message = "Automatic backups are paused.";
  status.last_error.reset();
}

}  // namespace

Result<void> configure_command(CommandContext& context) {
  if (!context.options.flag("--json-stdin")) return AgentError::invalid_input(kNeedsStdin);
  VQX_TRY(const auto state, context.options.state_directory());
  VQX_TRY(const AgentSettings settings,
          read_document_input<AgentSettings>(context.input_fd, kAgentSettingsLimit, kInputMessages));
  // Stored settings may still name "/", but a target could never be told
  // about it, so new settings must not.
  if (std::find(settings.sources.begin(), settings.sources.end(), "/") != settings.sources.end()) {
    return AgentError::invalid_input(kWholeDiskSource);
  }
  VQX_RETURN_IF_ERROR(save_settings(state / kSettingsFileName, settings));

  const auto status_path = state / kStatusFileName;
  VQX_TRY(AgentRuntimeStatus status, load_status(status_path));
  describe_saved_settings(status, settings, status_readable(state / kConfigFileName));
  VQX_RETURN_IF_ERROR(save_status(status_path, status));

  context.out << "VQX Agent folder and schedule settings saved.\n";
  return ok();
}

}  // namespace vqx::cli
