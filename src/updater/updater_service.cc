#include "updater/updater_service.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/file_layer.h"
#include "platform/unique_fd.h"
#include "updater/update_exchange.h"

namespace vqx::updater {
namespace {

bool bind_to(int listener, const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  if (text.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return ::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

// The socket is made ready (bound, opened to everyone, listening) under a
// private name and then renamed into place, so an engine or the restart
// coordinator that sees the socket can connect to it at once.
UniqueFd listen_on(const std::filesystem::path& socket_path) {
  const std::filesystem::path preparing = socket_path.string() + ".new";
  (void)remove_if_present(preparing);
  UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener.valid() || !bind_to(listener.get(), preparing)) return UniqueFd();
  // Every local user's engine may ask; what it asks is checked, not who asks.
  const bool ready = set_mode(preparing, 0666).has_value() && ::listen(listener.get(), SOMAXCONN) == 0 &&
                     rename_file(preparing, socket_path).has_value();
  if (!ready) {
    (void)remove_if_present(preparing);
    return UniqueFd();
  }
  return listener;
}

}  // namespace

bool serve_connection(int connection, InstallContext& context) {
  InstallResponse response;
  auto path = read_install_request(connection, kRequestReadLimit);
  if (path.has_error()) {
    response.failure_reason = path.error().display();
  } else if (auto installed = install_requested_package(*path, context); installed.has_error()) {
    response.failure_reason = installed.error().display();
  } else {
    response.installed = true;
    response.verified_version = *installed;
  }
  (void)write_response(connection, response);
  return response.installed;
}

int run_updater_service(InstallContext& context) {
  UniqueFd listener = listen_on(context.layout.socket_path);
  if (!listener.valid()) return 1;
  for (;;) {
    UniqueFd connection(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!connection.valid()) continue;
    if (serve_connection(connection.get(), context)) {
      (void)remove_if_present(context.layout.socket_path);
      return 0;
    }
  }
}

}  // namespace vqx::updater
