#include "updater/updater_handoff.h"

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "os/at_entry_identity.h"
#include "os/file_layer.h"
#include "product/system_layout.h"
#include "product/updater_tools.h"
#include "text/utf8.h"

namespace vqx::updater {
namespace {

constexpr std::string_view kNotReady = "Installed autonomous updater did not become ready in time.";
// Rounds, not times: a wait lasts for its sleeps of kPollInterval plus whatever the tools take in
// each round.
constexpr int kHandoffRounds = 240;
constexpr int kLingerRounds = 40;
constexpr int kReadyRounds = 80;

std::string would_not_interrupt() {
  return platform_text("Coordinator would not interrupt the updater that is awaiting {installer}.");
}

std::string updater_job() { return platform_text(kSystemLayout.updater_job); }

bool socket_present(Env& env, const std::filesystem::path& path) {
  const auto status = env.files().link_status(path);
  return status.has_value() && is_socket_status(*status);
}

// "Key=value" lines of the service manager's answer.
std::optional<std::string_view> property(std::string_view text, std::string_view key) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = trim_white_space(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // The size test keeps the index in range, and the '=' test keeps a key from matching a longer
    // one: "MainPID" does not match "MainPIDs=5". For "MainPID=" the value is empty rather than
    // absent, and parse_main_pid refuses it.
    if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == '=') {
      return line.substr(key.size() + 1);
    }
  }
  return std::nullopt;
}

Result<std::optional<std::uint32_t>> parse_main_pid(std::string_view value) {
  if (value.starts_with('+')) value.remove_prefix(1);
  std::uint64_t pid = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), pid);
  // from_chars stops at the first character that is not a digit, so the end must be the end of the
  // value: "12x" is refused. 4294967296 fits the 64-bit variable and fails the range test below; a
  // number too large for 64 bits fails through `error`.
  const bool numeric = !value.empty() && error == std::errc() && end == value.data() + value.size();
  if (!numeric || pid > 4294967295ULL) {
    return coordinator_failure("Coordinator received an invalid autonomous updater process ID.");
  }
  // The service manager reports 0 for a loaded job without a running process.
  if (pid == 0) return std::optional<std::uint32_t>();
  return std::optional<std::uint32_t>(static_cast<std::uint32_t>(pid));
}

// The main process id of the running updater service; nothing when its job
// is not loaded or not running.
Result<std::optional<std::uint32_t>> main_helper_pid(Env& env, const UpdaterLayout& layout) {
  auto run = env.processes().capture(
      tool_invocation(layout, layout.tools.service_manager,
                      {"show", "--property=LoadState", "--property=MainPID", updater_job()}),
      CaptureLimits{.out = 32768, .err = 4096});
  if (run.has_error()) return coordinator_failure("Coordinator could not inspect the autonomous updater job.");
  if (run->exit_status != 0) return std::optional<std::uint32_t>();
  if (run->out_exceeded || run->err_exceeded) {
    return coordinator_failure("Coordinator received oversized autonomous updater state.");
  }
  if (!is_valid_utf8(run->out)) return coordinator_failure("Coordinator received invalid autonomous updater state.");
  // systemd answers for units it does not know too; only a loaded job counts.
  if (property(run->out, "LoadState") != "loaded") return std::optional<std::uint32_t>();
  const auto pid = property(run->out, "MainPID");
  if (!pid) return std::optional<std::uint32_t>();
  return parse_main_pid(*pid);
}

Result<bool> helper_has_installer_child(Env& env, const UpdaterLayout& layout, std::uint32_t pid) {
  auto status = env.processes().discard(
      tool_invocation(layout, layout.tools.process_finder,
                      {"-P", std::to_string(pid), "-x", std::string(platform::kUpdaterPlatform.installer_process)}));
  if (status.has_value() && *status == 0) return true;
  if (status.has_value() && *status == 1) return false;
  return coordinator_failure(platform_text("Coordinator could not inspect the active {installer}."));
}

// Until the socket is back and the service manager reports a running updater.
Result<void> wait_until_ready(Env& env, const UpdaterLayout& layout) {
  for (int round = 0; round < kReadyRounds; ++round) {
    if (round > 0) env.clock().sleep_for(kPollInterval);
    if (socket_present(env, layout.socket_path)) {
      VQX_TRY(const auto pid, main_helper_pid(env, layout));
      if (pid) return ok();
    }
  }
  return coordinator_failure(kNotReady);
}

Result<void> activate_updater(Env& env, const UpdaterLayout& layout) {
  auto status = env.processes().discard(
      tool_invocation(layout, layout.tools.service_manager, {"restart", updater_job()}));
  if (status.has_error() || *status != 0) {
    return coordinator_failure("Coordinator could not activate the installed autonomous updater.");
  }
  return wait_until_ready(env, layout);
}

// The updater kept its process without an installer child: give it ten
// seconds to end on its own before restarting it.
Result<void> settle_lingering_updater(Env& env, const UpdaterLayout& layout, std::uint32_t pid) {
  for (int round = 0; round < kLingerRounds; ++round) {
    env.clock().sleep_for(kPollInterval);
    VQX_TRY(const auto current, main_helper_pid(env, layout));
    if (current != pid) return wait_until_ready(env, layout);
  }
  VQX_TRY(const bool installing, helper_has_installer_child(env, layout, pid));
  if (installing) return coordinator_failure(would_not_interrupt());
  return activate_updater(env, layout);
}

}  // namespace

Result<void> hand_over_updater(Env& env, const UpdaterLayout& layout) {
  VQX_TRY(const auto first, main_helper_pid(env, layout));
  if (!first) return activate_updater(env, layout);
  const std::uint32_t pid = *first;
  for (int round = 0; round < kHandoffRounds; ++round) {
    if (round > 0) env.clock().sleep_for(kPollInterval);
    VQX_TRY(const auto current, main_helper_pid(env, layout));
    if (current != pid) return wait_until_ready(env, layout);
    VQX_TRY(const bool installing, helper_has_installer_child(env, layout, pid));
    if (!installing) return settle_lingering_updater(env, layout, pid);
  }
  VQX_TRY(const bool installing, helper_has_installer_child(env, layout, pid));
  if (installing) return coordinator_failure(would_not_interrupt());
  return activate_updater(env, layout);
}

}  // namespace vqx::updater
