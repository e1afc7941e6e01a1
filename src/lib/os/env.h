// Env: everything a program takes from the system it runs on — the clock,
// the file layer, the secret store, the process runner and the socket layer —
// built once in the program's main and handed down. Logic below main reaches
// the system only through it, so a test gives one Env with the fakes it
// needs instead of a bundle of hooks per area.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <sys/stat.h>

#include "error/result.h"
#include "os/clock.h"
#include "os/process_runner.h"
#include "os/unique_fd.h"
#include "secrets/secret_store.h"

namespace vqx {

// The file-system operations programs take through the Env.
class FileLayer {
 public:
  virtual ~FileLayer() = default;
  // The no-follow status of a path. Failure: Io.
  virtual Result<struct stat> link_status(const std::filesystem::path& path) = 0;
};

// The socket operations programs take through the Env.
class SocketLayer {
 public:
  virtual ~SocketLayer() = default;
  // A connection to the Unix domain socket at `path`. Failure: Io.
  virtual Result<UniqueFd> connect_unix(const std::filesystem::path& path) = 0;
};

class SystemFileLayer final : public FileLayer {
 public:
  Result<struct stat> link_status(const std::filesystem::path& path) override;
};

class SystemSocketLayer final : public SocketLayer {
 public:
  Result<UniqueFd> connect_unix(const std::filesystem::path& path) override;
};

// Opens the user's secret store. The store itself lies above this layer, so
// a program's main names how it is opened.
using SecretStoreOpener = std::function<Result<std::unique_ptr<SecretStore>>()>;

class Env {
 public:
  // The real system: its clock, files, processes and sockets, and the secret
  // store `open_store` opens (without one, asking for it fails as Identity).
  explicit Env(SecretStoreOpener open_store = {});

  Clock& clock() const { return *clock_; }
  FileLayer& files() const { return *files_; }
  ProcessRunner& processes() const { return *processes_; }
  SocketLayer& sockets() const { return *sockets_; }
  Result<std::unique_ptr<SecretStore>> open_secret_store() const;

  // Parts replaced, by tests: the Env then uses the given object, which must
  // outlive it.
  Env& use_clock(Clock& clock);
  Env& use_files(FileLayer& files);
  Env& use_processes(ProcessRunner& processes);
  Env& use_sockets(SocketLayer& sockets);
  Env& use_secret_store(SecretStoreOpener open_store);

 private:
  std::shared_ptr<SystemFileLayer> system_files_ = std::make_shared<SystemFileLayer>();
  std::shared_ptr<SystemSocketLayer> system_sockets_ = std::make_shared<SystemSocketLayer>();
  Clock* clock_ = &system_clock();
  FileLayer* files_ = system_files_.get();
  ProcessRunner* processes_ = &system_processes();
  SocketLayer* sockets_ = system_sockets_.get();
  SecretStoreOpener open_store_;
};

}  // namespace vqx
