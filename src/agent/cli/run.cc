#include <algorithm>
#include <array>
#include <utility>

#include "cli/command.h"
#include "commands/commands.h"
#include "platform/utf8.h"

namespace vqx::cli {
namespace {

constexpr std::string_view kUnknownCommand = "Unknown VQX Agent command; run vqx-agent help";
struct CommandEntry {
  std::string_view name;
  CommandFunction function;
};

constexpr std::array kCommands = {
    CommandEntry{"help", help_command},
    CommandEntry{"--help", help_command},
    CommandEntry{"-h", help_command},
    CommandEntry{"version", version_command},
    CommandEntry{"--version", version_command},
    CommandEntry{"-V", version_command},
    CommandEntry{"check-service", check_service_command},
    CommandEntry{"check-update", check_update_command},
    CommandEntry{"download-update", download_update_command},
    CommandEntry{"autonomous-update", autonomous_update_command},
    CommandEntry{"enroll", enroll_command},
    CommandEntry{"status", status_command},
    CommandEntry{"ui-status", ui_status_command},
    CommandEntry{"configure", configure_command},
    CommandEntry{"configure-transfer", configure_transfer_command},
    CommandEntry{"accept-key", accept_key_command},
    CommandEntry{"backup", backup_command},
    CommandEntry{"backup-all", backup_all_command},
    CommandEntry{"prepare", prepare_command},
    CommandEntry{"send", send_command},
    CommandEntry{"run-once", run_once_command},
    CommandEntry{"run", daemon_command},
    CommandEntry{"fleet-update-worker", fleet_update_worker_command},
    CommandEntry{"fleet-update-launcher", fleet_update_launcher_command},
};

}  // namespace

Result<void> run(std::span<const std::string> arguments, std::ostream& out, int input_fd) {
  std::string_view word = "help";
  if (!arguments.empty() && is_valid_utf8(arguments.front())) word = arguments.front();
  const auto options = arguments.empty() ? arguments : arguments.subspan(1);

  const auto entry = std::find_if(kCommands.begin(), kCommands.end(), [&](const auto& e) { return e.name == word; });
  if (entry == kCommands.end()) return AgentError::invalid_input(kUnknownCommand);
  CommandContext context{Options(options), out, input_fd};
  return entry->function(context);
}

}  // namespace vqx::cli
