// FakeSystem: the service manager, console session, package database and
// process table as the coordinator sees them through its tools, played from a
// few fields each test sets, plus a virtual clock. Every tool run is logged
// as "tool arg arg ...".
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "os/clock.h"
#include "os/process_runner.h"
#include "updater/coordinator_context.h"
#include "updater/tool_runner.h"
#include "updater/updater_layout.h"

namespace vqx::updater::test {

// A clock whose sleeps only add up: waits of a minute pass at once.
struct VirtualClock final : Clock {
  std::chrono::nanoseconds slept{0};
  UtcTime wall_now() override { return system_clock().wall_now(); }
  Instant monotonic_now() override { return origin + slept; }
  void sleep_for(std::chrono::nanoseconds duration) override { slept += duration; }

  Instant origin = system_clock().monotonic_now();
};

class FakeSystem final : public ProcessRunner {
 public:
  // The installed engine's version line.
  std::string engine_version_line;
  // MainPID answers of the updater job, one per query (the last repeats);
  // 0 means loaded but not running.
  std::vector<std::uint32_t> updater_pids{0};
  bool updater_loaded = true;
  // How many installer-child checks answer "yes" before "no".
  int installer_child_checks = 0;
  // logind's answers: the active session of seat0 and its Name and Class.
  std::string active_session = "3";
  std::string session_user = "alice";
  std::string session_class = "user";
  std::string user_id = "1000";
  // The application package's status in the package database; empty: the
  // database never knew it.
  std::string application_package = "installed";
  // dpkg-query's exit status when the database never knew the package.
  int unknown_application_status = 1;
  bool engine_service_loaded = true;
  bool application_running = true;
  bool application_ignores_term = false;
  // Called after "systemctl restart" of the updater (tests bring up its socket).
  std::function<void()> on_updater_restart;

  std::vector<std::string> calls;

  Result<CapturedRun> capture(const ToolInvocation& tool, const CaptureLimits& limits) override;
  Result<std::optional<int>> discard(const ToolInvocation& tool) override;
  // The updater starts no program of its own: these are refused.
  Result<ChildProcess> spawn_detached(const std::filesystem::path& program,
                                      const std::vector<std::string>& arguments) override;
  void stop(ChildProcess& child, std::chrono::milliseconds grace, Clock& clock) override;
  Result<SupervisedEnd> supervise(const SupervisedInvocation& run) override;

  // Calls whose text begins with `prefix`.
  int count(std::string_view prefix) const;

 private:
  CapturedRun answer(const std::string& name, const std::vector<std::string>& arguments);
  int status_of(const std::string& name, const std::vector<std::string>& arguments);
  std::size_t pid_queries_ = 0;
  bool engine_restarted_ = false;
};

// A layout under `root` whose tools are named after their real programs (the
// fake answers by name), with the installed engine and application entry of
// `version` written there as the packaged application writes it.
UpdaterLayout fake_layout(const std::filesystem::path& root);
void install_fake_release(const UpdaterLayout& layout, std::string_view app_version);

}  // namespace vqx::updater::test
