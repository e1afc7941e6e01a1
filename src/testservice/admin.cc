/*
 * Lets a test steer the service over HTTP and checks signed requests for it. Each admin handler
 * parses the JSON body, answers 400 when shape or devices do not fit, and otherwise acts on the
 * shared ServiceContext: its fault switches, verifier, state and mailbox. Handlers that make a
 * simulated target send something notify the mailbox afterwards. The signed probe is registered on
 * its own and goes through verify_signed_request, which writes the refusal itself.
 */
#include "testservice/admin.h"

#include <httplib.h>

#include <map>

#include "os/clock.h"
#include "os/utc_time.h"
#include "protocol/device_credential.h"
#include "testservice/enrollment_area.h"
#include "testservice/responder.h"
#include "testservice/simulated_target.h"
#include "text/base64url.h"
#include "text/json_object_reader.h"
#include "text/json_value.h"
#include "text/json_writer.h"

namespace vqx::testservice {
namespace {

// Keeps an absent header apart from an empty one; get_header_value alone gives an empty string for
// both.
std::optional<std::string> header(const httplib::Request& request, const char* name) {
  if (!request.has_header(name)) return std::nullopt;
  return request.get_header_value(name);
}

void replace_faults(const ServiceContext& context, const httplib::Request& request, httplib::Response& response) {
  const auto document = parse_json(request.body);
  const JsonObject* members = document ? document->as_object() : nullptr;
  if (members == nullptr) return send_error(response, 400, "a JSON object of fault switches is expected");
  // Collected in a local map first, so a value that is not a text answers 400 while the previous
  // switches stay in force.
  std::map<std::string, std::string> switches;
  for (const auto& [name, value] : *members) {
    if (value.as_string() == nullptr) return send_error(response, 400, "fault switch values are texts");
    switches[name] = *value.as_string();
  }
  context.faults.replace(std::move(switches));
  response.set_content("{}", "application/json");
}

void register_device(const ServiceContext& context, const httplib::Request& request, httplib::Response& response) {
  const auto document = parse_json(request.body);
  std::string device_id;
  std::string public_key;
  // Stays false when the body does not parse or finish() reports a failure. bytes and key then
  // stay empty as well, so the one check before registration covers bad JSON, wrong members, bad
  // base64url and an unusable key.
  bool shaped = false;
  if (document) {
    JsonObjectReader r(*document);
    r.required_string("deviceId", device_id);
    r.required_string("publicKey", public_key);
    shaped = r.finish();
  }
  const auto bytes = shaped ? base64url_decode(public_key) : std::nullopt;
  const auto key = bytes ? Ed25519VerifyingKey::from_bytes(*bytes) : std::nullopt;
  if (!key || device_id.empty()) return send_error(response, 400, "deviceId and an Ed25519 publicKey are expected");
  context.verifier.register_device(device_id, *key);
  response.set_content("{}", "application/json");
}

// The named members of a JSON object of texts, or nothing when the body is not exactly that.
std::optional<std::vector<std::string>> text_members(const std::string& body, std::initializer_list<std::string_view> keys) {
  const auto document = parse_json(body);
  if (!document) return std::nullopt;
  // Filled in the order of `keys`, because callers pick the values by position: with
  // {"targetDeviceId", "agentDeviceId"} the agent is values[1].
  std::vector<std::string> values(keys.size());
  JsonObjectReader r(*document);
  std::size_t i = 0;
  for (const auto key : keys) r.required_string(key, values[i++]);
  if (!r.finish()) return std::nullopt;
  return values;
}

// Takes no request, so whatever body was posted is ignored.
void issue_invitation_now(const ServiceContext& context, httplib::Response& response) {
  JsonWriter w;
  w.begin_object().member("invitation", issue_invitation(context.state)).end_object();
  response.set_content(w.take(), "application/json");
}

void offer_key_now(const ServiceContext& context, const httplib::Request& request, httplib::Response& response) {
  const auto values = text_members(request.body, {"targetDeviceId", "agentDeviceId"});
  // Without values both lookups stay empty, so a malformed body, an unknown id and a device of the
  // wrong kind all end in the same 400.
  const auto target = values ? context.state.device((*values)[0]) : std::nullopt;
  const auto agent = values ? context.state.device((*values)[1]) : std::nullopt;
  if (!target || !target->simulated || !agent || agent->role != kRoleAgent) {
    return send_error(response, 400, "a simulated target and an agent are expected");
  }
  const auto id = offer_repository_key(context.state, context.faults, *target, *agent);
  // Must follow the offer, so that a waiter woken by it looks at the state the offer left. It runs
  // whether or not an id came back.
  context.mailbox.notify();
  JsonWriter w;
  w.begin_object().member("eventId", id).end_object();
  response.set_content(w.take(), "application/json");
}

void send_target_message_now(const ServiceContext& context, const httplib::Request& request,
                             httplib::Response& response) {
  // The plaintext travels in base64url, so a test can send any bytes.
  const auto values = text_members(request.body, {"targetDeviceId", "toDeviceId", "plaintext"});
  const auto target = values ? context.state.device((*values)[0]) : std::nullopt;
  const auto recipient = values ? context.state.device((*values)[1]) : std::nullopt;
  const auto plaintext = values ? base64url_decode((*values)[2]) : std::nullopt;
  // Unlike in the key offer, the recipient may have any role. An empty plaintext is refused in the
  // same way as one that does not decode.
  if (!target || !target->simulated || !recipient || !plaintext || plaintext->empty()) {
    return send_error(response, 400, "a simulated target, a recipient and a plaintext are expected");
  }
  const auto id = send_target_message(context.state, *target, *recipient, *plaintext);
  // As with the key offer, waiters are woken after the message has been handed to the state, not
  // before.
  context.mailbox.notify();
  JsonWriter w;
  w.begin_object().member("eventId", id).end_object();
  response.set_content(w.take(), "application/json");
}

void list_mailbox(const ServiceContext& context, const httplib::Request& request, httplib::Response& response) {
  const auto values = text_members(request.body, {"deviceId"});
  if (!values) return send_error(response, 400, "a deviceId is expected");
  JsonWriter w;
  w.begin_object().key("events").begin_array();
  // The id is not looked up among the devices first, so an unknown one does not lead to a 400
  // here. Acknowledged events are listed too, told apart by their flag.
  for (const auto& event : context.state.all_events((*values)[0])) {
    w.begin_object()
        .member("id", event.id)
        .member("kind", event.kind)
        .member("fromDeviceId", event.from_device_id)
        .member("acknowledged", event.acknowledged)
        .member("ciphertext", event.ciphertext_json)
        .end_object();
  }
  w.end_array().end_object();
  response.set_content(w.take(), "application/json");
}

}  // namespace

// When this returns nothing, the 401 is already in `response`, so a caller must return at once and
// leave the response alone, as the probe route does.
std::optional<std::string> verify_signed_request(const ServiceContext& context, const httplib::Request& request,
                                                 httplib::Response& response) {
  // A missing header enters the view as nullopt rather than as an empty text, and the verifier
  // decides what to make of it.
  const SignedRequestView view{request.method,
                               request.path,
                               request.body,
                               header(request, "X-VQX-Device"),
                               header(request, "X-VQX-Timestamp"),
                               header(request, "X-VQX-Nonce"),
                               header(request, "X-VQX-Signature")};
  auto device = context.verifier.verify(view, system_clock().wall_now().seconds);
  if (!device) send_error(response, 401, "the request signature was not accepted");
  return device;
}

// The handlers keep a reference to `context` and run long after this function has returned, so the
// context must outlive the server.
void add_admin_routes(httplib::Server& api, const ServiceContext& context) {
  api.Post("/admin/faults", [&context](const httplib::Request& request, httplib::Response& response) {
    replace_faults(context, request, response);
  });
  api.Post("/admin/devices", [&context](const httplib::Request& request, httplib::Response& response) {
    register_device(context, request, response);
  });
  api.Post("/admin/invitations", [&context](const httplib::Request&, httplib::Response& response) {
    issue_invitation_now(context, response);
  });
  api.Post("/admin/key-offer", [&context](const httplib::Request& request, httplib::Response& response) {
    offer_key_now(context, request, response);
  });
  api.Post("/admin/target-message", [&context](const httplib::Request& request, httplib::Response& response) {
    send_target_message_now(context, request, response);
  });
  api.Post("/admin/mailbox", [&context](const httplib::Request& request, httplib::Response& response) {
    list_mailbox(context, request, response);
  });
}

// Separate from add_admin_routes, so a server can offer the probe without the other admin routes.
// Here too the context must outlive the server.
void add_signed_probe_route(httplib::Server& server, const ServiceContext& context) {
  server.Post("/admin/signed-probe", [&context](const httplib::Request& request, httplib::Response& response) {
    const auto device = verify_signed_request(context, request, response);
    if (!device) return;
    JsonWriter w;
    // The user agent is the text the client sent, or an empty string when it sent no such header.
    w.begin_object()
        .member("deviceId", *device)
        .member("userAgent", request.get_header_value("User-Agent"))
        .end_object();
    response.set_content(w.take(), "application/json");
  });
}

}  // namespace vqx::testservice
