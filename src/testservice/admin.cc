#include "testservice/admin.h"

#include <httplib.h>

#include <map>

#include "platform/base64url.h"
#include "platform/json_object_reader.h"
#include "platform/json_value.h"
#include "platform/json_writer.h"
#include "platform/utc_time.h"
#include "testservice/responder.h"

namespace vqx::testservice {
namespace {

std::optional<std::string> header(const httplib::Request& request, const char* name) {
  if (!request.has_header(name)) return std::nullopt;
  return request.get_header_value(name);
}

void replace_faults(const ServiceContext& context, const httplib::Request& request, httplib::Response& response) {
  const auto document = parse_json(request.body);
  const JsonObject* members = document ? document->as_object() : nullptr;
  if (members == nullptr) return send_error(response, 400, "a JSON object of fault switches is expected");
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

}  // namespace

std::optional<std::string> verify_signed_request(const ServiceContext& context, const httplib::Request& request,
                                                 httplib::Response& response) {
  const SignedRequestView view{request.method,
                               request.path,
                               request.body,
                               header(request, "X-VQX-Device"),
                               header(request, "X-VQX-Timestamp"),
                               header(request, "X-VQX-Nonce"),
                               header(request, "X-VQX-Signature")};
  auto device = context.verifier.verify(view, utc_now().seconds);
  if (!device) send_error(response, 401, "the request signature was not accepted");
  return device;
}

void add_admin_routes(httplib::Server& api, const ServiceContext& context) {
  api.Post("/admin/faults", [&context](const httplib::Request& request, httplib::Response& response) {
    replace_faults(context, request, response);
  });
  api.Post("/admin/devices", [&context](const httplib::Request& request, httplib::Response& response) {
    register_device(context, request, response);
  });
}

void add_signed_probe_route(httplib::Server& server, const ServiceContext& context) {
  server.Post("/admin/signed-probe", [&context](const httplib::Request& request, httplib::Response& response) {
    const auto device = verify_signed_request(context, request, response);
    if (!device) return;
    JsonWriter w;
    w.begin_object()
        .member("deviceId", *device)
        .member("userAgent", request.get_header_value("User-Agent"))
        .end_object();
    response.set_content(w.take(), "application/json");
  });
}

}  // namespace vqx::testservice
