// configure: store the folder and schedule settings given on standard input.
#include <string_view>

#include "agent/commands/commands.h"
#include "agent/commands/settings_document.h"
#include "os/input.h"

namespace vqx::cli {
namespace {

constexpr std::string_view kNeedsStdin = "VQX Agent settings must be provided through standard input";

}  // namespace

Result<void> configure_command(CommandContext& context) {
  if (!context.options.flag("--json-stdin")) return AgentError::invalid_input(kNeedsStdin);
  VQX_TRY(const auto state, context.options.state_directory());
  // The input is read once up to one byte past its limit and wiped on every path.
  VQX_TRY(const SecretBytes input, read_bounded(context.input_fd, kAgentSettingsLimit + 1));
  VQX_TRY(const AgentSettings settings, decode_settings_document(input.view(), context.error_detail));
  VQX_RETURN_IF_ERROR(save_configured_settings(state, settings, context.error_detail));
  context.out << "VQX Agent folder and schedule settings saved.\n";
  return ok();
}

}  // namespace vqx::cli
