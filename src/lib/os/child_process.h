// ChildProcess: a program this process started, and the few operations the
// engine needs on it. A handle that is destroyed while its child still runs
// leaves the child running (the worker and update launcher are detached on
// purpose); call kill_and_wait() to end one.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "error/result.h"
#include "os/clock.h"

namespace vqx {

class ChildProcess {
 public:
  ChildProcess() = default;
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  bool running() const { return pid_ > 0; }

  // True once the child has ended (it is then reaped); never blocks.
  Result<bool> try_wait();
  // SIGKILL, then wait for the end. Errors are ignored.
  void kill_and_wait();
  // Blocks until the child ends; returns its exit status (-1 when killed by a signal).
  Result<int> wait();

 private:
  pid_t pid_ = -1;
  int exit_status_ = -1;
};

// Starts `program` with `arguments` (without the program name) and its
// standard input, output and error on the null device. Failure: Io.
Result<ChildProcess> spawn_with_null_streams(const std::filesystem::path& program,
                                             const std::vector<std::string>& arguments);

// Gives the child `grace` (on `clock`) to end by itself, looking every 100
// milliseconds, then kills it and waits for its end.
void stop_child(ChildProcess& child, std::chrono::milliseconds grace, Clock& clock);

// The path of the running executable. Failure: Io.
Result<std::filesystem::path> current_executable_path();

}  // namespace vqx
