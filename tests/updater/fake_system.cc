/*
 * Plays the system tools for the updater's coordinator without running a program. Each captured
 * run is logged as one line and then answered from the tool's file name, its arguments and the
 * fields a test has set. Some answers change state that later answers read: a restart makes the
 * engine findable, a kill ends the application, and process id queries move along a list. The
 * layout helpers supply tool paths with the names the answers expect, and a scratch installation
 * to go with them.
 */
#include "updater/fake_system.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>

#include "product/build_config.h"
#include "product/system_layout.h"
#include "support/temp_dir.h"

namespace vqx::updater::test {
namespace {

// Matches whole arguments only, so "-P" is not found inside a longer one.
bool has(const std::vector<std::string>& arguments, std::string_view value) {
  return std::find(arguments.begin(), arguments.end(), value) != arguments.end();
}

CapturedRun exited(int status, std::string out = {}) {
  CapturedRun run;
  run.exit_status = status;
  run.out = std::move(out);
  return run;
}

}  // namespace

// The prefix is compared with the joined line, so "dpkg" also counts "dpkg-query" runs; "dpkg "
// with a space keeps them apart.
int FakeSystem::count(std::string_view prefix) const {
  return static_cast<int>(std::count_if(calls.begin(), calls.end(), [&](const std::string& call) {
    return std::string_view(call).starts_with(prefix);
  }));
}

Result<CapturedRun> FakeSystem::capture(const ToolInvocation& tool, const CaptureLimits&) {
  std::string line = tool.program.filename().string();
  for (const auto& argument : tool.arguments) line += " " + argument;
  // Logged before answering, so a run that no rule knows still appears in the calls.
  calls.push_back(line);
  return answer(tool.program.filename().string(), tool.arguments);
}

// Goes through capture, so the run is logged once and has the same effects on the played state.
Result<std::optional<int>> FakeSystem::discard(const ToolInvocation& tool) {
  VQX_TRY(const CapturedRun run, capture(tool, CaptureLimits{}));
  return run.exit_status;
}

Result<ChildProcess> FakeSystem::spawn_detached(const std::filesystem::path& program, const std::vector<std::string>&) {
  calls.push_back("spawn " + program.string());
  return AgentError::io(ENOSYS, {"posix_spawn", program.string()});
}

void FakeSystem::stop(ChildProcess&, std::chrono::milliseconds, Clock&) { calls.push_back("stop"); }

Result<SupervisedEnd> FakeSystem::supervise(const SupervisedInvocation& run) {
  calls.push_back("supervise " + run.tool.program.string());
  return AgentError::io(ENOSYS, {"posix_spawn", run.tool.program.string()});
}

// The first match wins, so for each tool the rules with particular arguments must stand before its
// general one.
CapturedRun FakeSystem::answer(const std::string& name, const std::vector<std::string>& arguments) {
  if (name == "vqx-agent") return exited(0, engine_version_line + "\n");
  if (name == "dpkg") return exited(0);  // --verify: nothing changed
  if (name == "dpkg-query" && has(arguments, "--search")) {
    return exited(0, "vqx-agent: " + std::string(kSystemLayout.installed_engine) + "\n");
  }
  if (name == "dpkg-query" && has(arguments, "vqx-agent-app")) {
    if (application_package.empty()) return exited(unknown_application_status);
    return exited(0, application_package + "\n");
  }
  if (name == "dpkg-query") {
    // The version starts after ten characters, the length of "vqx-agent ", and ends at the next
    // space or the end of the line. A shorter line makes substr throw, so tests must set it before
    // this query.
    const std::string line = engine_version_line.substr(10, engine_version_line.find(' ', 10) - 10);
    const auto beta = line.find("-beta.");
    // Gives the Debian spelling, in which a tilde sorts before the plain release: "0.4.13-beta.2"
    // becomes "0.4.13~beta.2".
    const std::string package = beta == std::string::npos ? line : line.substr(0, beta) + "~" + line.substr(beta + 1);
    return exited(0, "installed " + package + "\n");
  }
  if (name == "loginctl" && has(arguments, "show-seat")) return exited(0, active_session + "\n");
  if (name == "loginctl") return exited(0, "Name=" + session_user + "\nClass=" + session_class + "\n");
  if (name == "id") return exited(0, user_id + "\n");
  if (name == "systemctl" && has(arguments, "--user")) {
    if (has(arguments, "show")) return exited(0, engine_service_loaded ? "loaded\n" : "not-found\n");
    // Any user-level call other than "show" counts as a restart, after which "pgrep -f" finds the
    // engine.
    engine_restarted_ = true;
    return exited(0);
  }
  if (name == "systemctl" && has(arguments, "show")) {
    // With {0, 42} the first query answers 0 and later ones 42. The list must not be empty, or the
    // last index wraps around.
    const std::uint32_t pid = updater_pids[std::min(pid_queries_++, updater_pids.size() - 1)];
    return exited(0, std::string("LoadState=") + (updater_loaded ? "loaded" : "not-found") +
                         "\nMainPID=" + std::to_string(pid) + "\n");
  }
  if (name == "systemctl") {
    if (on_updater_restart) on_updater_restart();
    return exited(0);
  }
  // A value of 2 answers yes twice and then no; the counter goes on below zero without changing
  // that.
  if (name == "pgrep" && has(arguments, "-P")) return exited(installer_child_checks-- > 0 ? 0 : 1);
  if (name == "pgrep" && has(arguments, "-f")) return exited(engine_restarted_ ? 0 : 1);
  if (name == "pgrep") return exited(application_running ? 0 : 1);
  if (name == "pkill") {
    const bool was_running = application_running;
    // Only -KILL ends an application that ignores TERM. The status tells whether it ran before the
    // signal, so the call that ends it still returns 0.
    if (has(arguments, "-KILL") || !application_ignores_term) application_running = false;
    return exited(was_running ? 0 : 1);
  }
  if (name == "systemd-run") {
    application_running = true;
    return exited(0);
  }
  // The shell's status for a command not found. The signature and archive checks of the layout
  // below end here too.
  return exited(127);
}

UpdaterLayout fake_layout(const std::filesystem::path& root) {
  UpdaterLayout layout;
  layout.socket_path = root / "updater.sock";
  layout.staging_parent = root / "staging";
  layout.trust_file = root / "trust-v1.json";
  layout.install_root = root / "installed";
  layout.restart_marker = root / "restart-required";
  layout.restart_status = root / "restart-status.json";
  const std::filesystem::path bin = "/fake-tools";
  layout.tools = UpdaterTools{
      .installer = bin / "dpkg",
      .package_query = bin / "dpkg-query",
      .signature_check = bin / "debsig-verify",
      .archive_check = bin / "dpkg-deb",
      .service_manager = bin / "systemctl",
      .session_tool = bin / "loginctl",
      .user_id_tool = bin / "id",
      .user_runner = bin / "systemd-run",
      .process_finder = bin / "pgrep",
      .process_signaller = bin / "pkill",
  };
  // Files the tests write belong to the effective user, so that user is the expected owner.
  layout.owner_uid = ::geteuid();
  return layout;
}

// The version goes only into the desktop entry. What the engine reports comes from
// engine_version_line, so a test sets both to make them agree or differ.
void install_fake_release(const UpdaterLayout& layout, std::string_view app_version) {
  const auto engine = layout.installed(kSystemLayout.installed_engine);
  std::filesystem::create_directories(engine.parent_path());
  vqx::test::write_file(engine, "#!/bin/sh\n", 0755);
  const auto entry = layout.installed(kSystemLayout.application_entry);
  std::filesystem::create_directories(entry.parent_path());
  vqx::test::write_file(entry,
                        "[Desktop Entry]\nType=Application\nX-VQX-Identifier=" +
                            std::string(build::kAgentIdentifier) + "\nX-VQX-Version=" + std::string(app_version) +
                            "\n",
                        0644);
}

}  // namespace vqx::updater::test
