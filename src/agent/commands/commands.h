// The commands of vqx-agent, one file each.
#pragma once

#include "cli/command.h"

namespace vqx::cli {

Result<void> help_command(CommandContext& context);
Result<void> version_command(CommandContext& context);
Result<void> configure_command(CommandContext& context);
Result<void> configure_transfer_command(CommandContext& context);
Result<void> check_service_command(CommandContext& context);
Result<void> status_command(CommandContext& context);

}  // namespace vqx::cli
