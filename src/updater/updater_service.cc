#include "updater/updater_service.h"

#include <array>
#include <atomic>
#include <list>
#include <mutex>
#include <optional>
#include <thread>

#include "os/descriptor_wait.h"
#include "os/file_layer.h"
#include "os/stop_signals.h"
#include "os/unique_fd.h"
#include "os/unix_socket.h"
#include "updater/stale_staging.h"
#include "updater/update_exchange.h"

namespace vqx::updater {
namespace {

constexpr std::string_view kNotBounded = "Updater connection could not be bounded.";

// The one place the listening socket is set up. It is made ready (bound,
// opened to everyone, listening) under a private name and then renamed into
// place, so an engine or the restart coordinator that sees the socket can
// connect to it at once.
UniqueFd listen_on(const std::filesystem::path& socket_path) {
  const std::filesystem::path preparing = socket_path.string() + ".new";
  (void)remove_if_present(preparing);
  UniqueFd listener = bound_unix_socket(preparing);
  if (!listener.valid()) return UniqueFd();
  // Every local user's engine may ask; each request is bound to its sender.
  const bool ready = set_mode(preparing, 0666).has_value() && start_listening(listener.get()) &&
                     rename_file(preparing, socket_path).has_value();
  if (!ready) {
    (void)remove_if_present(preparing);
    return UniqueFd();
  }
  return listener;
}

// What the connection threads share: one installation at a time, and once
// the service is ending (installed or stopped) no installation starts.
struct InstallGate {
  std::mutex installing;
  std::atomic<bool> closing{false};
};

// Reads, installs and answers one connection; true when it installed.
bool serve_connection(int connection, Env& env, const UpdaterLayout& layout, const ReleaseLookup& lookup_release,
                      InstallGate& gate) {
  InstallResponse response;
  const auto sender = connection_peer_user(connection);
  auto path = read_install_request(connection, kRequestReadLimit);
  if (!sender) {
    response.failure_reason = std::string(kNotBounded);
  } else if (path.has_error()) {
    response.failure_reason = path.error().display();
  } else {
    const std::lock_guard lock(gate.installing);
    if (gate.closing) return false;  // the service is ending: the connection closes unanswered
    if (auto installed = install_requested_package(*path, *sender, env, layout, lookup_release); installed.has_error()) {
      response.failure_reason = installed.error().display();
    } else {
      response.installed = true;
      response.verified_version = *installed;
      gate.closing = true;
    }
  }
  (void)write_response(connection, response);
  return response.installed;
}

struct Worker {
  std::mutex guard;  // the connection and `finished`, between the worker and the accepting loop
  UniqueFd connection;
  bool finished = false;
  std::thread thread;
};

// The connections being served, each on its own thread.
class Workers {
 public:
  std::size_t active() {
    reap();
    return workers_.size();
  }

  void start(UniqueFd connection, Env& env, const UpdaterLayout& layout, const ReleaseLookup& lookup_release,
             InstallGate& gate, const StopSignals& stop) {
    Worker& worker = workers_.emplace_back();
    worker.connection = std::move(connection);
    worker.thread = std::thread([&worker, &env, &layout, &lookup_release, &gate, &stop] {
      const bool installed = serve_connection(worker.connection.get(), env, layout, lookup_release, gate);
      {
        // Closed here, so the client sees the end of its answer at once.
        const std::lock_guard lock(worker.guard);
        worker.connection.reset();
        worker.finished = true;
      }
      if (installed) stop.request_stop();
    });
  }

  // Wakes every connection still being read (its read ends at once) and waits
  // for all of them; an installation under way runs to its end.
  void finish() {
    for (Worker& worker : workers_) {
      const std::lock_guard lock(worker.guard);
      if (worker.connection.valid()) shut_down_connection(worker.connection.get());
    }
    for (Worker& worker : workers_) worker.thread.join();
    workers_.clear();
  }

 private:
  void reap() {
    for (auto it = workers_.begin(); it != workers_.end();) {
      bool finished = false;
      {
        const std::lock_guard lock(it->guard);
        finished = it->finished;
      }
      if (!finished) {
        ++it;
        continue;
      }
      it->thread.join();
      it = workers_.erase(it);
    }
  }

  std::list<Worker> workers_;
};

// Waits until a connection arrives (true) or a stop is asked for (false).
bool wait_for_connection(int listener, const StopSignals& stop) {
  const std::array<int, 2> watched = {stop.descriptor(), listener};
  return wait_first_readable(watched) == std::size_t{1};
}

}  // namespace

int run_updater_service(Env& env, const UpdaterLayout& layout, const ReleaseLookup& lookup_release) {
  // Staging that an earlier updater left when it was killed is removed first.
  remove_stale_staging(layout.staging_parent, layout.owner_uid);
  const StopSignals stop;
  if (!stop.valid()) return 1;
  UniqueFd listener = listen_on(layout.socket_path);
  if (!listener.valid()) return 1;
  InstallGate gate;
  Workers workers;
  while (wait_for_connection(listener.get(), stop)) {
    UniqueFd connection = accept_connection(listener.get());
    if (!connection.valid()) continue;
    if (workers.active() >= kConnectionLimit) continue;  // closed unanswered
    workers.start(std::move(connection), env, layout, lookup_release, gate, stop);
  }
  // Installed, or told to stop: no new installation starts, the socket goes.
  gate.closing = true;
  (void)remove_if_present(layout.socket_path);
  listener.reset();
  workers.finish();
  return 0;
}

}  // namespace vqx::updater
