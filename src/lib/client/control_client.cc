/*
 * Builds requests to the API and connect origins, signs those that need it, and turns the answers
 * into verified payloads, parsed JSON or body bytes. The buffered calls go through perform, which
 * collects the response, and then admit, which judges it together with any transport failure
 * before the body is used. Signed envelopes are verified against the trust pin first and their
 * payloads validated against the clock after that. signed_exchange alone streams to a sink of the
 * caller's and skips admission.
 */
#include "client/control_client.h"

#include "client/https_origin.h"
#include "client/https_transport.h"
#include "client/response_admission.h"
#include "product/build_config.h"

namespace vqx {
namespace {

constexpr std::string_view kProductAgent = "agent";

// Text that is not JSON and JSON that is not an envelope give the same error. The signature is not
// checked here: callers pass the result to verify_envelope before they read a payload.
Result<SignedEnvelope> parse_envelope(std::string_view body) {
  const auto document = parse_json(body);
  auto envelope = document ? SignedEnvelope::from_json(*document) : std::nullopt;
  if (!envelope) return AgentError::protocol(kResponseInvalid);
  return std::move(*envelope);
}

}  // namespace

// The failure is kept beside the response, not returned as an error, so a caller can still act on
// a status whose head arrived before the exchange failed.
struct ControlClient::Exchange {
  BoundedResponse response;
  std::optional<TransportFailure> failure;
};

// Checks syntax only; whether the document has the members an operation needs is left to the
// caller.
Result<JsonValue> parse_service_json(std::string_view body) {
  auto document = parse_json(body);
  if (!document) return AgentError::protocol(kResponseInvalid);
  return std::move(*document);
}

ControlClient::ControlClient(std::string api_origin, std::string connect_origin, TrustPin pin,
                             std::unique_ptr<HttpTransport> transport)
    : api_origin_(std::move(api_origin)),
      connect_origin_(std::move(connect_origin)),
      pin_(std::move(pin)),
      transport_(std::move(transport)) {}

Result<ControlClient> ControlClient::create(std::string_view api_origin, std::string_view connect_origin, TrustPin pin) {
  // The overload below repeats these checks because it can also be called directly. Making them
  // here first means that a refused origin or pin builds no HTTPS client.
  if (!valid_https_origin(api_origin) || !valid_https_origin(connect_origin)) {
    return AgentError::invalid_input(kControlOriginsInvalid);
  }
  if (!pin.metadata_valid() || pin.verifying_key().has_error()) return AgentError::protocol(kTrustMetadataInvalid);
  VQX_TRY(auto transport, HttpsTransport::create(HttpsClientSettings::fixed()));
  return create(api_origin, connect_origin, std::move(pin), std::move(transport));
}

Result<ControlClient> ControlClient::create(std::string_view api_origin, std::string_view connect_origin, TrustPin pin,
                                            std::unique_ptr<HttpTransport> transport) {
  if (!valid_https_origin(api_origin) || !valid_https_origin(connect_origin)) {
    return AgentError::invalid_input(kControlOriginsInvalid);
  }
  if (!pin.metadata_valid() || pin.verifying_key().has_error()) return AgentError::protocol(kTrustMetadataInvalid);
  // Request URLs are formed by plain concatenation, so a trailing "/" kept here would turn
  // "/v1/directory" into "//v1/directory".
  return ControlClient(std::string(trim_trailing_slashes(api_origin)), std::string(trim_trailing_slashes(connect_origin)),
                       std::move(pin), std::move(transport));
}

ControlClient::Exchange ControlClient::perform(const HttpRequest& request) {
  Exchange exchange;
  exchange.failure = transport_->exchange(request, exchange.response);
  return exchange;
}

// `path` must begin with "/", as nothing is inserted between it and the origin.
HttpRequest ControlClient::unsigned_get(std::string_view path) const {
  return HttpRequest{"GET", api_origin_ + std::string(path), {}, {}};
}

// An empty value means a 404 and nothing else. A failed exchange, a bad signature or a policy that
// does not validate returns an error, so none of them can pass for a service without a policy.
Result<std::optional<CompatibilityPayload>> ControlClient::compatibility() {
  auto exchange = perform(unsigned_get("/v1/compatibility"));
  // A service without a policy is a legacy service; the caller goes on.
  if (exchange.response.has_head() && exchange.response.head().status == 404) {
    return std::optional<CompatibilityPayload>();
  }
  VQX_TRY(const std::string body, std::move(exchange.response).admit(exchange.failure));
  VQX_TRY(const SignedEnvelope envelope, parse_envelope(body));
  // Verification comes before validation, so the version and time rules are applied only to a
  // payload the pinned key has vouched for.
  VQX_TRY(CompatibilityPayload payload, verify_envelope<CompatibilityPayload>(envelope, pin_));
  VQX_RETURN_IF_ERROR(
      validate_compatibility_for_product(payload, kProductAgent, build::kAgentVersion, clock_->wall_now()));
  return std::optional<CompatibilityPayload>(std::move(payload));
}

Result<DirectoryPayload> ControlClient::directory() {
  auto exchange = perform(unsigned_get("/v1/directory"));
  VQX_TRY(const std::string body, std::move(exchange.response).admit(exchange.failure));
  VQX_TRY(const SignedEnvelope envelope, parse_envelope(body));
  VQX_TRY(DirectoryPayload payload, verify_envelope<DirectoryPayload>(envelope, pin_));
  // The client's own origins, in their trimmed form, are handed in along with the pin and the
  // current time.
  VQX_RETURN_IF_ERROR(validate_directory(payload, pin_, api_origin_, connect_origin_, clock_->wall_now()));
  return payload;
}

Result<JsonValue> ControlClient::get_json(ServiceOrigin origin, std::string_view path) {
  HttpRequest request{"GET", this->origin(origin) + std::string(path), {}, {}};
  auto exchange = perform(request);
  VQX_TRY(const std::string body, std::move(exchange.response).admit(exchange.failure));
  return parse_service_json(body);
}

// The result has two levels. An outer error means the seed, the key or the signature failed and
// nothing was sent; an inner value is the transport's failure, and an inner nullopt means the
// exchange ended without one.
Result<std::optional<TransportFailure>> ControlClient::signed_exchange(
    std::string_view method, ServiceOrigin origin, std::string_view path, std::string body,
    std::vector<HttpHeader> headers, std::string_view device_id, const SigningSeedReader& read_seed,
    HttpResponseSink& sink) {
  // The seed is read for this one request and moved into signing_key; the client keeps neither
  // seed nor key after the call.
  VQX_TRY(SecretBytes seed, read_seed());
  VQX_TRY(const Ed25519SigningKey key, signing_key(std::move(seed)));
  // Signing must come before the request is built: the next statement moves `body` away, and a
  // signature made after it would no longer cover the bytes sent. The path is signed without its
  // origin.
  VQX_TRY(const SignedHeaders binding, signed_headers(key, device_id, method, path, body, clock_->wall_now()));
  HttpRequest request{std::string(method), this->origin(origin) + std::string(path), std::move(headers),
                      std::move(body)};
  apply_headers(request, binding);
  return transport_->exchange(request, sink);
}

// Signs as signed_exchange does, but buffers the answer and admits it, so the caller receives
// either the body or an error and never sees the status.
Result<std::string> ControlClient::signed_request(std::string_view method, ServiceOrigin origin, std::string_view path,
                                                  std::string body, std::string_view content_type,
                                                  std::string_view device_id, const SigningSeedReader& read_seed) {
  VQX_TRY(SecretBytes seed, read_seed());
  VQX_TRY(const Ed25519SigningKey key, signing_key(std::move(seed)));
  const UtcTime now = clock_->wall_now();
  VQX_TRY(const SignedHeaders headers, signed_headers(key, device_id, method, path, body, now));

  HttpRequest request{std::string(method), this->origin(origin) + std::string(path), {}, std::move(body)};
  request.headers.push_back({"Content-Type", std::string(content_type)});
  apply_headers(request, headers);
  auto exchange = perform(request);
  return std::move(exchange.response).admit(exchange.failure);
}

Result<JsonValue> ControlClient::unsigned_post_json(ServiceOrigin origin, std::string_view path, std::string body,
                                                    const StatusRefusal& refuse) {
  HttpRequest request{"POST", this->origin(origin) + std::string(path), {}, std::move(body)};
  request.headers.push_back({"Content-Type", "application/json"});
  auto exchange = perform(request);
  // Wiping ahead of the returns below covers refused, failed and successful exchanges alike.
  wipe_string(request.body);
  // `refuse` may be empty, and calling an empty std::function throws. Without a head there is no
  // status to judge. When `refuse` returns an error, say for a 401, that error is the result and
  // admit is not reached; when it returns nothing, admit decides.
  if (exchange.response.has_head() && refuse) {
    if (auto refusal = refuse(exchange.response.head().status)) return std::move(*refusal);
  }
  VQX_TRY(const std::string response, std::move(exchange.response).admit(exchange.failure));
  return parse_service_json(response);
}

// The body is copied because signed_request takes ownership of the string it sends.
Result<JsonValue> ControlClient::signed_json(ServiceOrigin origin, std::string_view path, std::string_view body,
                                             std::string_view device_id, const SigningSeedReader& read_seed) {
  VQX_TRY(const std::string response,
          signed_request("POST", origin, path, std::string(body), "application/json", device_id, read_seed));
  return parse_service_json(response);
}

}  // namespace vqx
