// A backup run at a terminal: a progress line is drawn on standard error
// (a pseudo-terminal here), while standard output carries exactly the lines
// it carries without one.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "settings/agent_settings.h"
#include "state/state_directory.h"
#include "support/enrolled_agent_test.h"
#include "support/pseudo_random.h"

namespace vqx {
namespace {

struct TerminalRun {
  int exit_status = -1;
  std::string out;       // the pipe on standard output
  std::string terminal;  // what the pseudo-terminal on standard error received
};

// Runs vqx-agent with standard error on a new pseudo-terminal and standard
// output on a pipe, reading both until the program ends.
TerminalRun run_at_terminal(const std::vector<std::string>& arguments,
                            const std::map<std::string, std::string>& environment) {
  int master = -1;
  int slave = -1;
  winsize size{};
  size.ws_col = 200;
  size.ws_row = 24;
  if (::openpty(&master, &slave, nullptr, nullptr, &size) != 0) throw std::runtime_error("openpty failed");
  int out_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  const std::string program = test::built_program("src/agent/vqx-agent").string();
  std::vector<std::string> argv_storage = {program};
  argv_storage.insert(argv_storage.end(), arguments.begin(), arguments.end());

  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    const int null_fd = ::open("/dev/null", O_RDONLY);
    ::dup2(null_fd, 0);
    ::dup2(out_pipe[1], 1);
    ::dup2(slave, 2);
    for (const auto& [name, value] : environment) ::setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> argv;
    for (auto& a : argv_storage) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(slave);
  ::close(out_pipe[1]);
  TerminalRun run;
  pollfd fds[2] = {{master, POLLIN, 0}, {out_pipe[0], POLLIN, 0}};
  int open_streams = 2;
  while (open_streams > 0) {
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        (i == 0 ? run.terminal : run.out).append(buffer, static_cast<std::size_t>(got));
      } else {  // end of the pipe, or EIO once the terminal's last writer is gone
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_streams;
      }
    }
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

class TerminalProgressRun : public test::EnrolledAgentTest {};

TEST_F(TerminalProgressRun, BackupAllDrawsProgressOnTheTerminalOnly) {
  const auto source = dir_ / "documents";
  std::filesystem::create_directories(source);
  for (unsigned i = 0; i < 6; ++i) test::write_file(source / ("f" + std::to_string(i)), test::pseudo_random(400'000, i));
  AgentSettings settings;
  settings.enabled = true;
  settings.sources = {source.string()};
  ASSERT_TRUE(StateDirectory(state_).save(settings).has_value());

  const auto run = run_at_terminal({"backup-all", "--state", state_.string(), "--trust", trust()}, environment());
  ASSERT_EQ(run.exit_status, 0) << run.terminal;
  // Standard output is what it always was: the transfer line alone.
  EXPECT_TRUE(run.out.starts_with("VQX encrypted transfer complete: ")) << run.out;
  EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1);
  EXPECT_EQ(run.out.find('\r'), std::string::npos);
  // The terminal saw the line redrawn through the phases, with the preflight totals, and erased at the end.
  EXPECT_TRUE(run.terminal.starts_with("\r\x1b[K")) << run.terminal;
  EXPECT_NE(run.terminal.find("/6 files, "), std::string::npos) << run.terminal;
  EXPECT_NE(run.terminal.find("/2.4 MB"), std::string::npos) << run.terminal;
  EXPECT_NE(run.terminal.find(" objects ("), std::string::npos) << run.terminal;
  EXPECT_TRUE(run.terminal.ends_with("\r\x1b[K")) << run.terminal;

  // Without a terminal nothing is drawn at all.
  const auto piped = agent({"backup-all", "--state", state_.string(), "--trust", trust()});
  ASSERT_EQ(piped.exit_status, 0);
  EXPECT_EQ(piped.err, "");
}

}  // namespace
}  // namespace vqx
