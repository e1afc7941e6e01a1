#include "os/captured_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "os/tool_spawn.h"
#include "os/unique_fd.h"

extern char** environ;

namespace vqx {
namespace {

using SteadyClock = std::chrono::steady_clock;
using std::chrono::milliseconds;

struct SpawnActions {
  posix_spawn_file_actions_t actions{};
  bool ready = posix_spawn_file_actions_init(&actions) == 0;
  ~SpawnActions() {
    if (ready) posix_spawn_file_actions_destroy(&actions);
  }
};

struct SpawnAttributes {
  posix_spawnattr_t attributes{};
  bool ready = posix_spawnattr_init(&attributes) == 0;
  ~SpawnAttributes() {
    if (ready) posix_spawnattr_destroy(&attributes);
  }
};

struct Pipe {
  UniqueFd read_end;
  UniqueFd write_end;
};

Result<Pipe> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return AgentError::io(errno, {"pipe2", {}});
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

std::vector<char*> pointers_of(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Starts `tool` with its arguments and environment under the given file
// actions and attributes (nullptr: none).
Result<pid_t> spawn_with(const ToolInvocation& tool, const posix_spawn_file_actions_t* actions,
                         const posix_spawnattr_t* attributes) {
  std::vector<std::string> argument_texts{tool.program.string()};
  argument_texts.insert(argument_texts.end(), tool.arguments.begin(), tool.arguments.end());
  std::vector<std::string> environment_texts = tool.environment;
  auto argv = pointers_of(argument_texts);
  auto envp = pointers_of(environment_texts);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, tool.program.c_str(), actions, attributes, argv.data(), envp.data());
  if (rc != 0) return AgentError::io(rc, {"posix_spawn", tool.program.string()});
  return pid;
}

struct Stream {
  UniqueFd fd;
  std::string* text;
  bool* exceeded;
  std::size_t limit;
};

// Reads both streams until they end; keeps limit + 1 bytes of each and drains
// the rest so a talkative tool never blocks on a full pipe.
void drain(std::array<Stream, 2>& streams) {
  std::array<char, 16384> buffer{};
  for (;;) {
    std::array<pollfd, 2> polls{};
    int open_count = 0;
    for (std::size_t i = 0; i < streams.size(); ++i) {
      polls[i] = {streams[i].fd.valid() ? streams[i].fd.get() : -1, POLLIN, 0};
      open_count += streams[i].fd.valid() ? 1 : 0;
    }
    if (open_count == 0) return;
    if (::poll(polls.data(), polls.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (std::size_t i = 0; i < streams.size(); ++i) {
      if (polls[i].fd < 0 || polls[i].revents == 0) continue;
      const ssize_t got = ::read(polls[i].fd, buffer.data(), buffer.size());
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        streams[i].fd.reset();
        continue;
      }
      Stream& stream = streams[i];
      const std::size_t room = stream.limit + 1 - std::min(stream.text->size(), stream.limit + 1);
      stream.text->append(buffer.data(), std::min(room, static_cast<std::size_t>(got)));
      if (stream.text->size() > stream.limit) *stream.exceeded = true;
    }
  }
}

}  // namespace

Result<pid_t> spawn_tool(const ToolInvocation& tool, int out_fd, int err_fd) {
  SpawnActions spawn_actions;
  if (!spawn_actions.ready) return AgentError::io(ENOMEM, {"posix_spawn_file_actions_init", tool.program.string()});
  auto* actions = &spawn_actions.actions;
  bool ready = posix_spawn_file_actions_addopen(actions, 0, "/dev/null", O_RDONLY, 0) == 0;
  for (auto [target, source] : {std::pair{1, out_fd}, std::pair{2, err_fd}}) {
    ready = ready && (source < 0 ? posix_spawn_file_actions_addopen(actions, target, "/dev/null", O_WRONLY, 0)
                                 : posix_spawn_file_actions_adddup2(actions, source, target)) == 0;
  }
  if (!ready) return AgentError::io(ENOMEM, {"posix_spawn_file_actions_addopen", tool.program.string()});
  return spawn_with(tool, actions, nullptr);
}

Result<std::optional<int>> wait_for_exit(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return AgentError::io(errno, {"waitpid", std::to_string(pid)});
  }
  if (WIFEXITED(status)) return std::optional<int>(WEXITSTATUS(status));
  return std::optional<int>();
}

std::string_view trim_white_space(std::string_view text) {
  constexpr std::string_view kWhiteSpace = " \t\n\r\v\f";
  const std::size_t first = text.find_first_not_of(kWhiteSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kWhiteSpace) - first + 1);
}

