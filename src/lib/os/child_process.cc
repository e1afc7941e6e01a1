#include "os/child_process.h"

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <utility>

#include "os/captured_run.h"
#include "os/tool_spawn.h"

namespace vqx {
namespace {

int exit_status_of(int wait_status) { return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1; }

}  // namespace

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), exit_status_(other.exit_status_) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  pid_ = std::exchange(other.pid_, -1);
  exit_status_ = other.exit_status_;
  return *this;
}

Result<bool> ChildProcess::try_wait() {
  if (pid_ <= 0) return true;
  int status = 0;
  const pid_t done = ::waitpid(pid_, &status, WNOHANG);
  if (done < 0) return AgentError::io(errno, {"waitpid", std::to_string(pid_)});
  if (done == 0) return false;
  exit_status_ = exit_status_of(status);
  pid_ = -1;
  return true;
}

Result<int> ChildProcess::wait() {
  if (pid_ <= 0) return exit_status_;
  VQX_TRY(const std::optional<int> status, wait_for_exit(pid_));
  pid_ = -1;
  exit_status_ = status.value_or(-1);
  return exit_status_;
}

void ChildProcess::kill_and_wait() {
  if (pid_ <= 0) return;
  (void)::kill(pid_, SIGKILL);
  (void)wait();
  pid_ = -1;
}

Result<ChildProcess> spawn_with_null_streams(const std::filesystem::path& program,
                                             const std::vector<std::string>& arguments) {
  const ToolInvocation tool{program, arguments, inherited_environment()};
  VQX_TRY(const pid_t pid, spawn_tool(tool, -1, -1));
  return ChildProcess(pid);
}

void stop_child(ChildProcess& child, std::chrono::milliseconds grace, Clock& clock) {
  const auto deadline = clock.monotonic_now() + grace;
  while (clock.monotonic_now() < deadline) {
    const auto ended = child.try_wait();
    if (ended.has_value() && ended.value()) return;
    clock.sleep_for(std::chrono::milliseconds(100));
  }
  child.kill_and_wait();
}

Result<std::filesystem::path> current_executable_path() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return AgentError::io(ec.value(), {"readlink", "/proc/self/exe"});
  return path;
}

}  // namespace vqx
