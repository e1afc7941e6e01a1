#include "os/env.h"

#include "os/at_entry_identity.h"
#include "os/unix_socket.h"

namespace vqx {

Result<struct stat> SystemFileLayer::link_status(const std::filesystem::path& path) { return vqx::link_status(path); }

Result<UniqueFd> SystemSocketLayer::connect_unix(const std::filesystem::path& path) {
  return connect_unix_socket(path);
}

Env::Env(SecretStoreOpener open_store) : open_store_(std::move(open_store)) {}

Result<std::unique_ptr<SecretStore>> Env::open_secret_store() const {
  if (!open_store_) return AgentError::identity("VQX secret store is not available to this program");
  return open_store_();
}

Env& Env::use_clock(Clock& clock) {
  clock_ = &clock;
  return *this;
}

Env& Env::use_files(FileLayer& files) {
  files_ = &files;
  return *this;
}

Env& Env::use_processes(ProcessRunner& processes) {
  processes_ = &processes;
  return *this;
}

Env& Env::use_sockets(SocketLayer& sockets) {
  sockets_ = &sockets;
  return *this;
}

Env& Env::use_secret_store(SecretStoreOpener open_store) {
  open_store_ = std::move(open_store);
  return *this;
}

}  // namespace vqx
