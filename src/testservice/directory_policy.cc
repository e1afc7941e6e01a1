/*
 * Answers the service directory and the compatibility policy as signed envelopes. Each request
 * builds its payload afresh from the context and the current time, then signs and sends it, so a
 * changed fault switch shows in the next answer. Both payloads take their times from validity(),
 * which means the "envelope" fault expires either of them.
 */
#include "testservice/directory_policy.h"

#include <httplib.h>

#include "os/clock.h"
#include "os/utc_time.h"
#include "testservice/responder.h"
#include "text/json_writer.h"

namespace vqx::testservice {
namespace {

constexpr std::int64_t kValiditySeconds = 300;

struct Validity {
  std::string issued_at;
  std::string expires_at;
};

// Five minutes from now, or, for the "expired" fault, a window that has passed.
Validity validity(const FaultSwitches& faults) {
  UtcTime now = system_clock().wall_now();
  // Both ends of the window then fall on whole seconds; otherwise the issue time alone would carry
  // a fraction.
  now.nanoseconds = 0;
  // At second 10,000 this gives 9,400 to 9,700: a window of the usual length that ended five
  // minutes ago.
  if (faults.is("envelope", "expired")) {
    return {format_rfc3339({now.seconds - 2 * kValiditySeconds, 0}), format_rfc3339({now.seconds - kValiditySeconds, 0})};
  }
  return {format_rfc3339(now), format_rfc3339({now.seconds + kValiditySeconds, 0})};
}

// Adds one member to an object the caller has already opened and leaves that object open for the
// next product.
void product(JsonWriter& w, std::string_view name, std::string_view minimum, std::string_view latest) {
  w.key(name).begin_object().member("minimumSupportedVersion", minimum).member("latestVersion", latest).end_object();
}

}  // namespace

std::string directory_payload(const ServiceContext& context) {
  const auto& faults = context.faults;
  // Swaps both origins for foreign ones while key id, public key and signing stay as usual, so a
  // client can object to nothing but the origins.
  const bool other_origins = faults.is("directory", "other-origins");
  const Validity times = validity(faults);
  JsonWriter w;
  // Literals are wrapped in string_view because a bare char pointer converts to bool more readily
  // than to string_view, and this writer takes bools too.
  w.begin_object()
      .member("schema", std::string_view("vqx.service-directory.v1"))
      .key("protocolVersions")
      .string_array({"vqx-control-v1"})
      .member("issuedAt", times.issued_at)
      .member("expiresAt", times.expires_at)
      .member("website", std::string_view("https://localhost/"))
      .member("api", other_origins ? std::string("https://api.elsewhere.example") : context.api_origin)
      .member("rendezvous", other_origins ? std::string("https://connect.elsewhere.example") : context.connect_origin)
      .member("serviceKeyId", context.identity.key_id())
      .member("servicePublicKey", context.identity.public_key_text())
      .member("enrollment", true)
      .member("rendezvousQueue", true)
      .member("relay", !faults.is("directory", "relay-off"))
      .member("updatePublication", faults.is("directory", "update-publication"))
      .end_object();
  return w.take();
}

std::string compatibility_payload(const ServiceContext& context) {
  const Validity times = validity(context.faults);
  const bool incompatible = context.faults.is("compatibility", "incompatible");
  JsonWriter w;
  w.begin_object()
      .member("schema", std::string_view("vqx.compatibility.v1"))
      .member("serviceVersion", std::string_view("1.0.0"))
      .member("issuedAt", times.issued_at)
      .member("expiresAt", times.expires_at)
      .key("controlProtocols")
      .string_array({"vqx-control-v1"})
      .key("relayProtocols")
      .string_array({"vqx-relay-v1"})
      .key("products")
      .begin_object();
  // The fault lifts the agent's minimum to 0.5.0, above the usual latest of 0.4.12, so an agent of
  // that version is too old. The latest version moves along to stay above the minimum, and the
  // other products keep their range.
  product(w, "agent", incompatible ? "0.5.0" : "0.4.0", incompatible ? "0.5.3" : "0.4.12");
  product(w, "target", "0.4.0", "0.4.12");
  product(w, "desktop", "0.4.0", "0.4.12");
  w.end_object().end_object();
  return w.take();
}

void add_directory_policy_routes(httplib::Server& api, const ServiceContext& context) {
  api.Get("/v1/directory", [&context](const httplib::Request&, httplib::Response& response) {
    send_json(context.faults, response, sign_envelope(context, directory_payload(context)));
  });
  api.Get("/v1/compatibility", [&context](const httplib::Request&, httplib::Response& response) {
    // Tested before anything is signed, so this fault gives a plain error answer and no envelope.
    if (context.faults.is("compatibility", "404")) return send_error(response, 404, "no compatibility policy");
    send_json(context.faults, response, sign_envelope(context, compatibility_payload(context)));
  });
}

}  // namespace vqx::testservice
