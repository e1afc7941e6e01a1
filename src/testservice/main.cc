// vqx-testservice: a local stand-in for the VQX service, for tests and the
// local demonstration. Everything listens on 127.0.0.1 only.
//
//   vqx-testservice serve --data DIR [--api-port N] [--connect-port M] [--fault name=value]...
//   vqx-testservice invite --data DIR
//   vqx-testservice add-target --data DIR
//   vqx-testservice fleet-command --data DIR --target ID --agent ID --action NAME [--path P] [--source S]...
//                   [--command-id ID] [--repository ID] [--issued-offset SECONDS] [--expires-offset SECONDS]
//   vqx-testservice fleet-results --data DIR --target ID [--agent ID]
//   vqx-testservice publish-release --data DIR --package FILE [--version V] [--minimum V]
//                   [--application FILE]
//   vqx-testservice restore --data DIR --target ID [--folder PATH] [--commit ID] --to OUT
//
// `serve`: once both origins listen it prints "api-origin=..." and
// "connect-origin=..." on standard output; SIGTERM or SIGINT stop it.
// `invite` prints a new one-time invitation for an agent of the service's
// repository, alone on one line. `add-target` enrolls a simulated target of
// that repository and prints its device id, alone on one line.
// `publish-release` makes FILE the published agent release (version V,
// default 0.5.0; oldest compatible version, default 0.4.0), and with
// --application that FILE the desktop release of the same versions (without
// it, the catalog's desktop entry names a package that is not served). These work
// whether or not `serve` runs on the same DIR; a running service sees their
// effect at once. `fleet-command` has simulated target ID send the agent a
// fleet command (issued now plus --issued-offset, 0 by default, expiring now
// plus --expires-offset, 300 by default) and prints {"commandId","eventId"}
// as one JSON line; `fleet-results` prints every fleet result the target
// received (from one agent with --agent), decrypted, one JSON line each,
// oldest first. `restore` has simulated target ID rebuild in OUT (new, or an
// empty folder) the newest recovery point it verified (of the folder PATH
// with --folder, or commit ID), files, folders, modes and times, from the
// objects it stores, and prints {"commitId","verifiedAt","files",
// "directories","bytes","restoredTo"} as one JSON line.

#include <charconv>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "os/this_process.h"
#include "testservice/enrollment_area.h"
#include "testservice/fault_switches.h"
#include "testservice/fleet_orders.h"
#include "testservice/identity_store.h"
#include "testservice/releases.h"
#include "testservice/restore.h"
#include "testservice/service_state.h"
#include "testservice/simulated_target.h"
#include "testservice/test_service.h"
#include "text/json_writer.h"

namespace {

using vqx::testservice::FaultSwitches;

constexpr std::string_view kUsage =
    "usage: vqx-testservice serve --data DIR [--api-port N] [--connect-port M] [--fault name=value]...\n"
    "       vqx-testservice invite --data DIR\n"
    "       vqx-testservice add-target --data DIR\n"
    "       vqx-testservice fleet-command --data DIR --target ID --agent ID --action NAME [--path P]\n"
    "                       [--source S]... [--command-id ID] [--repository ID]\n"
    "                       [--issued-offset SECONDS] [--expires-offset SECONDS]\n"
    "       vqx-testservice fleet-results --data DIR --target ID [--agent ID]\n"
    "       vqx-testservice publish-release --data DIR --package FILE [--version V] [--minimum V]\n"
    "                       [--application FILE]\n"
    "       vqx-testservice restore --data DIR --target ID [--folder PATH] [--commit ID] --to OUT\n";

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
  vqx::block_stop_signals();
  vqx::ignore_broken_pipes();

