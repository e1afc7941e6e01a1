// ControlClient: the engine's one way to the service. It holds the API and
// connect origins, the service trust pin and one HTTPS client with fixed
// settings; every service operation goes through it. It keeps no request
// state between calls.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "client/http_transport.h"
#include "client/signed_request.h"
#include "error/result.h"
#include "platform/json_value.h"
#include "protocol/compatibility_payload.h"
#include "protocol/directory_payload.h"
#include "protocol/signed_envelope.h"
#include "protocol/trust_pin.h"

namespace vqx {

inline constexpr std::string_view kControlOriginsInvalid = "VQX control origins must be HTTPS origins";

enum class ServiceOrigin { Api, Connect };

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
  const std::string& origin(ServiceOrigin which) const {
    return which == ServiceOrigin::Api ? api_origin_ : connect_origin_;
  }

  // The verified policy, or nothing when the service has none (404).
  Result<std::optional<CompatibilityPayload>> compatibility();
  // The verified and validated service directory.
  Result<DirectoryPayload> directory();

  // An unsigned GET whose admitted body is parsed as JSON.
  Result<JsonValue> get_json(ServiceOrigin origin, std::string_view path);
  // A signed POST of a JSON body; the admitted response parsed as JSON.
  Result<JsonValue> signed_json(ServiceOrigin origin, std::string_view path, std::string_view body,
                                std::string_view device_id, const SigningSeedReader& read_seed);
  // A signed request of any method and content type; the admitted body bytes.
  Result<std::string> signed_request(std::string_view method, ServiceOrigin origin, std::string_view path,
                                     std::string body, std::string_view content_type, std::string_view device_id,
                                     const SigningSeedReader& read_seed);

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
};

// The body parsed as JSON, or Protocol "VQX service response is invalid".
Result<JsonValue> parse_service_json(std::string_view body);

}  // namespace vqx
