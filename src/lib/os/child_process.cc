#include "os/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

extern char** environ;

namespace vqx {
namespace {

int exit_status_of(int wait_status) { return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1; }

struct SpawnActions {
  posix_spawn_file_actions_t actions{};
  bool ready = posix_spawn_file_actions_init(&actions) == 0;
  ~SpawnActions() {
    if (ready) posix_spawn_file_actions_destroy(&actions);
  }
};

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
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0) {
    if (errno != EINTR) return AgentError::io(errno, {"waitpid", std::to_string(pid_)});
  }
  pid_ = -1;
  exit_status_ = exit_status_of(status);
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
  SpawnActions spawn_actions;
  if (!spawn_actions.ready) return AgentError::io(ENOMEM, {"posix_spawn_file_actions_init", program.string()});
  for (int fd : {0, 1, 2}) {
    const int flags = fd == 0 ? O_RDONLY : O_WRONLY;
    if (posix_spawn_file_actions_addopen(&spawn_actions.actions, fd, "/dev/null", flags, 0) != 0) {
      return AgentError::io(ENOMEM, {"posix_spawn_file_actions_addopen", program.string()});
    }
  }
  std::vector<std::string> storage{program.string()};
  storage.insert(storage.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& argument : storage) argv.push_back(argument.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, program.c_str(), &spawn_actions.actions, nullptr, argv.data(), environ);
  if (rc != 0) return AgentError::io(rc, {"posix_spawn", program.string()});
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
