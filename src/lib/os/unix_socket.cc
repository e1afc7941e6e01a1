/*
 * Wraps both ends of a Unix stream socket. A server goes through bound_unix_socket,
 * start_listening and accept_connection; a client uses connect_unix_socket, send_all and then
 * shut_down_sending to mark the end of its data. Functions that create a socket return an owning
 * UniqueFd, while the others borrow a plain descriptor and leave closing to its owner.
 */
#include "os/unix_socket.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "os/io_failure.h"

namespace vqx {
namespace {

// The socket address of `path`; nothing when the path does not fit.
std::optional<sockaddr_un> address_of(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  // One byte is reserved for the terminating zero that the copy below includes: with a 108-byte
  // sun_path, 107 characters fit and 108 are refused.
  if (text.size() >= sizeof address.sun_path) return std::nullopt;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

UniqueFd new_stream_socket() { return UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)); }

// Splits milliseconds into whole seconds and leftover microseconds: 1500 becomes 1 s and 500000
// us. A limit of zero yields a zero timeval, which the socket options take as no time limit at
// all.
timeval time_value(std::chrono::milliseconds limit) {
  timeval value{};
  value.tv_sec = static_cast<time_t>(limit.count() / 1000);
  value.tv_usec = static_cast<suseconds_t>((limit.count() % 1000) * 1000);
  return value;
}

Result<void> set_time_limit(int socket, int option, std::string_view name, std::chrono::milliseconds limit) {
  const timeval value = time_value(limit);
  if (::setsockopt(socket, SOL_SOCKET, option, &value, sizeof value) != 0) return last_io_error(name);
  return ok();
}

}  // namespace

UniqueFd bound_unix_socket(const std::filesystem::path& path) {
  const auto address = address_of(path);
  if (!address) return UniqueFd();
  UniqueFd socket = new_stream_socket();
  // Binding creates the socket's entry in the file system and fails if the path already exists.
  // Closing the descriptor later does not remove that entry.
  if (!socket.valid() || ::bind(socket.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
    return UniqueFd();
  }
  return socket;
}

bool start_listening(int socket) { return ::listen(socket, SOMAXCONN) == 0; }

UniqueFd accept_connection(int listener) { return UniqueFd(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC)); }

Result<UniqueFd> connect_unix_socket(const std::filesystem::path& path) {
  const auto address = address_of(path);
  // No system call has failed at this point, so the error number is supplied here instead of being
  // read from errno.
  if (!address) return io_error(ENAMETOOLONG, "connect", path.native());
  UniqueFd socket = new_stream_socket();
  if (!socket.valid()) return last_io_error("socket", path.native());
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
    return last_io_error("connect", path.native());
  }
  return socket;
}

// The kernel records these credentials when the connection is made, so the peer cannot choose them
// through the data it sends.
std::optional<uid_t> connection_peer_user(int connection) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || size != sizeof credentials) {
    return std::nullopt;
  }
  return credentials.uid;
}

Result<void> set_receive_time_limit(int socket, std::chrono::milliseconds limit) {
  return set_time_limit(socket, SO_RCVTIMEO, "setsockopt SO_RCVTIMEO", limit);
}

Result<void> set_send_time_limit(int socket, std::chrono::milliseconds limit) {
  return set_time_limit(socket, SO_SNDTIMEO, "setsockopt SO_SNDTIMEO", limit);
}

// A send may take only part of the data: if 4 of 10 bytes go out, the next round offers the
// remaining 6. After an error, including an expired send limit, the peer may already have received
// a part.
Result<void> send_all(int socket, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return last_io_error("send");
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return ok();
}

// Only the sending direction ends, so an answer can still be read from the same socket.
Result<void> shut_down_sending(int socket) {
  if (::shutdown(socket, SHUT_WR) != 0) return last_io_error("shutdown");
  return ok();
}

void allow_address_reuse(int socket) {
  int yes = 1;
  (void)::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

// The descriptor stays open and its owner must still close it.
void shut_down_connection(int socket) { (void)::shutdown(socket, SHUT_RDWR); }

}  // namespace vqx
