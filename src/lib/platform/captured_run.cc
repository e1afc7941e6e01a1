#include "platform/captured_run.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "platform/unique_fd.h"

extern char** environ;

namespace vqx {
namespace {

// The member order matters: ready's initializer fills actions, which must already have been
// zeroed. The destructor touches only a list that was set up.
struct SpawnActions {
  posix_spawn_file_actions_t actions{};
  bool ready = posix_spawn_file_actions_init(&actions) == 0;
  ~SpawnActions() {
    if (ready) posix_spawn_file_actions_destroy(&actions);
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

// Builds the null-terminated array that posix_spawn expects. The pointers lead into the given
// strings, which must outlive the array and stay unchanged.
std::vector<char*> pointers_of(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Spawns with stdin on the null device and stdout/stderr on the given
// descriptors (-1: the null device).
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

  std::vector<std::string> argument_texts{tool.program.string()};
  argument_texts.insert(argument_texts.end(), tool.arguments.begin(), tool.arguments.end());
  std::vector<std::string> environment_texts = tool.environment;
  auto argv = pointers_of(argument_texts);
  auto envp = pointers_of(environment_texts);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, tool.program.c_str(), actions, nullptr, argv.data(), envp.data());
  if (rc != 0) return AgentError::io(rc, {"posix_spawn", tool.program.string()});
  return pid;
}

Result<std::optional<int>> wait_for_exit(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return AgentError::io(errno, {"waitpid", std::to_string(pid)});
  }
  if (WIFEXITED(status)) return std::optional<int>(WEXITSTATUS(status));
  return std::optional<int>();
}

// One stream being drained. It owns its descriptor, but text and exceeded point into the caller's
// CapturedRun, which must outlive it.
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
      // poll ignores a negative descriptor, so a finished stream keeps its slot without waking the
      // loop.
      polls[i] = {streams[i].fd.valid() ? streams[i].fd.get() : -1, POLLIN, 0};
      open_count += streams[i].fd.valid() ? 1 : 0;
    }
    if (open_count == 0) return;
    if (::poll(polls.data(), polls.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (std::size_t i = 0; i < streams.size(); ++i) {
      // Any event leads to a read, not just POLLIN: a hang-up may arrive alone, and only the read
      // then shows the end of the stream.
      if (polls[i].fd < 0 || polls[i].revents == 0) continue;
      const ssize_t got = ::read(polls[i].fd, buffer.data(), buffer.size());
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        streams[i].fd.reset();
        continue;
      }
      Stream& stream = streams[i];
      // The one extra byte tells output of exactly the limit from longer output. With a limit of
      // 4096 and 4090 bytes held, room is 7; a read of 100 bytes adds 7, and the size of 4097 sets
      // exceeded. After that room is 0 and data is dropped.
      const std::size_t room = stream.limit + 1 - std::min(stream.text->size(), stream.limit + 1);
      stream.text->append(buffer.data(), std::min(room, static_cast<std::size_t>(got)));
      if (stream.text->size() > stream.limit) *stream.exceeded = true;
    }
  }
}

}  // namespace

// Returns a view into the caller's text, empty if it is all white space. In "  ok\n" the first
// kept index is 2 and the last is 3, which gives two characters.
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
  // While the parent holds a write end, the reads never see the end of the stream and drain would
  // not return.
  out_pipe.write_end.reset();
  err_pipe.write_end.reset();

  CapturedRun run;
  std::array<Stream, 2> streams{Stream{std::move(out_pipe.read_end), &run.out, &run.out_exceeded, limits.out},
                                Stream{std::move(err_pipe.read_end), &run.err, &run.err_exceeded, limits.err}};
  // Draining comes before waiting because a tool blocked on a full pipe cannot exit. It lasts
  // until every holder of the write ends has closed them, including processes the tool started.
  drain(streams);
  VQX_TRY(run.exit_status, wait_for_exit(pid));
  return run;
}

Result<std::optional<int>> run_discarding_output(const ToolInvocation& tool) {
  VQX_TRY(const pid_t pid, spawn_tool(tool, -1, -1));
  return wait_for_exit(pid);
}

}  // namespace vqx
