// vqx-testservice: a local stand-in for the VQX service, for tests and the
// local demonstration. Everything listens on 127.0.0.1 only.
//
//   vqx-testservice serve --data DIR [--api-port N] [--connect-port M] [--fault name=value]...
//   vqx-testservice invite --data DIR
//   vqx-testservice add-target --data DIR
//
// `serve`: once both origins listen it prints "api-origin=..." and
// "connect-origin=..." on standard output; SIGTERM or SIGINT stop it.
// `invite` prints a new one-time invitation for an agent of the service's
// repository, alone on one line. `add-target` enrolls a simulated target of
// that repository and prints its device id, alone on one line. Both work
// whether or not `serve` runs on the same DIR; a running service sees their
// effect at once.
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

#include "testservice/enrollment.h"
#include "testservice/fault_switches.h"
#include "testservice/identity_store.h"
#include "testservice/service_state.h"
#include "testservice/simulated_target.h"
#include "testservice/test_service.h"

namespace {

using vqx::testservice::FaultSwitches;

constexpr std::string_view kUsage =
    "usage: vqx-testservice serve --data DIR [--api-port N] [--connect-port M] [--fault name=value]...\n"
    "       vqx-testservice invite --data DIR\n"
    "       vqx-testservice add-target --data DIR\n";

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
  std::unique_ptr<vqx::testservice::ServiceState> state;
  try {
    state = vqx::testservice::ServiceState::open(options.data);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  vqx::testservice::TestService service(std::move(*identity), std::move(state));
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

// `invite` and `add-target`: one change to the shared state, printed alone on one line.
int change_state(std::string_view command, const std::vector<std::string_view>& args) {
  if (args.size() != 2 || args[0] != "--data" || args[1].empty()) {
    std::cerr << kUsage;
    return 2;
  }
  try {
    const auto state = vqx::testservice::ServiceState::open(std::string(args[1]));
    // Faults belong to a running service; a target added from here behaves.
    const FaultSwitches no_faults;
    const std::string line = command == "invite" ? vqx::testservice::issue_invitation(*state)
                                                 : vqx::testservice::add_simulated_target(*state, no_faults);
    std::cout << line << "\n" << std::flush;
    return std::cout.good() ? 0 : 1;
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  const std::string_view command = args.empty() ? std::string_view() : args.front();
  const std::vector<std::string_view> rest(args.empty() ? args.end() : args.begin() + 1, args.end());
  if (command == "invite" || command == "add-target") return change_state(command, rest);
  if (command != "serve") {
    std::cerr << kUsage;
    return 2;
  }
  const auto options = parse_serve(rest);
  if (!options) {
    std::cerr << kUsage;
    return 2;
  }
  return serve(*options);
}