std::vector<std::string> inherited_environment() {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) entries.emplace_back(*entry);
  return entries;
}

Result<CapturedRun> run_captured(const ToolInvocation& tool, const CaptureLimits& limits) {
  VQX_TRY(Pipe out_pipe, make_pipe());
  VQX_TRY(Pipe err_pipe, make_pipe());
  VQX_TRY(const pid_t pid, spawn_tool(tool, out_pipe.write_end.get(), err_pipe.write_end.get()));
  out_pipe.write_end.reset();
  err_pipe.write_end.reset();

  CapturedRun run;
  std::array<Stream, 2> streams{Stream{std::move(out_pipe.read_end), &run.out, &run.out_exceeded, limits.out},
                                Stream{std::move(err_pipe.read_end), &run.err, &run.err_exceeded, limits.err}};
  drain(streams);
  VQX_TRY(run.exit_status, wait_for_exit(pid));
  return run;
}

Result<std::optional<int>> run_discarding_output(const ToolInvocation& tool) {
  VQX_TRY(const pid_t pid, spawn_tool(tool, -1, -1));
  return wait_for_exit(pid);
}

namespace {

// Without a process descriptor to wait on, a supervised run looks for the
// program's exit this often.
constexpr milliseconds kExitCheckInterval{100};
constexpr std::size_t kSupervisedReadSize = 65536;
// What is still in a pipe when the program has exited is read in at most
// this many reads (1 MiB, the largest pipe the system makes); a process left
// behind may go on writing, and is not waited for.
constexpr int kLeftoverReads = 16;

// Spawns the program, leader of a new process group with SIGPIPE at its
// default action, with its streams on the pipes (standard input inherited
// without one).
Result<pid_t> spawn_supervised(const ToolInvocation& tool, const Pipe* input, const Pipe& out, const Pipe& err) {
  SpawnActions spawn_actions;
  SpawnAttributes spawn_attributes;
  if (!spawn_actions.ready || !spawn_attributes.ready) {
    return AgentError::io(ENOMEM, {"posix_spawn_file_actions_init", tool.program.string()});
  }
  auto* actions = &spawn_actions.actions;
  auto* attributes = &spawn_attributes.attributes;
  // The caller may ignore SIGPIPE; the program starts with the default action.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(attributes, &defaults);
  posix_spawnattr_setpgroup(attributes, 0);
  posix_spawnattr_setflags(attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  if (input != nullptr) posix_spawn_file_actions_adddup2(actions, input->read_end.get(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(actions, out.write_end.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(actions, err.write_end.get(), STDERR_FILENO);
  return spawn_with(tool, actions, attributes);
}

void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// The two output streams of a supervised run and where their bytes go.
struct SupervisedOutputs {
  std::array<UniqueFd, 2> streams;
  std::array<const std::function<void(std::string_view)>*, 2> sinks;

  // One read from a stream; false when it gave nothing (it has ended, and
  // is closed then, or holds nothing now).
  bool read_once(std::size_t index) {
    char buffer[kSupervisedReadSize];
    const ssize_t n = ::read(streams[index].get(), buffer, sizeof buffer);
    if (n > 0) {
      (*sinks[index])(std::string_view(buffer, static_cast<std::size_t>(n)));
      return true;
    }
    if (n == 0 || (errno != EINTR && errno != EAGAIN)) streams[index].reset();
    return false;
  }

  // After the program's exit: what it wrote is all in the pipes already.
  void read_leftovers() {
    for (std::size_t i = 0; i < streams.size(); ++i) {
      for (int reads = 0; reads < kLeftoverReads && read_once(i); ++reads) {
      }
    }
  }
};

// The supervised program: its exit (reaped here) or, at the deadline, the
// end of its whole process group.
class SupervisedProcess {
 public:
  // The C library's own pidfd_open lacks C linkage in its Debian 12 header.
  explicit SupervisedProcess(pid_t pid)
      : pid_(pid), exit_descriptor_(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))) {}
  int exit_descriptor() const { return exit_descriptor_.get(); }
  int status() const { return status_; }

  // Reaps the program if it has exited; never blocks.
  bool try_reap() {
    int status = 0;
    const pid_t reaped = ::waitpid(pid_, &status, WNOHANG);
    if (reaped == pid_) {
      exited_ = true;
      status_ = status;
    } else if (reaped < 0 && errno != EINTR) {
      exited_ = true;  // nothing left to wait for
      status_ = -1;
    }
    return exited_;
  }

  void kill_group_and_reap() {
    ::kill(-pid_, SIGKILL);
    while (::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
    }
    exited_ = true;
  }

 private:
  pid_t pid_;
  UniqueFd exit_descriptor_;  // readable once the program has exited; invalid on old kernels
  bool exited_ = false;
  int status_ = -1;
};

// Writes the input and reads both streams until the program exits or the
// deadline passes, all at once. True when the program exited on its own.
bool exchange(SupervisedProcess& process, std::optional<std::string_view> input, UniqueFd* in,
              SupervisedOutputs& outputs, SteadyClock::time_point deadline) {
  std::size_t written = 0;
  if (in != nullptr) set_nonblocking(in->get());
  for (const auto& stream : outputs.streams) set_nonblocking(stream.get());
  for (;;) {
    if (process.try_reap()) {
      outputs.read_leftovers();
      return true;
    }
    const auto now = SteadyClock::now();
    if (now >= deadline) {
      process.kill_group_and_reap();
      return false;
    }
    pollfd fds[4] = {{outputs.streams[0].get(), POLLIN, 0},
                     {outputs.streams[1].get(), POLLIN, 0},
                     {-1, POLLOUT, 0},
                     {process.exit_descriptor(), POLLIN, 0}};
    if (in != nullptr && in->valid()) fds[2].fd = in->get();
    auto wait = std::chrono::ceil<milliseconds>(deadline - now);
    if (process.exit_descriptor() < 0) wait = std::min(wait, kExitCheckInterval);
    if (::poll(fds, 4, static_cast<int>(std::min<milliseconds::rep>(wait.count(), 60000))) < 0) {
      if (errno == EINTR) continue;
      wait = std::min(wait, kExitCheckInterval);
      ::poll(nullptr, 0, static_cast<int>(wait.count()));  // a poll that fails cannot be trusted to wait
      continue;
    }
    if (fds[2].revents != 0) {
      // One non-blocking transfer per readiness: a whole-buffer loop would wait on this pipe while the other fills.
      const ssize_t n = ::write(in->get(), input->data() + written, input->size() - written);
      if (n > 0) written += static_cast<std::size_t>(n);
      // A program that stops reading (or has exited) gets what it took.
      if ((n < 0 && errno != EAGAIN && errno != EINTR) || written >= input->size()) in->reset();
    }
    for (std::size_t i = 0; i < 2; ++i) {
      if (fds[i].revents != 0) outputs.read_once(i);
    }
  }
}

}  // namespace

Result<SupervisedEnd> run_supervised(const SupervisedInvocation& run) {
  VQX_TRY(Pipe out_pipe, make_pipe());
  VQX_TRY(Pipe err_pipe, make_pipe());
  std::optional<Pipe> in_pipe;
  if (run.input) {
    VQX_TRY(Pipe made, make_pipe());
    in_pipe = std::move(made);
  }
  VQX_TRY(const pid_t pid, spawn_supervised(run.tool, in_pipe ? &*in_pipe : nullptr, out_pipe, err_pipe));
  if (in_pipe) in_pipe->read_end.reset();
  out_pipe.write_end.reset();
  err_pipe.write_end.reset();

  SupervisedOutputs outputs{{std::move(out_pipe.read_end), std::move(err_pipe.read_end)},
                            {&run.out_sink, &run.err_sink}};
  SupervisedProcess process(pid);
  SupervisedEnd end;
  end.timed_out =
      !exchange(process, run.input, in_pipe ? &in_pipe->write_end : nullptr, outputs, run.deadline);
  if (end.timed_out) return end;
  const int status = process.status();
  if (status >= 0 && WIFEXITED(status)) end.exit_status = WEXITSTATUS(status);
  return end;
}

}  // namespace vqx
