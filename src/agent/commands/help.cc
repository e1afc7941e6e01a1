/*
 * Prints the agent's help and version texts. Help for one command comes from the table behind
 * help::find_command, while the general text is the constant here followed by help_addendum().
 * Names in braces are placeholders that platform_text fills in before printing, so the constant
 * must not be written out directly.
 */
#include <string_view>

#include "agent/commands/commands.h"
#include "agent/help/command_help.h"
#include "product/build_config.h"
#include "product/system_layout.h"

namespace vqx::cli {
namespace {

// The three hex escapes are the UTF-8 bytes of a dash. A hex escape takes in every hex digit that
// follows it, so the space after the last one also ends it.
constexpr std::string_view kHelpText =
    "VQX Agent beta \xE2\x80\x94 outbound-only remote backup for {machines}\n"
    "\n"
    "Commands:\n"
    "  check-service [--trust PATH]\n"
    "  check-update [--trust PATH]\n"
    "  download-update [--trust PATH]\n"
    "  autonomous-update [--trust PATH]\n"
    "  enroll [--trust PATH] [--api HTTPS_ORIGIN] [--connect HTTPS_ORIGIN] [--invitation-stdin]\n"
    "  status\n"
    "  ui-status\n"
    "  configure --json-stdin\n"
    "  configure-transfer --json-stdin\n"
    "  accept-key [--trust PATH]\n"
    "  backup --source PATH [--target DEVICE_ID] [--trust PATH]\n"
    "  backup-all [--trust PATH]\n"
    "  prepare --source PATH\n"
    "  send --snapshot PATH [--target DEVICE_ID] [--trust PATH]\n"
    "  run-once [--trust PATH]\n"
    "  run [--trust PATH]\n"
    "\n"
    "Enrollment invitations and settings are accepted through standard input so secrets do not enter command "
    "arguments. Repository keys are accepted only from an authorized target over encrypted rendezvous.\n";

}  // namespace

Result<void> help_command(CommandContext& context) {
  const auto words = context.options.arguments();
  // The empty check comes first because front() needs an element. No word and an unknown word both
  // give a null pointer and so the general text, still with success.
  if (const help::CommandHelp* command = words.empty() ? nullptr : help::find_command(words.front())) {
    context.out << help::command_help_text(*command);
    return ok();
  }
  context.out << platform_text(kHelpText) << help::help_addendum();
  return ok();
}

Result<void> version_command(CommandContext& context) {
  context.out << "VQX Agent " << build::kAgentVersion << platform_text(" (beta, {platform})\n");
  return ok();
}

}  // namespace vqx::cli
