// A vqx-agent of this build started in the background (the daemon, for
// example), its standard error in a file; killed when this ends unless it
// was stopped or waited for first.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vqx::test {

class BackgroundAgent {
 public:
  BackgroundAgent(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& environment,
                  const std::filesystem::path& err_file);
  ~BackgroundAgent();
  BackgroundAgent(const BackgroundAgent&) = delete;
  BackgroundAgent& operator=(const BackgroundAgent&) = delete;

  // Sends `signal` and returns the wait status.
  int stop(int signal);
  // The wait status once the program ended by itself within `limit`; nothing
  // (and still running) otherwise.
  std::optional<int> wait_for_exit(std::chrono::milliseconds limit);

 private:
  pid_t pid_ = -1;
};

}  // namespace vqx::test