  std::string error;
  auto identity = vqx::testservice::IdentityStore::open(options.data, error);
  if (!identity) return fail(error);
  std::unique_ptr<vqx::testservice::ServiceState> state;
  try {
    state = vqx::testservice::ServiceState::open(options.data);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  vqx::testservice::TestService service(std::move(*identity), std::move(state), options.data);
  for (const auto& [name, value] : options.faults) service.faults().set(name, value);
  if (!service.bind(options.api_port, options.connect_port, error)) return fail(error);

  std::thread server([&service] { service.serve(); });
  std::cout << "api-origin=" << service.api_origin() << "\n"
            << "connect-origin=" << service.connect_origin() << "\n"
            << std::flush;

  vqx::wait_for_stop_signal();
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

std::optional<std::int64_t> parse_offset(std::string_view text) {
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < -86400 || value > 86400) return std::nullopt;
  return value;
}

// The options of `fleet-command` and `fleet-results`; every option takes a value.
struct FleetOptions {
  std::string data;
  vqx::testservice::FleetOrder order;
};

bool apply_fleet_option(FleetOptions& options, std::string_view name, std::string_view value) {
  auto& order = options.order;
  if (name == "--data") options.data = std::string(value);
  else if (name == "--target") order.target_device_id = std::string(value);
  else if (name == "--agent") order.agent_device_id = std::string(value);
  else if (name == "--action") order.action = std::string(value);
  else if (name == "--path") order.path = std::string(value);
  else if (name == "--source") order.sources.emplace_back(value);
  else if (name == "--command-id") order.command_id = std::string(value);
  else if (name == "--repository") order.repository_id = std::string(value);
  else if (name == "--issued-offset" || name == "--expires-offset") {
    const auto offset = parse_offset(value);
    if (!offset) return false;
    (name == "--issued-offset" ? order.issued_offset_seconds : order.expires_offset_seconds) = *offset;
  } else {
    return false;
  }
  return true;
}

std::optional<FleetOptions> parse_fleet_options(const std::vector<std::string_view>& args) {
  FleetOptions options;
  if (args.size() % 2 != 0) return std::nullopt;
  for (std::size_t i = 0; i < args.size(); i += 2) {
    if (!apply_fleet_option(options, args[i], args[i + 1])) return std::nullopt;
  }
  if (options.data.empty() || options.order.target_device_id.empty()) return std::nullopt;
  return options;
}

int fleet_command(std::string_view command, const std::vector<std::string_view>& args) {
  const auto options = parse_fleet_options(args);
  const bool ordering = command == "fleet-command";
  if (!options || (ordering && (options->order.agent_device_id.empty() || options->order.action.empty())) ||
      (!ordering && (options->order.action.size() + options->order.sources.size() != 0 || options->order.path))) {
    std::cerr << kUsage;
    return 2;
  }
  try {
    const auto state = vqx::testservice::ServiceState::open(options->data);
    if (ordering) {
      const auto queued = vqx::testservice::queue_fleet_order(*state, options->order);
      vqx::JsonWriter w;
      w.begin_object().member("commandId", queued.command_id).member("eventId", queued.event_id).end_object();
      std::cout << w.take() << "\n";
    } else {
      for (const auto& result :
           vqx::testservice::received_fleet_results(*state, options->order.target_device_id,
                                                    options->order.agent_device_id)) {
        std::cout << result << "\n";
      }
    }
    std::cout << std::flush;
    return std::cout.good() ? 0 : 1;
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

int publish(const std::vector<std::string_view>& args) {
  std::string data;
  vqx::testservice::ReleasePublication publication{{}, "0.5.0", "0.4.0", {}};
  for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
    const auto name = args[i];
    const std::string value(args[i + 1]);
    if (name == "--data") data = value;
    else if (name == "--package") publication.package = value;
    else if (name == "--version") publication.version = value;
    else if (name == "--minimum") publication.minimum_version = value;
    else if (name == "--application") publication.application = value;
    else data.clear(), i = args.size();
  }
  if (args.size() % 2 != 0 || data.empty() || publication.package.empty()) {
    std::cerr << kUsage;
    return 2;
  }
  std::string error;
  if (!vqx::testservice::publish_release(data, publication, error)) return fail(error);
  return 0;
}

int restore(const std::vector<std::string_view>& args) {
  vqx::testservice::RestoreRequest request;
  bool usable = args.size() % 2 == 0;
  for (std::size_t i = 0; usable && i + 1 < args.size(); i += 2) {
    const auto name = args[i];
    const std::string value(args[i + 1]);
    if (name == "--data") request.data_directory = value;
    else if (name == "--target") request.target_device_id = value;
    else if (name == "--folder") request.folder = value;
    else if (name == "--commit") request.commit_id = value;
    else if (name == "--to") request.output = value;
    else usable = false;
  }
  if (!usable || request.data_directory.empty() || request.target_device_id.empty() || request.output.empty()) {
    std::cerr << kUsage;
    return 2;
  }
  try {
    const auto summary = vqx::testservice::restore_recovery_point(request);
    vqx::JsonWriter w;
    w.begin_object()
        .member("commitId", summary.point.commit_id)
        .member("verifiedAt", summary.point.verified_at)
        .member("files", summary.files)
        .member("directories", summary.directories)
        .member("bytes", summary.bytes)
        .member("restoredTo", request.output.string())
        .end_object();
    std::cout << w.take() << "\n" << std::flush;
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
  if (command == "fleet-command" || command == "fleet-results") return fleet_command(command, rest);
  if (command == "publish-release") return publish(rest);
  if (command == "restore") return restore(rest);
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
