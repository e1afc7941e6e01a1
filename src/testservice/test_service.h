// TestService: a local stand-in for the VQX service on 127.0.0.1, with an
// API origin and a connect origin, each its own HTTPS listener. Each service
// area adds its routes to the origin where the real service serves them.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "testservice/fault_switches.h"
#include "testservice/identity_store.h"
#include "testservice/mailbox_signal.h"
#include "testservice/request_verifier.h"
#include "testservice/service_state.h"

namespace vqx::testservice {

class TestService {
 public:
  // `data_directory` holds the published release, if any.
  TestService(IdentityStore identity, std::unique_ptr<ServiceState> state, std::filesystem::path data_directory);
  ~TestService();

  FaultSwitches& faults() { return faults_; }

  // Binds both listeners on 127.0.0.1 (port 0 picks a free one) and
  // registers the routes. On failure sets `error`.
  bool bind(int api_port, int connect_port, std::string& error);
  const std::string& api_origin() const;
  const std::string& connect_origin() const;

  // Serves until stop() is called (from any thread).
  void serve();
  void stop();

 private:
  struct Servers;

  IdentityStore identity_;
  std::unique_ptr<ServiceState> state_;
  std::filesystem::path data_directory_;
  FaultSwitches faults_;
  RequestVerifier verifier_;
  MailboxSignal mailbox_;
  std::unique_ptr<Servers> servers_;
};

}  // namespace vqx::testservice
