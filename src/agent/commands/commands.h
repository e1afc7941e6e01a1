// The commands of vqx-agent, one file each.
#pragma once

#include "agent/cli/command.h"
#include "os/terminal_prompt.h"

namespace vqx::cli {

Result<void> help_command(CommandContext& context);
Result<void> version_command(CommandContext& context);
// This and configure_transfer_command fail without --json-stdin, before they read any input.
Result<void> configure_command(CommandContext& context);
Result<void> configure_transfer_command(CommandContext& context);
Result<void> check_service_command(CommandContext& context);
Result<void> check_update_command(CommandContext& context);
Result<void> download_update_command(CommandContext& context);
Result<void> autonomous_update_command(CommandContext& context);
Result<void> status_command(CommandContext& context);
Result<void> ui_status_command(CommandContext& context);
// Leaves its snapshot in the spool and prints the directory, which send_command then takes as
// --snapshot.
Result<void> prepare_command(CommandContext& context);
Result<void> enroll_command(CommandContext& context);
Result<void> accept_key_command(CommandContext& context);
Result<void> send_command(CommandContext& context);
Result<void> backup_command(CommandContext& context);
Result<void> backup_all_command(CommandContext& context);
// Makes one connection check and returns, while daemon_command stays in its loop.
Result<void> run_once_command(CommandContext& context);
Result<void> daemon_command(CommandContext& context);
Result<void> sources_command(CommandContext& context);
// Runs this same program again with the fleet-update-worker command, passing on --state and
// --trust, and returns without waiting for it.
Result<void> fleet_update_launcher_command(CommandContext& context);
// Moves into a session of its own before installing, and falls back to the default state directory
// when --state is absent.
Result<void> fleet_update_worker_command(CommandContext& context);

// enroll with the invitation prompt given (tests answer it without a terminal).
Result<void> enroll_command_with_prompt(CommandContext& context, SecretPrompt& prompt);

}  // namespace vqx::cli
