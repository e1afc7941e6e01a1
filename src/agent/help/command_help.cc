#include "agent/help/command_help.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "text/utf8.h"

namespace vqx::help {
namespace {

// The second string is the placeholder shown for the value and also the mark that the option takes
// one. Left empty, as for "--json-stdin", the option is a plain flag and scan_arguments does not
// skip the argument after it.
constexpr OptionHelp kState{"--state", "DIR",
                            "Use DIR as the state directory instead of the default one under the user's home."};
constexpr OptionHelp kTrust{"--trust", "PATH",
                            "Use PATH as the trust pin (the service's origins and keys) instead of the installed one."};
constexpr OptionHelp kTarget{"--target", "DEVICE_ID",
                             "Send to this authorized target instead of the repository's only one."};

// Exit texts are split at their line breaks and printed without wrapping, so the breaks and the
// two spaces after each number appear as written here.
constexpr std::string_view kPlainExit =
    "0  The command succeeded.\n"
    "1  It failed; one line starting with \"VQX Agent: \" on standard error says why.";
constexpr std::string_view kBackupExit =
    "0  The target verified the backup: its signed receipt checked out (Recovery Ready).\n"
    "1  The backup did not end verified; one line starting with \"VQX Agent: \" on standard error says why.";

// Not empty despite its name: it still offers --state. The list without options is kNone.
constexpr std::array kNoOptions = {kState};
constexpr std::array kTrustOptions = {kTrust, kState};
constexpr std::array kUpdateOptions = {kTrust, kState};
constexpr std::array kEnrollOptions = {
    kTrust,
    OptionHelp{"--api", "HTTPS_ORIGIN", "Enroll with this service API origin instead of the trust pin's."},
    OptionHelp{"--connect", "HTTPS_ORIGIN", "Use this connect origin instead of the trust pin's."},
    OptionHelp{"--invitation-stdin", "", "Read the one-time invitation from standard input instead of a prompt."},
    kState};
constexpr std::array kJsonOptions = {
    OptionHelp{"--json-stdin", "", "Read the settings document from standard input (required)."}, kState};
constexpr std::array kBackupOptions = {OptionHelp{"--source", "PATH", "The folder to back up (required)."}, kTarget,
                                       kTrust, kState};
// --fleet-managed is printed among the options and accepted by the scan, but the synopsis of
// backup-all leaves it out.
constexpr std::array kBackupAllOptions = {
    kTrust, OptionHelp{"--fleet-managed", "", "Started by a fleet command: report to the target that ordered it."},
    kState};
constexpr std::array kPrepareOptions = {OptionHelp{"--source", "PATH", "The folder to prepare (required)."}, kState};
constexpr std::array kSendOptions = {
    OptionHelp{"--snapshot", "PATH", "The prepared snapshot folder that prepare printed (required)."}, kTarget, kTrust,
    kState};
// Written out instead of reusing kState and kTrust, because both options are required here and
// have no default to describe.
constexpr std::array kLauncherOptions = {OptionHelp{"--state", "DIR", "The state directory (required)."},
                                         OptionHelp{"--trust", "PATH", "The trust pin (required)."}};
// The type is spelled out because an empty list gives the compiler nothing to deduce it from.
constexpr std::array<OptionHelp, 0> kNone = {};
// A command with words also takes free arguments such as paths, so a list that is not empty turns
// off the report of unknown arguments in scan_arguments.
constexpr std::array<std::string_view, 2> kSourcesWords = {"add", "remove"};

// The entries refer to the option arrays above, which live as long as the program. Names must be
// unique, since the lookup stops at the first match. A synopsis may leave out --state, which
// command_help_text adds when the option list has it. In a description only a blank line starts a
// new paragraph; a single line break would be taken as part of a word and upset the wrapping.
constexpr std::array kCommands = {
    CommandHelp{"check-service", "[--trust PATH]", "Check that the VQX service answers.", kTrustOptions,
                "Contacts the service API named by the trust pin and reports whether it is reachable and compatible. "
                "Nothing is sent about this computer's data.",
                kPlainExit},
    CommandHelp{"check-update", "[--trust PATH]", "Show what the signed release catalog offers.", kUpdateOptions,
                "Reads the release catalog from the service, checks its signature against the trust pin and prints one "
                "JSON line: this engine's version, the newest published version and whether an update is available.",
                kPlainExit},
    CommandHelp{"download-update", "[--trust PATH]", "Download and verify the newer release.", kUpdateOptions,
                "Downloads the newer release package named by the signed catalog, checks its length, digest and "
                "signature, and prints the path of the verified package. Nothing is installed.",
                kPlainExit},
    CommandHelp{"autonomous-update", "[--trust PATH]", "Download the newer release and have it installed.",
                kUpdateOptions,
                "Downloads and verifies the newer release, then hands it to the privileged updater "
                "(vqx-agent-updater), which checks it again and installs it. Prints the installed version.",
                kPlainExit},
    CommandHelp{"enroll", "[--trust PATH] [--api HTTPS_ORIGIN] [--connect HTTPS_ORIGIN] [--invitation-stdin]",
                "Enroll this computer with a one-time invitation.", kEnrollOptions,
                "Reads a one-time invitation (from the terminal without echo, or from standard input with "
                "--invitation-stdin), creates this computer's device keys in the key store and enrolls it with the "
                "service. The invitation never appears in command arguments.",
                kPlainExit},
    CommandHelp{"status", "", "Print the runtime status.", kNoOptions,
                "Prints the runtime status document (state, message, last backup, last error) as one JSON line.",
                kPlainExit},
    CommandHelp{"ui-status", "", "Print everything the window shows.", kNoOptions,
                "Prints the status, the settings, the progress of a running backup and the last recovery point as one "
                "JSON line; the VQX Agent application reads it.",
                kPlainExit},
    CommandHelp{"configure", "--json-stdin", "Save folder and schedule settings from standard input.", kJsonOptions,
                "Reads one vqx.agent-settings.v1 JSON document from standard input, checks it and saves it. The "
                "sources command changes the folders without writing JSON.",
                kPlainExit},
    CommandHelp{"configure-transfer", "--json-stdin", "Save the transfer policy from standard input.", kJsonOptions,
                "Reads one transfer policy JSON document from standard input, checks it and saves it.", kPlainExit},
    CommandHelp{"accept-key", "[--trust PATH]", "Receive the repository key from an authorized target.",
                kTrustOptions,
                "Waits for the repository key offered by a target of this computer's repository over the encrypted "
                "rendezvous, checks the target's credential and stores the key in the key store.",
                kPlainExit},
    CommandHelp{"backup", "--source PATH [--target DEVICE_ID] [--trust PATH]", "Back up one folder.", kBackupOptions,
                "Prepares an encrypted snapshot of PATH, sends it to the target and waits for the target's signed "
                "verification. Prints one transfer line on standard output; when standard error is a terminal, a "
                "progress line is drawn there. Nothing is recorded in the status.",
                kBackupExit},
    CommandHelp{"backup-all", "[--trust PATH]", "Back up every configured folder.", kBackupAllOptions,
                "Backs up every folder of the saved settings in turn, as the daemon does when a backup is due, and "
                "records the outcome in the status. When standard error is a terminal, a progress line is drawn there.",
                kBackupExit},
    CommandHelp{"prepare", "--source PATH", "Prepare an encrypted snapshot without sending it.", kPrepareOptions,
                "Walks PATH, cuts and encrypts its files into the spool of the state directory and prints the "
                "snapshot's id and folder. When standard error is a terminal, a progress line is drawn there.",
                kPlainExit},
    CommandHelp{"send", "--snapshot PATH [--target DEVICE_ID] [--trust PATH]", "Send a prepared snapshot.",
                kSendOptions,
                "Sends the objects of a prepared snapshot the target does not hold yet, commits it and waits for the "
                "target's signed verification. When standard error is a terminal, a progress line is drawn there.",
                kBackupExit},
    CommandHelp{"run-once", "[--trust PATH]", "Do one pass of the daemon's work and exit.", kTrustOptions,
                "Checks the service, answers fleet commands and runs a backup when one is due, once.", kPlainExit},
    CommandHelp{"run", "[--trust PATH]", "Run the per-user daemon.", kTrustOptions,
                "Runs the daemon in the foreground until it is stopped: it keeps the connection to the service, runs "
                "backups on the schedule and answers fleet commands from authorized targets. The service manager "
                "starts it as vqx-agent.service.",
                "0  The daemon was asked to stop and stopped.\n"
                "1  It could not start; one line starting with \"VQX Agent: \" on standard error says why."},
    CommandHelp{"sources", "[add PATH... | remove PATH...]", "List, add or remove the folders to back up.", kNoOptions,
                "Without words, prints the configured folders, one a line. \"add\" adds each PATH (an existing folder, "
                "stored as its absolute path) and \"remove\" removes each PATH, then the settings are checked and "
                "saved as configure saves them. Nothing is saved when any PATH is refused.",
                kPlainExit, false, kSourcesWords},
    CommandHelp{"version", "", "Print the version.", kNone, "Prints the engine's version line.", kPlainExit},
    CommandHelp{"help", "[COMMAND]", "Print the list of commands, or one command's help.", kNone,
                "Without COMMAND, prints the list of commands; with it, what COMMAND --help prints.", kPlainExit},
    CommandHelp{"fleet-update-launcher", "--state DIR --trust PATH", "Start the fleet update worker.",
                kLauncherOptions, "Started by the daemon when a target orders an update; not for people.", kPlainExit,
                true},
    CommandHelp{"fleet-update-worker", "[--state DIR] [--trust PATH]", "Install an accepted fleet update.",
                kTrustOptions, "Started by the fleet update launcher; not for people.", kPlainExit, true},
};

// Gives two answers: the return value says whether the next argument belongs to this option, and
// `known` tells a plain flag from an argument the command does not have, as both return false.
// Names must match exactly, so "--state=/x" counts as unknown.
bool takes_value(const CommandHelp& command, std::string_view argument, bool& known) {
  for (const OptionHelp& option : command.options) {
    if (option.name == argument) {
      known = true;
      return !option.value.empty();
    }
  }
  known = false;
  return false;
}

// Fills each line with as many words as fit and ends with a line break, even for empty text.
// Widths are counted in bytes, which equals columns only for ASCII text. A word longer than the
// width is not cut but gets a line of its own.
void append_wrapped(std::string& out, std::string_view text, std::size_t indent, std::size_t width) {
  std::size_t column = 0;
  while (!text.empty()) {
    const auto space = text.find(' ');
    const std::string_view word = text.substr(0, space);
    // The 1 is the space before the word. At column 74 with width 79, a word of 4 bytes still fits
    // (74 + 1 + 4 = 79), while one of 5 goes to the next line. Requiring text after the indent
    // prevents an empty line before an overlong word.
    if (column > indent && column + 1 + word.size() > width) {
      out += '\n';
      column = 0;
    }
    // Column 0 marks a line not yet begun, both at the start and after a break, so the indent is
    // written once per line.
    if (column == 0) {
      out.append(indent, ' ');
      column = indent;
    } else {
      out += ' ';
      ++column;
    }
    out += word;
    column += word.size();
    // The last word needs its own case: npos + 1 wraps round to 0, which would keep the whole text
    // and loop forever.
    text = space == std::string_view::npos ? std::string_view() : text.substr(space + 1);
  }
  out += '\n';
}

}  // namespace

// Makes an argument printable by writing control bytes as hex, so an escape byte appears as \x1B
// instead of reaching the terminal. Validity is judged for the whole argument: "é" stays as it is
// in valid UTF-8, but one stray FF byte after it turns all the high bytes into hex, giving
// \xC3\xA9\xFF.
std::string shown_text(std::string_view argument) {
  const bool utf8 = is_valid_utf8(argument);
  std::string shown;
  for (const char c : argument) {
    // Where char is signed, bytes from 0x80 up would be negative and pass for control bytes, and
    // would also be formatted wrongly.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f || (!utf8 && byte >= 0x80)) {
      // Room for the backslash, the x, two hex digits and the closing null.
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      shown += escaped;
    } else {
      shown += c;
    }
  }
  return shown;
}

