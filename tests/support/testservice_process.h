// TestServiceProcess: runs vqx-testservice of this build for one test, on
// free ports unless told otherwise, and waits for its two origin lines. The
// service is stopped (SIGTERM, then SIGKILL if it lingers) when this ends.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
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

// The loopback origins a test build names as its defaults (scripts/test.sh):
// tests of the commands that always contact the default origins serve them
// there, one test at a time (the ctest resource "loopback-default-origins").
inline constexpr std::string_view kDefaultApiPortOrigin = "https://127.0.0.1:27801";
inline constexpr std::string_view kDefaultConnectPortOrigin = "https://127.0.0.1:27802";

// True when this build's default origins are those loopback ones.
bool build_uses_loopback_default_origins();

// A service in `data` on the default origins' ports, with `faults`. Another
// build's test may hold the fixed ports for a moment, so a start that fails
// is retried for up to 20 seconds. Throws std::runtime_error after that.
std::unique_ptr<TestServiceProcess> start_on_default_origins(const std::filesystem::path& data,
                                                             std::vector<std::string> faults = {});

}  // namespace vqx::test
