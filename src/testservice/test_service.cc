#include "testservice/test_service.h"

#include <httplib.h>


#include <thread>

#include <stdexcept>

#include "os/unix_socket.h"
#include "testservice/admin.h"
#include "testservice/directory_policy.h"
#include "testservice/enrollment_area.h"
#include "testservice/peers_presence.h"
#include "testservice/relay.h"
#include "testservice/releases.h"
#include "testservice/rendezvous_area.h"
#include "testservice/responder.h"
#include "testservice/service_context.h"

namespace vqx::testservice {
namespace {

constexpr const char* kLoopback = "127.0.0.1";
constexpr std::size_t kPayloadLimit = 1 << 20;
// A kept-alive connection holds a worker: an agent's few upload connections at
// once, its other requests and a target's long polls must all find one.
constexpr std::size_t kWorkerThreads = 16;

// Unknown paths and handler failures answer with JSON, like every other answer.
void configure(httplib::SSLServer& server, const FaultSwitches& faults) {
  // Short keep-alive so that a stop does not wait on idle connections.
  // Without SO_REUSEPORT (the library's default): a second service on a taken
  // port must fail to start rather than share the port with the first.
  server.set_socket_options([](socket_t socket) { allow_address_reuse(socket); });
  // Answers go out as soon as they are written: a request per relay object would
  // otherwise wait on the client's delayed acknowledgement every time.
  server.set_tcp_nodelay(true);
  server.new_task_queue = [] { return new httplib::ThreadPool(kWorkerThreads); };
  server.set_keep_alive_timeout(1);
  // One connection carries a whole run of relay requests, as a relay's would,
  // instead of a new TLS handshake after every fifth request.
  server.set_keep_alive_max_count(1000);
  server.set_read_timeout(10);
  server.set_write_timeout(10);
  server.set_pre_routing_handler([&faults](const httplib::Request& request, httplib::Response& response) {
    return apply_request_faults(faults, request, response) ? httplib::Server::HandlerResponse::Handled
                                                           : httplib::Server::HandlerResponse::Unhandled;
  });
  server.set_error_handler([](const httplib::Request&, httplib::Response& response) {
    if (response.body.empty()) send_error(response, response.status, "not found");
  });
  // A failure of the shared state is the service's own: 500, never a half answer.
  server.set_exception_handler([](const httplib::Request&, httplib::Response& response, std::exception_ptr) {
    send_error(response, 500, "the test service failed");
  });
  server.set_payload_max_length(kPayloadLimit);
}

int bind_port(httplib::SSLServer& server, int port) {
  if (port == 0) return server.bind_to_any_port(kLoopback);
  return server.bind_to_port(kLoopback, port) ? port : -1;
}

}  // namespace

struct TestService::Servers {
  Servers(const IdentityStore& identity, FaultSwitches& faults, RequestVerifier& verifier, ServiceState& state,
          MailboxSignal& mailbox)
      : api(identity.certificate_file().c_str(), identity.private_key_file().c_str()),
        connect(identity.certificate_file().c_str(), identity.private_key_file().c_str()),
        context{identity, faults, verifier, state, mailbox, {}, {}},
        relay(context) {}

  httplib::SSLServer api;
  httplib::SSLServer connect;
  ServiceContext context;
  Relay relay;
};

TestService::TestService(IdentityStore identity, std::unique_ptr<ServiceState> state,
                         std::filesystem::path data_directory)
    : identity_(std::move(identity)),
      state_(std::move(state)),
      data_directory_(std::move(data_directory)),
      verifier_(*state_) {}

TestService::~TestService() { stop(); }

bool TestService::bind(int api_port, int connect_port, std::string& error) {
  servers_ = std::make_unique<Servers>(identity_, faults_, verifier_, *state_, mailbox_);
  auto& s = *servers_;
  if (!s.api.is_valid() || !s.connect.is_valid()) {
    error = "the TLS identity could not be loaded";
    return false;
  }
  configure(s.api, faults_);
  configure(s.connect, faults_);
  s.connect.set_payload_max_length(kRelayPayloadLimit);  // one relay object per request
  const int api = bind_port(s.api, api_port);
  const int connect = bind_port(s.connect, connect_port);
  if (api <= 0 || connect <= 0) {
    error = "a listening port on 127.0.0.1 could not be bound";
    return false;
  }
  s.context.api_origin = "https://127.0.0.1:" + std::to_string(api);
  s.context.connect_origin = "https://127.0.0.1:" + std::to_string(connect);

  add_directory_policy_routes(s.api, s.context);
  add_enrollment_routes(s.api, s.context);
  add_peers_presence_routes(s.api, s.context);
  add_rendezvous_routes(s.connect, s.context);
  s.relay.add_routes(s.connect);
  add_release_routes(s.api, s.context, data_directory_);
  add_admin_routes(s.api, s.context);
  add_signed_probe_route(s.api, s.context);
  add_signed_probe_route(s.connect, s.context);
  return true;
}

const std::string& TestService::api_origin() const { return servers_->context.api_origin; }
const std::string& TestService::connect_origin() const { return servers_->context.connect_origin; }

void TestService::serve() {
  std::thread connect([this] { servers_->connect.listen_after_bind(); });
  servers_->api.listen_after_bind();
  connect.join();
}

void TestService::stop() {
  mailbox_.stop();  // held polls end before the listeners wait for their workers
  if (!servers_) return;
  servers_->api.stop();
  servers_->connect.stop();
}

}  // namespace vqx::testservice
