#include "support/testservice_admin.h"

#include <stdexcept>

#include "client/https_transport.h"
#include "client/response_admission.h"
#include "platform/json_writer.h"

namespace vqx::test {
namespace {

void post_admin(const TestServiceProcess& service, const std::string& path, std::string body) {
  auto transport = HttpsTransport::create(HttpsClientSettings::fixed());
  if (transport.has_error()) throw std::runtime_error("no HTTPS client");
  HttpRequest request{"POST", service.api_origin() + path, {{"Content-Type", "application/json"}}, std::move(body)};
  BoundedResponse response;
  const auto failure = (*transport)->exchange(request, response);
  auto admitted = std::move(response).admit(failure);
  if (admitted.has_error()) throw std::runtime_error("admin request failed: " + admitted.error().text());
}

}  // namespace

void set_service_faults(const TestServiceProcess& service, const std::map<std::string, std::string>& faults) {
  JsonWriter w;
  w.begin_object();
  for (const auto& [name, value] : faults) w.member(name, value);
  w.end_object();
  post_admin(service, "/admin/faults", w.take());
}

void register_service_device(const TestServiceProcess& service, const std::string& device_id,
                             const std::string& public_key) {
  JsonWriter w;
  w.begin_object().member("deviceId", device_id).member("publicKey", public_key).end_object();
  post_admin(service, "/admin/devices", w.take());
}

}  // namespace vqx::test
