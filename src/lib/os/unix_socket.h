// Unix domain stream sockets, the one code for both ends of the updater's
// socket: the updater binds, listens and accepts; the engine connects, sends
// its request and reads the answer.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string_view>

#include "error/result.h"
#include "os/unique_fd.h"

namespace vqx {

// A stream socket bound at `path`, not yet listening; invalid when the path
// is too long for a socket address or the socket cannot be made or bound.
UniqueFd bound_unix_socket(const std::filesystem::path& path);

// Starts accepting connections on a bound socket; false on failure.
bool start_listening(int socket);

// The next connection waiting on a listening socket (not inherited by
// children); invalid when accepting failed.
UniqueFd accept_connection(int listener);

// A connection to the socket at `path`. Failure (Io): the path is too long,
// or nothing listens there.
Result<UniqueFd> connect_unix_socket(const std::filesystem::path& path);

// The user id of the process at the other end of a connection.
std::optional<uid_t> connection_peer_user(int connection);

// Bounds each receive, or each send, on the socket to `limit`. Failure: Io.
Result<void> set_receive_time_limit(int socket, std::chrono::milliseconds limit);
Result<void> set_send_time_limit(int socket, std::chrono::milliseconds limit);

// Sends every byte; a peer that has hung up costs an Io error, never the
// process (no SIGPIPE).
Result<void> send_all(int socket, std::string_view bytes);

// Ends this side's sending: the peer reads the end of the stream. Failure: Io.
Result<void> shut_down_sending(int socket);

// Lets a listening socket bind an address whose earlier connections still
// linger (SO_REUSEADDR); errors are ignored.
void allow_address_reuse(int socket);

// Ends both directions at once, so a read waiting on the socket returns;
// errors are ignored.
void shut_down_connection(int socket);

}  // namespace vqx
