/*
 * Builds the service's HTTP answers and bends them as the fault switches ask. apply_request_faults
 * may answer a request outright; otherwise a body, wrapped by sign_envelope where a signature is
 * due, goes through send_json for padding and framing. send_error takes no switches, so its
 * answers are neither padded nor chunked.
 */
#include "testservice/responder.h"

#include <httplib.h>

#include <chrono>
#include <thread>

#include "text/base64url.h"
#include "text/json_writer.h"

namespace vqx::testservice {

bool apply_request_faults(const FaultSwitches& faults, const httplib::Request& request, httplib::Response& response) {
  if (request.path.rfind("/v1/", 0) != 0) return false;
  // The delay blocks the thread serving the request and applies even when no status is forced.
  if (const auto delay = faults.number("delay-ms")) std::this_thread::sleep_for(std::chrono::milliseconds(*delay));
  const auto status = faults.number("status");
  if (!status) return false;
  response.status = static_cast<int>(*status);
  if (const auto retry_after = faults.get("retry-after")) response.set_header("Retry-After", *retry_after);
  if (*status >= 300 && *status < 400) response.set_header("Location", "https://127.0.0.1:1/moved");
  JsonWriter w;
  w.begin_object().member("error", std::string_view("fault")).end_object();
  response.set_content(w.take(), "application/json");
  return true;
}

void send_json(const FaultSwitches& faults, httplib::Response& response, std::string body) {
  // Spaces after a JSON value keep it valid, and a body is only ever lengthened: size 100 turns 40
  // bytes into 100, size 20 leaves them alone.
  if (const auto size = faults.number("body-size"); size && *size > body.size()) body.resize(*size, ' ');
  if (!faults.is("chunked", "1")) {
    response.set_content(body, "application/json");
    return;
  }
  // The provider runs after this function has returned, so it shares ownership of the body. It
  // sends everything in one call: 40000 bytes go out as 16384, 16384 and 7232.
  auto shared = std::make_shared<std::string>(std::move(body));
  response.set_chunked_content_provider("application/json", [shared](std::size_t, httplib::DataSink& sink) {
    constexpr std::size_t kPiece = 16384;
    for (std::size_t offset = 0; offset < shared->size(); offset += kPiece) {
      if (!sink.write(shared->data() + offset, std::min(kPiece, shared->size() - offset))) return false;
    }
    sink.done();
    return true;
  });
}

void send_error(httplib::Response& response, int status, std::string_view reason) {
  response.status = status;
  JsonWriter w;
  w.begin_object().member("error", reason).end_object();
  response.set_content(w.take(), "application/json");
}

std::string sign_envelope(const ServiceContext& context, std::string_view payload) {
  if (context.faults.is("envelope", "not-json")) return "<html>maintenance</html>";
  // The signature covers the raw payload bytes, not their base64url form. keyId lies outside it,
  // so "other-key-id" changes the name alone and leaves the signature correct.
  auto signature = context.identity.signing_key().sign(payload);
  if (context.faults.is("envelope", "bad-signature")) signature[0] ^= 0x01;
  const std::string key_id = context.faults.is("envelope", "other-key-id") ? "another-key" : context.identity.key_id();
  JsonWriter w;
  w.begin_object()
      .member("schema", std::string_view("vqx.signed-envelope.v1"))
      .member("algorithm", std::string_view("Ed25519"))
      .member("keyId", key_id)
      .member("payload", base64url_encode(payload))
      .member("signature", base64url_encode(signature))
      .end_object();
  return w.take();
}

}  // namespace vqx::testservice
