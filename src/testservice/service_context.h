// What every area of the test service shares: its identity, the fault
// switches, the signed-request verifier, the shared state, the mailbox signal
// and its two origins.
#pragma once

#include <string>

#include "testservice/fault_switches.h"
#include "testservice/identity_store.h"
#include "testservice/mailbox_signal.h"
#include "testservice/request_verifier.h"
#include "testservice/service_state.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace vqx::testservice {

struct ServiceContext {
  const IdentityStore& identity;
  FaultSwitches& faults;
  RequestVerifier& verifier;
  ServiceState& state;
  MailboxSignal& mailbox;
  std::string api_origin;
  std::string connect_origin;
};

}  // namespace vqx::testservice
