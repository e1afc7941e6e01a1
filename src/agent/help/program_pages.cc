/*
 * Supplies the fixed text of three manual pages as ProgramPage values, which manual_page() turns
 * into roff. Each function builds its page afresh from literals, and the agent's and updater's
 * pages mix in paths and tool names from the system layout. Paragraphs are plain text whose first
 * characters choose their form: two spaces and a tab make a tagged item, two spaces without a tab
 * an example, and other text an ordinary paragraph. Roff escapes do not belong here, since the
 * writer escapes backslashes and hyphens itself and would print them literally.
 */
#include "agent/help/program_pages.h"

#include "product/build_config.h"
#include "product/system_layout.h"

namespace vqx::help {
namespace {

// Joins tag and text in the form paragraph() splits again: item("HOME", "The home") gives "
// HOME\tThe home". The split is at the first tab, so a tag must not contain one, while spaces and
// commas in a tag are fine, as in "SSL_CERT_FILE, SSL_CERT_DIR".
std::string item(std::string_view tag, std::string_view text) {
  return "  " + std::string(tag) + "\t" + std::string(text);
}

// The default location for display only: the "~" is literal text for the reader and is not
// expanded. The part under the home comes from the system layout and the last folder is the
// agent's identifier, so a state_in_home of "a/b" and an identifier "c" would print as "~/a/b/c".
std::string state_folder() { return "~/" + std::string(kSystemLayout.state_in_home) + "/" + std::string(build::kAgentIdentifier); }

// The whole list of pages is one paragraph, so the caller writes the commas and section numbers. A
// page's own name is left out of its list, and a new program's page has to be added to the others
// by hand.
PageSection see_also(std::string_view others) { return {"SEE ALSO", {std::string(others)}}; }

}  // namespace

// The only page that sets lists_commands, so the command entries from the table land between
// DESCRIPTION and EXIT STATUS. Options of single commands are therefore not described here; they
// come from the table. The promises about exit codes and the "VQX Agent: " error line are written
// by hand and have to be changed together with the behaviour of the commands.
ProgramPage agent_page() {
  // Used as the tag of the first FILES entry. It shows the default folder; the XDG_STATE_HOME
  // entry further down describes when another one applies.
  const std::string state = state_folder();
  // Designated initializers must follow the order in which ProgramPage declares its fields, or the
  // code does not compile. In FILES, the key store's "~/.local/share/" is a literal, while the
  // state folder's parent comes from the layout, so a change of the layout moves only the latter.
  // In EXAMPLES, the command blocks begin with two spaces and hold no tab; a tab in one would turn
  // it into a tagged item.
  return {
      .name = "vqx-agent",
      .section = "1",
      .summary = "outbound-only, end-to-end encrypted backup agent",
      .synopsis = {"vqx-agent COMMAND [OPTION...]", "vqx-agent COMMAND --help", "vqx-agent help [COMMAND]"},
      .before_commands = {{"DESCRIPTION",
                           {"vqx-agent walks the folders a user selects, cuts files into content-defined chunks, "
                            "compresses and encrypts every chunk under keys derived from a repository secret, and "
                            "sends the ciphertext through a relay service to the user's own target computer, which "
                            "verifies it and returns a signed receipt. A backup is Recovery Ready only when that "
                            "receipt verifies.",
                            "One process runs one command. Each command takes only the options listed for it; an "
                            "argument a command does not know is ignored and named on standard error before the "
                            "command acts. COMMAND --help prints the command's help and does nothing else.",
                            "Enrollment invitations and settings are accepted through standard input so secrets do "
                            "not enter command arguments. Repository keys are accepted only from an authorized target "
                            "over encrypted rendezvous."}}},
      .lists_commands = true,
      .after_commands =
          {{"EXIT STATUS",
            {"0 when the command succeeded. 1 when it failed: one line starting with \"VQX Agent: \" on standard "
             "error says why, followed by indented lines naming the operation, the path and the system's error "
             "when a local file is at fault. Commands that back up exit 0 only when the target's signed "
             "verification checked out."}},
           {"FILES",
            {item(state, "The state directory (--state DIR replaces it): config.json (the enrollment), "
                         "settings.json (folders and schedule), transfer-policy.json, status.json, "
                         "backup-progress.json, backup-timing.json, recovery-ready.json and the spool of prepared "
                         "snapshots."),
             item(std::string(kSystemLayout.trust_file), "The trust pin: the service's origins and keys (--trust PATH "
                                                          "replaces it)."),
             item("~/.local/share/" + std::string(build::kAgentIdentifier) + "/keychain",
                  "The key store: device keys and the repository secret, private files."),
             item(std::string(kSystemLayout.installed_engine), "The installed engine; " +
                                                                    std::string(kSystemLayout.engine_command_link) +
                                                                    " links to it.")}},
           {"ENVIRONMENT",
            {item("XDG_STATE_HOME", "When absolute, the state directory is XDG_STATE_HOME/" +
                                        std::string(build::kAgentIdentifier) + "."),
             item("XDG_DATA_HOME", "When absolute, the key store is XDG_DATA_HOME/" +
                                       std::string(build::kAgentIdentifier) + "/keychain."),
             item("HOME", "The user's home, when the user database names none."),
             item("SSL_CERT_FILE, SSL_CERT_DIR", "Certificate authorities to trust instead of the system's.")}},
           {"EXAMPLES",
            {"Enroll with an invitation given on standard input, receive the key, choose a folder and back it up:",
             "  vqx-agent enroll --invitation-stdin < invitation.txt\n  vqx-agent accept-key\n  vqx-agent sources add "
             "~/Documents\n  vqx-agent backup-all",
             "See what a command does before running it:", "  vqx-agent backup-all --help"}},
           see_also("vqx-agent-app(1), vqx-agent-updater(8)")},
  };
}

// Describes both ways of running the program: without arguments as the service that receives
// packages, and with --restart-coordinator as a single run that exits. Job name, socket, signature
// and install tools, marker and status file come from the layout, so the text follows the system
// the build is for.
ProgramPage updater_page() {
  // lists_commands is not set and keeps its default of false, so manual_page() writes no COMMANDS
  // section and OPTIONS follows DESCRIPTION directly. The section "8" here has to agree with the
  // "vqx-agent-updater(8)" that the agent's page refers to.
  return {
      .name = "vqx-agent-updater",
      .section = "8",
      .summary = "privileged installer of VQX Agent updates",
      .synopsis = {"vqx-agent-updater", "vqx-agent-updater --restart-coordinator"},
      .before_commands =
          {{"DESCRIPTION",
            {"vqx-agent-updater runs as root under the service manager (" + std::string(kSystemLayout.updater_job) +
                 ") and listens on " + std::string(kSystemLayout.updater_socket) +
                 ". The engine hands it a downloaded update package; it checks the package's signature with " +
                 std::string(kSystemLayout.signature_tool) + " against the keys installed beside the trust pin, "
                 "checks the archive and the version, and installs it with " +
                 std::string(kSystemLayout.install_tool) + ".",
             "With --restart-coordinator it restarts the signed-in user's engine after an update, when " +
                 std::string(kSystemLayout.restart_marker) + " appears, and records the outcome in " +
                 std::string(kSystemLayout.restart_status) + "."}}},
      .after_commands = {{"OPTIONS", {item("--restart-coordinator", "Run the restart coordinator once and exit.")}},
                         {"EXIT STATUS", {"0 on success; 1 on failure, with the reason on standard error."}},
                         {"FILES",
                          {item(std::string(kSystemLayout.updater_socket), "The socket the engine hands packages to."),
                           item(std::string(kSystemLayout.trust_file), "The trust pin."),
                           item(std::string(kSystemLayout.installed_updater), "This program.")}},
                         see_also("vqx-agent(1), vqx-agent-app(1)")},
  };
}

// This page takes nothing from the system layout, so its text is the same for every build.
ProgramPage application_page() {
  // The 15 seconds between status runs and the 60 second limit for a screenshot are typed into the
  // text instead of being read from constants. Whoever changes those times in the application must
  // change them here as well. As with the updater, lists_commands stays false.
  return {
      .name = "vqx-agent-app",
      .section = "1",
      .summary = "the VQX Agent desktop application",
      .synopsis = {"vqx-agent-app [--engine PATH] [--state DIR] [--screenshot FILE]"},
      .before_commands = {{"DESCRIPTION",
                           {"vqx-agent-app shows whether this computer's backups are Recovery Ready, enrolls it "
                            "with a one-time invitation, chooses the folders and the schedule, and starts a backup. "
                            "It never reads the state directory itself: every status and every action is a run of "
                            "vqx-agent (ui-status every 15 seconds while the window is open)."}}},
      .after_commands = {{"OPTIONS",
                          {item("--engine PATH", "Run this engine instead of the installed one."),
                           item("--state DIR", "Use this state directory instead of the user's own."),
                           item("--screenshot FILE",
                                "Save a PNG picture of the window, tall enough for its whole content, to FILE once "
                                "the first status refresh has completed, and exit. It runs beside an application "
                                "already open and never hands over to it."),
                           item("--help", "Print the options and exit.")}},
                         {"EXIT STATUS",
                          {"0 when the application ends, or hands over to the one already running; 1 when the "
                           "running one does not answer, or, with --screenshot, when the status refresh fails or "
                           "has not completed within 60 seconds, with the reason on standard error."}},
                         {"ENVIRONMENT",
                          {item("QT_QPA_PLATFORM", "offscreen runs the window without a display.")}},
                         see_also("vqx-agent(1)")},
  };
}

}  // namespace vqx::help
