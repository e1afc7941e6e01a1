// Writing the documentation files from the command table and the program
// pages: manual pages in roff (man(7) macros) and the bash completion.
#pragma once

#include <span>
#include <string>

#include "agent/help/command_help.h"
#include "agent/help/program_pages.h"

namespace vqx::help {

// The page in roff; when the page lists commands, every command of the
// table that people run, with its options and exit status.
std::string manual_page(const ProgramPage& page, std::span<const CommandHelp> table, std::string_view version);

// A bash completion script for vqx-agent: command names, each command's
// options, and folders where a path is expected.
std::string bash_completion(std::span<const CommandHelp> table);

}  // namespace vqx::help
