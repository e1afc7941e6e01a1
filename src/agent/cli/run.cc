/*
 * Turns a command line into one call of a command function, and the outcome into an exit status.
 * The first argument picks a table entry, the rest become the command's Options, and dispatch
 * checks them for a help request and for ignored words before it calls the function. run() hands
 * the Result back, while run_program() prints a failure and returns 0 or 1. There the context
 * outlives the call, so a detail the command left in it can still be printed.
 */
#include <algorithm>
#include <array>
#include <iostream>
#include <utility>

#include "agent/cli/command.h"
#include "agent/cli/error_report.h"
#include "agent/commands/commands.h"
#include "agent/help/command_help.h"
#include "text/utf8.h"

namespace vqx::cli {
namespace {

constexpr std::string_view kUnknownCommand = "Unknown VQX Agent command; run vqx-agent help";
// One word that can be typed as a command. Aliases share a function and a help_name, so `-V` is
// checked against the options of `version`.
struct CommandEntry {
  std::string_view name;
  CommandFunction function;
  std::string_view help_name;  // the command whose help and options apply
};

// Names must be unique, as the first match wins, and each help_name must be one that
// help::find_command knows, because dispatch uses the pointer it returns without a test.
constexpr std::array kCommands = {
    CommandEntry{"help", help_command, "help"},
    CommandEntry{"--help", help_command, "help"},
    CommandEntry{"-h", help_command, "help"},
    CommandEntry{"version", version_command, "version"},
    CommandEntry{"--version", version_command, "version"},
    CommandEntry{"-V", version_command, "version"},
    CommandEntry{"check-service", check_service_command, "check-service"},
    CommandEntry{"check-update", check_update_command, "check-update"},
    CommandEntry{"download-update", download_update_command, "download-update"},
    CommandEntry{"autonomous-update", autonomous_update_command, "autonomous-update"},
    CommandEntry{"enroll", enroll_command, "enroll"},
    CommandEntry{"status", status_command, "status"},
    CommandEntry{"ui-status", ui_status_command, "ui-status"},
    CommandEntry{"configure", configure_command, "configure"},
    CommandEntry{"configure-transfer", configure_transfer_command, "configure-transfer"},
    CommandEntry{"accept-key", accept_key_command, "accept-key"},
    CommandEntry{"backup", backup_command, "backup"},
    CommandEntry{"backup-all", backup_all_command, "backup-all"},
    CommandEntry{"prepare", prepare_command, "prepare"},
    CommandEntry{"send", send_command, "send"},
    CommandEntry{"run-once", run_once_command, "run-once"},
    CommandEntry{"run", daemon_command, "run"},
    CommandEntry{"sources", sources_command, "sources"},
    CommandEntry{"fleet-update-worker", fleet_update_worker_command, "fleet-update-worker"},
    CommandEntry{"fleet-update-launcher", fleet_update_launcher_command, "fleet-update-launcher"},
};

Result<void> dispatch(std::span<const std::string> arguments, CommandContext& context, std::ostream& err) {
  std::string_view word = "help";
  // No arguments at all means help, and so does a first word that is not valid UTF-8; a valid but
  // unknown word is an error.
  if (!arguments.empty() && is_valid_utf8(arguments.front())) word = arguments.front();
  const auto entry = std::find_if(kCommands.begin(), kCommands.end(), [&](const auto& e) { return e.name == word; });
  if (entry == kCommands.end()) return AgentError::invalid_input(kUnknownCommand);

  // A request for help must never act, and an ignored argument (a misspelt
  // option, or one this command does not have such as --dry-run) is named
  // before the command acts, so nobody mistakes it for one that was obeyed.
  const help::CommandHelp* command = help::find_command(entry->help_name);
  const help::ArgumentScan scan = help::scan_arguments(*command, context.options.arguments());
  if (scan.wants_help) {
    context.out << help::command_help_text(*command);
    return ok();
  }
  // Comparing functions instead of names covers the aliases of help and version too.
  const bool informs = entry->function == help_command || entry->function == version_command;
  if (!scan.ignored.empty() && !informs) err << help::ignored_arguments_line(command->name, scan.ignored) << std::flush;
  return entry->function(context);
}

// subspan(1) needs at least one element, so an empty command line is passed on unchanged. The
// result is a view: the caller's strings must outlive the Options built on it.
std::span<const std::string> options_of(std::span<const std::string> arguments) {
  return arguments.empty() ? arguments : arguments.subspan(1);
}

}  // namespace

// progress_fd keeps its default of -1 here, so no progress line is drawn.
Result<void> run(std::span<const std::string> arguments, std::ostream& out, int input_fd, Env& env) {
  CommandContext context{Options(options_of(arguments)), out, env, input_fd};
  return dispatch(arguments, context, std::cerr);
}

int run_program(std::span<const std::string> arguments, std::ostream& out, std::ostream& err, int input_fd,
                int progress_fd, Env& env) {
  CommandContext context{Options(options_of(arguments)), out, env, input_fd, progress_fd};
  const Result<void> outcome = dispatch(arguments, context, err);
  // Flushed before the failure is printed, so the command's own lines come first on a shared
  // terminal, and so that a write error shows up in the check of out.good() below.
  out.flush();
  if (outcome.has_error()) {
    // The trust pin the command line names, so a hint can tell it from any other missing file.
    auto trust = context.options.trust_file();
    const ErrorReportPaths paths{.trust_file = trust.has_value() ? std::move(trust).value() : std::filesystem::path()};
    err << "VQX Agent: " << outcome.error().display() << '\n' << error_cause_lines(outcome.error(), paths);
    if (!context.error_detail.empty()) err << "  " << help::shown_text(context.error_detail) << '\n';
    err.flush();
    return 1;
  }
  // A command that succeeded still exits with 1 when its output could not be written, as on a full
  // disk.
  return out.good() ? 0 : 1;
}

}  // namespace vqx::cli
