// vqx-testservice: a local stand-in for the VQX service, for tests and the
// local demonstration. Everything listens on 127.0.0.1 only.
//
//   vqx-testservice serve --data DIR [--api-port N] [--connect-port M] [--fault name=value]...
//
// Once both origins listen it prints "api-origin=..." and "connect-origin=..."
// on standard output; SIGTERM or SIGINT stop it.
#include <signal.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "testservice/fault_switches.h"
#include "testservice/identity_store.h"
#include "testservice/test_service.h"

namespace {

using vqx::testservice::FaultSwitches;

constexpr std::string_view kUsage =
    "usage: vqx-testservice serve --data DIR [--api-port N] [--connect-port M] [--fault name=value]...\n";

struct ServeOptions {
  std::string data;
  int api_port = 0;
  int connect_port = 0;
  std::vector<std::pair<std::string, std::string>> faults;
};

std::optional<int> parse_port(std::string_view text) {
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < 0 || value > 65535) return std::nullopt;
  return value;
}

std::optional<ServeOptions> parse_serve(const std::vector<std::string_view>& args) {
  ServeOptions options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const auto name = args[i];
    if (i + 1 >= args.size()) return std::nullopt;
    const auto value = args[++i];
    if (name == "--data") {
      options.data = std::string(value);
    } else if (name == "--api-port" || name == "--connect-port") {
      const auto port = parse_port(value);
      if (!port) return std::nullopt;
      (name == "--api-port" ? options.api_port : options.connect_port) = *port;
    } else if (name == "--fault") {
      auto assignment = vqx::testservice::parse_fault_assignment(value);
      if (!assignment) return std::nullopt;
      options.faults.push_back(std::move(*assignment));
    } else {
      return std::nullopt;
    }
  }
  if (options.data.empty()) return std::nullopt;
  return options;
}

int fail(const std::string& message) {
  std::cerr << "vqx-testservice: " << message << "\n";
  return 1;
}

int serve(const ServeOptions& options) {
  // Block the stop signals in every thread; one waits for them below.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  std::string error;
  auto identity = vqx::testservice::IdentityStore::open(options.data, error);
  if (!identity) return fail(error);
  vqx::testservice::TestService service(std::move(*identity));
  for (const auto& [name, value] : options.faults) service.faults().set(name, value);
  if (!service.bind(options.api_port, options.connect_port, error)) return fail(error);

  std::thread server([&service] { service.serve(); });
  std::cout << "api-origin=" << service.api_origin() << "\n"
            << "connect-origin=" << service.connect_origin() << "\n"
            << std::flush;

  int received = 0;
  sigwait(&stop_signals, &received);
  service.stop();
  server.join();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  if (args.empty() || args.front() != "serve") {
    std::cerr << kUsage;
    return 2;
  }
  const auto options = parse_serve({args.begin() + 1, args.end()});
  if (!options) {
    std::cerr << kUsage;
    return 2;
  }
  return serve(*options);
}
