// The manual pages' own text beyond the command table: what each installed
// program is, its files, environment and examples. Paths and names come from
// the system layout, so the pages describe the system the build is for.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vqx::help {

struct PageSection {
  std::string title;  // "FILES"
  // Paragraphs; a paragraph starting with "  " is a tagged item whose tag
  // runs to the first "\t" and whose text follows it.
  std::vector<std::string> paragraphs;
};

struct ProgramPage {
  std::string name;  // "vqx-agent"
  std::string section;  // "1"
  std::string summary;  // the NAME line's text after the dash
  std::vector<std::string> synopsis;
  std::vector<PageSection> before_commands;  // DESCRIPTION
  bool lists_commands = false;  // COMMANDS from the command table
  std::vector<PageSection> after_commands;   // EXIT STATUS, FILES, ENVIRONMENT, EXAMPLES, SEE ALSO
};

ProgramPage agent_page();
ProgramPage updater_page();
ProgramPage application_page();

}  // namespace vqx::help
