/*
 * Builds two texts from the command table and a program's page: a manual page in roff and a bash
 * completion script. manual_page() writes the title, name and synopsis, then the sections before
 * the commands, the command entries when the page wants them, and the sections after. Helpers
 * append to one output string, and free text passes through roff() on its way in, so callers hand
 * over plain text. bash_completion() escapes nothing and copies names and words into the script as
 * they are.
 */
#include "agent/help/manual_page.h"

namespace vqx::help {
namespace {

// Text as roff reads it: backslashes escaped, hyphens as minus signs (so
// options can be copied), and a line never starting with a control character.
std::string roff(std::string_view text) {
  std::string out;
  bool line_start = true;
  for (const char c : text) {
    // The zero-width "\&" goes in before the character itself, so ".config" at a line start
    // becomes "\&.config" and prints as text instead of being run as a request.
    if (line_start && (c == '.' || c == '\'')) out += "\\&";
    if (c == '\\') out += "\\e";
    else if (c == '-') out += "\\-";
    else out += c;
    line_start = c == '\n';
  }
  return out;
}

void paragraph(std::string& out, std::string_view text) {
  if (text.starts_with("  ")) {
    // The first two characters are spaces, so a tab is found at index 2 or later and tab - 2
    // cannot wrap. For "  HOME\tThe user's home" the tab is at 6, and substr(2, 4) gives the tag
    // "HOME".
    const auto tab = text.find('\t');
    if (tab != std::string_view::npos) {
      out += ".TP\n.B " + roff(text.substr(2, tab - 2)) + "\n" + roff(text.substr(tab + 1)) + "\n";
      return;
    }
    // An example: kept as written, lines and all.
    out += ".PP\n.nf\n.RS 4\n" + roff(text.substr(2)) + "\n.RE\n.fi\n";
    return;
  }
  out += ".PP\n" + roff(text) + "\n";
}

void command_entry(std::string& out, const CommandHelp& command) {
  out += ".SS \"" + roff(command.name) + "\"\n";
  out += ".B vqx\\-agent " + roff(command.name) + "\n";
  // In filled text roff joins input lines, so the synopsis prints right after the bold command
  // name although it is written on its own line.
  if (!command.synopsis.empty()) out += roff(command.synopsis) + "\n";
  out += ".PP\n" + roff(command.summary) + " " + roff(command.description) + "\n";
  for (const OptionHelp& option : command.options) {
    // .TP takes exactly the next input line as its tag. Option and value therefore share that line
    // and switch fonts inline, bold for the name and italic for the value.
    out += ".TP\n\\fB" + roff(option.name) + "\\fR";
    if (!option.value.empty()) out += " \\fI" + roff(option.value) + "\\fR";
    out += "\n" + roff(option.text) + "\n";
  }
  out += ".PP\nExit status:\n.nf\n.RS 4\n" + roff(command.exit_status) + "\n.RE\n.fi\n";
}

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

}  // namespace

std::string manual_page(const ProgramPage& page, std::span<const CommandHelp> table, std::string_view version) {
  std::string out = ".\\\" Generated from the vqx-agent command table; edit src/agent/help, not this file.\n";
  // Capitals are applied after escaping, which works for names whose only escape is "\-":
  // "vqx-agent" becomes "VQX\-AGENT".
  out += ".TH " + upper(roff(page.name)) + " " + page.section + " \"\" \"VQX Agent " + roff(version) +
         "\" \"VQX Agent\"\n";
  out += ".SH NAME\n" + roff(page.name) + " \\- " + roff(page.summary) + "\n";
  out += ".SH SYNOPSIS\n.nf\n";
  for (const std::string& line : page.synopsis) out += roff(line) + "\n";
  out += ".fi\n";
  for (const PageSection& section : page.before_commands) {
    out += ".SH " + section.title + "\n";
    for (const std::string& text : section.paragraphs) paragraph(out, text);
  }
  if (page.lists_commands) {
    out += ".SH COMMANDS\n";
    for (const CommandHelp& command : table) {
      // Two passes over the table keep its order within each group: commands people run first,
      // internal ones under their own heading.
      if (!command.internal) command_entry(out, command);
    }
    out += ".SS \"Started by the engine itself\"\n";
    for (const CommandHelp& command : table) {
      if (command.internal) command_entry(out, command);
    }
  }
  for (const PageSection& section : page.after_commands) {
    out += ".SH " + section.title + "\n";
    for (const std::string& text : section.paragraphs) paragraph(out, text);
  }
  return out;
}

std::string bash_completion(std::span<const CommandHelp> table) {
  std::string names;
  std::string cases;
  for (const CommandHelp& command : table) {
    if (command.internal) continue;
    names += (names.empty() ? "" : " ") + std::string(command.name);
    std::string words = "--help";
    std::string folder_options;
    for (const OptionHelp& option : command.options) {
      words += " " + std::string(option.name);
      // The value's placeholder decides what is completed: only options written with exactly PATH
      // or DIR join the "a|b" pattern that offers files after them.
      if (option.value == "PATH" || option.value == "DIR") {
        folder_options += (folder_options.empty() ? "" : "|") + std::string(option.name);
      }
    }
    for (const std::string_view word : command.words) words += " " + std::string(word);
    cases += "    " + std::string(command.name) + ")\n";
    if (!folder_options.empty()) {
      cases += "      case \"$prev\" in " + folder_options + ") COMPREPLY=($(compgen -f -- \"$cur\")); return ;; esac\n";
    }
    if (!command.words.empty()) {
      // Word 1 is the command and word 2 one of its fixed words, so from index 3 on a folder is
      // expected. This test must precede the word list below, which would otherwise answer at
      // every position.
      cases += "      if [ \"$COMP_CWORD\" -gt 2 ]; then COMPREPLY=($(compgen -d -- \"$cur\")); return; fi\n";
    }
    cases += "      COMPREPLY=($(compgen -W \"" + words + "\" -- \"$cur\")) ;;\n";
  }
  return "# bash completion for vqx-agent; generated from its command table.\n"
         "_vqx_agent() {\n"
         "  local cur=\"${COMP_WORDS[COMP_CWORD]}\" prev=\"${COMP_WORDS[COMP_CWORD-1]}\"\n"
         "  if [ \"$COMP_CWORD\" -eq 1 ]; then\n"
         "    COMPREPLY=($(compgen -W \"" + names + "\" -- \"$cur\"))\n"
         "    return\n"
         "  fi\n"
         "  case \"${COMP_WORDS[1]}\" in\n" + cases +
         "  esac\n"
         "}\n"
         "complete -F _vqx_agent vqx-agent\n";
}

}  // namespace vqx::help
