// TestServiceProcess: runs vqx-testservice of this build for one test, on
// free ports unless told otherwise, and waits for its two origin lines. The
// service is stopped (SIGTERM, then SIGKILL if it lingers) when this ends.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vqx::test {

struct TestServiceOptions {
  std::filesystem::path data;  // the service's data directory
  int api_port = 0;            // 0: a free port
  int connect_port = 0;
  std::vector<std::string> faults;  // "name=value", set at start
};

// Options for a service in `data` on free ports, without faults.
inline TestServiceOptions service_in(std::filesystem::path data) {
  TestServiceOptions options;
  options.data = std::move(data);
  return options;
}

class TestServiceProcess {
 public:
  // Throws std::runtime_error when the service does not come up.
  explicit TestServiceProcess(TestServiceOptions options);
  ~TestServiceProcess();
  TestServiceProcess(const TestServiceProcess&) = delete;
  TestServiceProcess& operator=(const TestServiceProcess&) = delete;

  // Stops the service and returns its exit status (-1 when killed by a signal).
  int stop();

  const std::string& api_origin() const { return api_origin_; }
  const std::string& connect_origin() const { return connect_origin_; }
  std::filesystem::path trust_file() const { return options_.data / "trust-v1.json"; }
  std::filesystem::path ca_file() const { return options_.data / "ca.pem"; }

 private:
  TestServiceOptions options_;
  pid_t pid_ = -1;
  int exit_status_ = -1;
  std::string api_origin_;
  std::string connect_origin_;
};

// True when this build lets a test point the default service origins at the
// test's own service (scripts/test.sh names the variable; installed builds
// never do).
bool build_lets_tests_move_default_origins();

// The environment entry that points a program of this build at `service`
// wherever it would contact the default origins.
std::pair<std::string, std::string> default_origins_at(const TestServiceProcess& service);

}  // namespace vqx::test
