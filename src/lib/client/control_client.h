// ControlClient: the engine's one way to the service. It holds the API and
// connect origins, the service trust pin and one HTTPS client with fixed
// settings; every service operation goes through it. It keeps no request
// state between calls.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/device_identity.h"
#include "client/enrollment.h"
#include "client/http_transport.h"
#include "client/signed_request.h"
#include "error/result.h"
#include "os/clock.h"
#include "protocol/compatibility_payload.h"
#include "protocol/directory_payload.h"
#include "protocol/presence_capabilities.h"
#include "protocol/release_catalog.h"
#include "protocol/rendezvous_event.h"
#include "protocol/signed_envelope.h"
#include "protocol/target_peer.h"
#include "protocol/trust_pin.h"
#include "secrets/secret_store.h"
#include "text/json_value.h"

namespace vqx {

inline constexpr std::string_view kControlOriginsInvalid = "VQX control origins must be HTTPS origins";

enum class ServiceOrigin { Api, Connect };

// Turns a response status into an error of the caller's own before the usual
// admission (enrollment's 400 and 401); nothing leaves the status to it.
using StatusRefusal = std::function<std::optional<AgentError>(std::uint16_t status)>;

class ControlClient {
 public:
  // Checks both origins and the pin, builds the HTTPS client and keeps the
  // origins without trailing "/".
  static Result<ControlClient> create(std::string_view api_origin, std::string_view connect_origin, TrustPin pin);
  // The same over a given transport (tests record or replay exchanges with it).
  static Result<ControlClient> create(std::string_view api_origin, std::string_view connect_origin, TrustPin pin,
                                      std::unique_ptr<HttpTransport> transport);

  static Result<TrustPin> load_trust(const std::filesystem::path& path) { return load_trust_pin(path); }

  const std::string& api_origin() const { return api_origin_; }
  const std::string& connect_origin() const { return connect_origin_; }
  const TrustPin& trust_pin() const { return pin_; }
  // The clock that dates signed requests and judges the validity of what the
  // service signed: the system clock until a program's Env gives its own.
  void use_clock(Clock& clock) { clock_ = &clock; }
  Clock& clock() const { return *clock_; }
  const std::string& origin(ServiceOrigin which) const {
    return which == ServiceOrigin::Api ? api_origin_ : connect_origin_;
  }

  // The verified policy, or nothing when the service has none (404).
  Result<std::optional<CompatibilityPayload>> compatibility();
  // The verified and validated service directory.
  Result<DirectoryPayload> directory();

  // Releases (release_download.cc). The verified and validated catalog, or
  // nothing when the service has published none (404).
  Result<std::optional<ReleaseCatalogPayload>> release_catalog();
  // Streams the release's package to `destination` through a temporary file
  // beside it; on success the destination holds exactly the bytes whose
  // SHA-256 matches the release. At most kReleasePackageLimit bytes.
  Result<void> download_release(const ProductRelease& release, const std::filesystem::path& destination);

  // An unsigned GET whose admitted body is parsed as JSON.
  Result<JsonValue> get_json(ServiceOrigin origin, std::string_view path);
  // A signed request whose answer goes to `sink` as it arrives, unadmitted:
  // the caller reads the status itself (the relay's 409 is an answer, not an
  // error). `headers` (content type first) precede the four signed headers.
  // The transport failure, if the exchange produced one.
  Result<std::optional<TransportFailure>> signed_exchange(std::string_view method, ServiceOrigin origin,
                                                          std::string_view path, std::string body,
                                                          std::vector<HttpHeader> headers, std::string_view device_id,
                                                          const SigningSeedReader& read_seed, HttpResponseSink& sink);
  // A signed POST of a JSON body; the admitted response parsed as JSON.
  Result<JsonValue> signed_json(ServiceOrigin origin, std::string_view path, std::string_view body,
                                std::string_view device_id, const SigningSeedReader& read_seed);
  // A signed request of any method and content type; the admitted body bytes.
  Result<std::string> signed_request(std::string_view method, ServiceOrigin origin, std::string_view path,
                                     std::string body, std::string_view content_type, std::string_view device_id,
                                     const SigningSeedReader& read_seed);
  // An unsigned POST of a JSON body. The body may carry a one-time secret: it
  // is wiped as soon as the exchange has ended, before the answer is read.
  Result<JsonValue> unsigned_post_json(ServiceOrigin origin, std::string_view path, std::string body,
                                       const StatusRefusal& refuse);

  // Enrollment (enrollment.cc): creates the device identity and has the
  // service bind it to the invitation's repository; the caller keeps the
  // secrets (config/agent_enrollment.h for an agent).
  Result<EnrolledDevice> enroll_device(std::string_view invitation, std::string_view role,
                                       std::string_view platform);

  // Rendezvous (rendezvous.cc). One signed poll of this device's mailbox; the
  // service may hold it open up to `wait_seconds` (at most 25) for an event.
  Result<RendezvousPollResponse> poll_rendezvous(std::string_view device_id, SecretStore& store,
                                                 std::uint32_t wait_seconds);
  // Polls once and stores the repository secret of the first valid key offer:
  // true when a secret was accepted (and its event acknowledged), false when
  // none was waiting. Messages that are not key offers stay queued.
  Result<bool> accept_repository_key(const DeviceIdentity& device, SecretStore& store, std::uint32_t wait_seconds);
  Result<void> ack_rendezvous(std::string_view device_id, SecretStore& store, std::string_view event_id);
  // Posts one ciphertext to another device's mailbox.
  Result<void> send_rendezvous(std::string_view device_id, SecretStore& store, std::string_view to_device_id,
                               const RendezvousCiphertext& ciphertext, std::string_view encoding_message);

  // Targets and presence (targets.cc, presence_announcement.cc).
  Result<std::vector<TargetPeer>> targets(const DeviceIdentity& device, SecretStore& store);
  Result<void> announce_with_progress(std::string_view device_id, SecretStore& store, std::uint32_t interval_minutes,
                                      const std::optional<PresenceProgress>& progress,
                                      std::optional<std::uint64_t> elapsed_seconds);

 private:
  ControlClient(std::string api_origin, std::string connect_origin, TrustPin pin,
                std::unique_ptr<HttpTransport> transport);

  struct Exchange;
  Exchange perform(const HttpRequest& request);
  HttpRequest unsigned_get(std::string_view path) const;

  std::string api_origin_;
  std::string connect_origin_;
  TrustPin pin_;
  std::unique_ptr<HttpTransport> transport_;
  Clock* clock_ = &system_clock();
};

// The body parsed as JSON, or Protocol "VQX service response is invalid".
Result<JsonValue> parse_service_json(std::string_view body);

}  // namespace vqx
