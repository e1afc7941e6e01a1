#include "updater/updater_service.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/unique_fd.h"
#include "updater/update_exchange.h"

namespace vqx::updater {
namespace {

UniqueFd listen_on(const std::filesystem::path& socket_path) {
  (void)::unlink(socket_path.c_str());
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& text = socket_path.native();
  if (text.size() >= sizeof address.sun_path) return UniqueFd();
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);

  UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener.valid()) return UniqueFd();
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return UniqueFd();
  // Every local user's engine may ask; what it asks is checked, not who asks.
  if (::chmod(socket_path.c_str(), 0666) != 0) return UniqueFd();
  if (::listen(listener.get(), SOMAXCONN) != 0) return UniqueFd();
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
      (void)::unlink(context.layout.socket_path.c_str());
      return 0;
    }
  }
}

}  // namespace vqx::updater
