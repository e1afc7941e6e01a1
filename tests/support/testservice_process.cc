/*
 * Starts the test service as a child process, learns its addresses from its standard output and
 * ends it again. The constructor returns only after both origin lines have arrived, so the origin
 * accessors are filled for any object that exists. stop() reaps the child and can be called early;
 * the destructor calls it again without harm.
 */
#include "support/testservice_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "product/build_config.h"
#include "support/run_program.h"

namespace vqx::test {
namespace {

constexpr auto kStartLimit = std::chrono::seconds(20);
constexpr auto kStopLimit = std::chrono::seconds(10);

// Reads lines from `fd` until both origin lines arrived or the deadline passed.
bool read_origins(int fd, std::string& api, std::string& connect) {
  // Fixed once for the whole wait, so output that trickles in cannot extend it.
  const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
  // Holds an unfinished line between reads, since one read may end in the middle of a line or
  // bring several.
  std::string pending;
  while (api.empty() || connect.empty()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char buffer[512];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return false;  // the service ended before it listened
    pending.append(buffer, static_cast<std::size_t>(n));
    for (auto newline = pending.find('\n'); newline != std::string::npos; newline = pending.find('\n')) {
      const std::string line = pending.substr(0, newline);
      pending.erase(0, newline + 1);
      // 11 is the length of "api-origin=", and 15 below that of "connect-origin=", so only the
      // value is kept.
      if (line.rfind("api-origin=", 0) == 0) api = line.substr(11);
      if (line.rfind("connect-origin=", 0) == 0) connect = line.substr(15);
    }
  }
  return true;
}

}  // namespace

TestServiceProcess::TestServiceProcess(TestServiceOptions options) : options_(std::move(options)) {
  std::vector<std::string> args{built_program("src/testservice/vqx-testservice").string(), "serve", "--data",
                                options_.data.string(), "--api-port", std::to_string(options_.api_port),
                                "--connect-port", std::to_string(options_.connect_port)};
  for (const auto& fault : options_.faults) {
    args.push_back("--fault");
    args.push_back(fault);
  }
  std::vector<char*> argv;
  // These pointers refer to the strings in `args`, which must not change or go away before
  // execv().
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int out[2];
  // Close-on-exec keeps both pipe ends out of the service. The copy that dup2() makes as
  // descriptor 1 does not inherit the flag and survives the exec.
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // A test that dies must not leave its service behind.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    const int null_fd = ::open("/dev/null", O_RDONLY);
    ::dup2(null_fd, 0);
    ::dup2(out[1], 1);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  // The parent has closed its write end, so a service that exits early gives end of file here
  // instead of a wait until the deadline.
  const bool up = read_origins(out[0], api_origin_, connect_origin_);
  ::close(out[0]);
  if (!up) {
    // The destructor does not run when a constructor throws, so the child must be ended here.
    stop();
    throw std::runtime_error("vqx-testservice did not start");
  }
}

TestServiceProcess::~TestServiceProcess() { stop(); }

int TestServiceProcess::stop() {
  // Nothing is running: repeat the status recorded by the earlier stop.
  if (pid_ < 0) return exit_status_;
  ::kill(pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + kStopLimit;
  int status = 0;
  for (;;) {
    // WNOHANG makes this a poll every 10 ms, which leaves room to check the deadline and turn to
    // SIGKILL.
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) break;
    if (done < 0 && errno != EINTR) break;
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Marks the child as reaped, so a later stop() cannot signal a process that has since been given
  // the same id.
  pid_ = -1;
  exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return exit_status_;
}

bool build_lets_tests_move_default_origins() { return !build::kServiceOriginsVariable.empty(); }

std::pair<std::string, std::string> default_origins_at(const TestServiceProcess& service) {
  // The value is both origins separated by one space, the API origin first.
  return {std::string(build::kServiceOriginsVariable), service.api_origin() + " " + service.connect_origin()};
}

}  // namespace vqx::test