std::span<const CommandHelp> commands() { return kCommands; }

// The pointer leads into the constant table, so it stays valid and must not be freed. An unknown
// name gives null, and case matters.
const CommandHelp* find_command(std::string_view name) {
  const auto found = std::find_if(kCommands.begin(), kCommands.end(), [&](const auto& c) { return c.name == name; });
  return found == kCommands.end() ? nullptr : &*found;
}

std::string command_help_text(const CommandHelp& command) {
  std::string out = "Usage: vqx-agent " + std::string(command.name);
  if (!command.synopsis.empty()) out += " " + std::string(command.synopsis);
  const bool state_option = std::any_of(command.options.begin(), command.options.end(),
                                        [](const OptionHelp& option) { return option.name == "--state"; });
  // Saves repeating --state in the synopses: "status" becomes "Usage: vqx-agent status [--state
  // DIR]". The launcher names it itself because it is required there, and "version" has no such
  // option, so neither gets the addition.
  if (state_option && command.synopsis.find("--state") == std::string_view::npos) out += " [--state DIR]";
  out += "\n\n";
  out += std::string(command.summary) + "\n";
  // Each paragraph is wrapped separately and preceded by an empty line; the step of 2 skips the
  // blank line that separated it from the next.
  for (std::string_view rest = command.description; !rest.empty();) {
    const auto end = rest.find("\n\n");
    out += '\n';
    append_wrapped(out, rest.substr(0, end), 0, 79);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
  }
  if (!command.options.empty()) {
    out += "\nOptions:\n";
    for (const OptionHelp& option : command.options) {
      std::string head = "  " + std::string(option.name);
      if (!option.value.empty()) head += " " + std::string(option.value);
      out += head + "\n";
      // The indent of 6 counts towards the 79, which leaves 73 bytes for the text on each line.
      append_wrapped(out, option.text, 6, 79);
    }
  }
  // Added here for every command, because scan_arguments accepts both spellings without looking at
  // the table.
  out += "  --help, -h\n      Print this help and do nothing else.\n";
  out += "\nExit status:\n";
  for (std::string_view rest = command.exit_status; !rest.empty();) {
    const auto end = rest.find('\n');
    out += "  " + std::string(rest.substr(0, end)) + "\n";
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  return out;
}

// The synopsis of "sources" is written out by hand, so it has to be changed together with the
// entry in kCommands.
std::string_view help_addendum() {
  return "\n"
         "More commands:\n"
         "  sources [add PATH... | remove PATH...]\n"
         "\n"
         "Run vqx-agent COMMAND --help for what a command does, its options and its exit status.\n";
}

// Sorts the arguments without judging them: a missing required option or a bad value is not
// noticed here. For "status extra --state /x" only "extra" is reported, since "/x" is skipped as
// the value of --state.
ArgumentScan scan_arguments(const CommandHelp& command, std::span<const std::string> arguments) {
  ArgumentScan scan;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // Help is recognised wherever an argument of its own may stand, but not in the place of a
    // value: in "backup --source --help" the last word is taken as the path, and no help is
    // requested.
    if (argument == "--help" || argument == "-h") {
      scan.wants_help = true;
      continue;
    }
    bool known = false;
    if (takes_value(command, argument, known)) {
      // When the option is the last argument, this steps past the end and the loop simply stops.
      ++i;  // the value, whatever it looks like
      continue;
    }
    // Flags of the command need nothing more. For a command with words, an unknown argument may be
    // a word or a path, so none is reported.
    if (known || !command.words.empty()) continue;
    scan.ignored.push_back(argument);
  }
  return scan;
}

// Two arguments give "ignoring unknown arguments: a b" on one line. Each goes through shown_text,
// so a line break inside an argument is shown as \x0A and cannot split the message. An empty list
// still gives a line that ends after the colon, so callers should ask only when something was
// ignored.
std::string ignored_arguments_line(std::string_view command, std::span<const std::string> ignored) {
  std::string line = "vqx-agent " + std::string(command) + ": ignoring unknown argument";
  if (ignored.size() > 1) line += "s";
  line += ":";
  for (const std::string& argument : ignored) line += " " + shown_text(argument);
  return line + "\n";
}

}  // namespace vqx::help
