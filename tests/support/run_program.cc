/*
 * Runs a child with its three standard streams on pipes and returns what it wrote and how it
 * ended. The argument and environment arrays are built before the fork, pump then moves the bytes
 * until both outputs close, and only after that is the child reaped.
 */
#include "support/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace vqx::test {
namespace {

// Owns both ends of a pipe, with -1 marking an end that is closed or given away. O_CLOEXEC keeps
// the original descriptors out of the executed program; the copies dup2 makes on 0, 1 and 2 do not
// carry that flag.
struct Pipe {
  int fds[2] = {-1, -1};
  Pipe() {
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  }
  ~Pipe() { close_both(); }
  void close_end(int i) {
    if (fds[i] >= 0) ::close(fds[i]);
    fds[i] = -1;
  }
  void close_both() { close_end(0); close_end(1); }
};

std::vector<std::string> merged_environment(const std::map<std::string, std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    const auto eq = entry.find('=');
    // Dropping inherited names that extra also sets leaves one entry per name: with HOME=/a
    // inherited and HOME set to /b in extra, only HOME=/b remains.
    if (extra.count(entry.substr(0, eq)) == 0) env.push_back(entry);
  }
  for (const auto& [k, v] : extra) env.push_back(k + "=" + v);
  return env;
}

// Feeds the input and drains both outputs without risking a deadlock.
void pump(int in_fd, int out_fd, int err_fd, const std::string& input, ProgramResult& result) {
  std::size_t written = 0;
  if (input.empty()) { ::close(in_fd); in_fd = -1; }
  // End of file on both outputs ends the loop, not the child's exit, so a descendant that keeps
  // one of them open keeps it running.
  while (out_fd >= 0 || err_fd >= 0) {
    // A closed stream keeps its slot, because poll ignores negative descriptors and reports no
    // events for them.
    pollfd fds[3] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}, {in_fd, POLLOUT, 0}};
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    char buffer[65536];
    for (int i = 0; i < 2; ++i) {
      int& fd = i == 0 ? out_fd : err_fd;
      if (fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) (i == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
        else { ::close(fd); fd = -1; }
      }
    }
    if (in_fd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      const ssize_t n = ::write(in_fd, input.data() + written, input.size() - written);
      if (n > 0) written += static_cast<std::size_t>(n);
      // A failed write, such as EPIPE from a child that stopped reading, ends the feeding but not
      // the draining. It arrives as an error because run_program ignores SIGPIPE.
      if (n < 0 || written == input.size()) { ::close(in_fd); in_fd = -1; }
    }
  }
  if (in_fd >= 0) ::close(in_fd);
}

}  // namespace

ProgramResult run_program(const ProgramRun& run) {
  Pipe in, out, err;
  std::vector<std::string> argv_storage{run.program.string()};
  argv_storage.insert(argv_storage.end(), run.arguments.begin(), run.arguments.end());
  std::vector<char*> argv;
  for (auto& a : argv_storage) argv.push_back(a.data());
  argv.push_back(nullptr);
  auto env_storage = merged_environment(run.environment);
  std::vector<char*> envp;
  for (auto& e : env_storage) envp.push_back(e.data());
  envp.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::dup2(in.fds[0], 0);
    ::dup2(out.fds[1], 1);
    ::dup2(err.fds[1], 2);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  // The parent must drop its copies of the child's ends: while it held a write end of out or err,
  // pump would never see end of file there.
  in.close_end(0);
  out.close_end(1);
  err.close_end(1);
  ::signal(SIGPIPE, SIG_IGN);

  ProgramResult result;
  pump(in.fds[1], out.fds[0], err.fds[0], run.input, result);
  // Without this the Pipe destructors would close the same numbers again, perhaps after they were
  // reused.
  in.fds[1] = out.fds[0] = err.fds[0] = -1;  // closed by pump
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::filesystem::path built_program(std::string_view relative) {
  return std::filesystem::path(VQX_BINARY_DIR) / relative;
}

}  // namespace vqx::test
