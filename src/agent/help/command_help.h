// The one description of every vqx-agent command: its synopsis, options, what
// it does and its exit status. `COMMAND --help` prints it, the option scan
// reports the arguments a command ignores from it, and the documentation
// generator writes the manual pages and the shell completion from it, so the
// three cannot drift apart.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vqx::help {

struct OptionHelp {
  std::string_view name;   // "--source"
  std::string_view value;  // "PATH"; empty for a flag
  std::string_view text;   // one sentence
};

struct CommandHelp {
  std::string_view name;
  std::string_view synopsis;  // the arguments after the command's name
  std::string_view summary;   // one line
  std::span<const OptionHelp> options;
  std::string_view description;  // paragraphs separated by "\n\n"
  std::string_view exit_status;  // lines "N  meaning"
  bool internal = false;         // started by the engine itself, not by people
  // Words that may follow the command's name (sources: add, remove).
  std::span<const std::string_view> words = {};
};

// Every command, in the order the help lists them.
std::span<const CommandHelp> commands();
const CommandHelp* find_command(std::string_view name);

// What `vqx-agent COMMAND --help` prints.
std::string command_help_text(const CommandHelp& command);

// What the top-level help adds after its fixed lines: the newer commands and
// where each command's own help is.
std::string_view help_addendum();

struct ArgumentScan {
  bool wants_help = false;            // --help or -h where an option may stand
  std::vector<std::string> ignored;  // arguments no option of the command takes
};

// Walks the arguments as the option lookup reads them: a known option's value
// is the next argument whatever it looks like; anything else is ignored, and
// is then named in `ignored`, unless the command takes free words (paths).
ArgumentScan scan_arguments(const CommandHelp& command, std::span<const std::string> arguments);

// `text` with control bytes, and every byte when it is not UTF-8, above 0x7F
// written as \xNN, so that a hostile name cannot break a line of output.
std::string shown_text(std::string_view text);

// The stderr line naming ignored arguments, each shown with control bytes and
// bytes that are not UTF-8 written as \xNN.
std::string ignored_arguments_line(std::string_view command, std::span<const std::string> ignored);

}  // namespace vqx::help
