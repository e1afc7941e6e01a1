/*
 * Drives a running test service through JSON requests to its admin endpoint, and runs its command
 * line tool for one-off commands. The endpoint helpers build a body with JsonWriter and send it
 * through post_admin(); those that need an answer pick it apart with parsed(), member() and
 * text_of(). Failures surface as std::runtime_error, so tests need no error checks of their own.
 */
#include "support/testservice_admin.h"

#include <stdexcept>

#include "client/https_transport.h"
#include "client/response_admission.h"
#include "support/run_program.h"
#include "text/base64url.h"
#include "text/json_object_reader.h"
#include "text/json_value.h"
#include "text/json_writer.h"

namespace vqx::test {
namespace {

// Creates a new transport for each request. exchange() returns its failure instead of throwing,
// and admit() takes that together with the response, so one check covers both.
std::string post_admin(const TestServiceProcess& service, const std::string& path, std::string body) {
  auto transport = HttpsTransport::create(HttpsClientSettings::fixed());
  if (transport.has_error()) throw std::runtime_error("no HTTPS client");
  HttpRequest request{"POST", service.api_origin() + path, {{"Content-Type", "application/json"}}, std::move(body)};
  BoundedResponse response;
  const auto failure = (*transport)->exchange(request, response);
  auto admitted = std::move(response).admit(failure);
  if (admitted.has_error()) throw std::runtime_error("admin request failed: " + admitted.error().text());
  return std::move(admitted).value();
}

JsonValue parsed(const std::string& body) {
  auto document = parse_json(body);
  if (!document) throw std::runtime_error("admin answer is not JSON");
  return std::move(*document);
}

// Returns a reference into `object`, so the document must outlive its use. The first member with a
// matching key wins; a missing key throws, while a null value is returned like any other.
const JsonValue& member(const JsonValue& object, std::string_view name) {
  if (object.as_object() != nullptr) {
    for (const auto& [key, value] : *object.as_object()) {
      if (key == name) return value;
    }
  }
  throw std::runtime_error("admin answer lacks " + std::string(name));
}

std::string text_of(const JsonValue& value) {
  if (value.as_string() == nullptr) throw std::runtime_error("admin answer holds no text");
  return *value.as_string();
}

}  // namespace

void set_service_faults(const TestServiceProcess& service, const std::map<std::string, std::string>& faults) {
  JsonWriter w;
  w.begin_object();
  // An empty map skips this loop and posts an empty object.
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


std::string issue_service_invitation(const TestServiceProcess& service) {
  // The parsed document is a temporary that lives until the end of this full expression; text_of()
  // copies the string out before then.
  return text_of(member(parsed(post_admin(service, "/admin/invitations", "{}")), "invitation"));
}

std::optional<std::string> offer_target_key(const TestServiceProcess& service, const std::string& target,
                                            const std::string& agent) {
  JsonWriter w;
  w.begin_object().member("targetDeviceId", target).member("agentDeviceId", agent).end_object();
  const JsonValue answer = parsed(post_admin(service, "/admin/key-offer", w.take()));
  const JsonValue& id = member(answer, "eventId");
  // A null event id is a valid answer meaning no offer was made. An answer without the member has
  // already thrown in member().
  if (id.is_null()) return std::nullopt;
  return text_of(id);
}

std::string send_target_message(const TestServiceProcess& service, const std::string& target, const std::string& to,
                                const std::string& plaintext) {
  JsonWriter w;
  w.begin_object()
      .member("targetDeviceId", target)
      .member("toDeviceId", to)
      .member("plaintext", base64url_encode(std::string_view(plaintext)))
      .end_object();
  return text_of(member(parsed(post_admin(service, "/admin/target-message", w.take())), "eventId"));
}

std::vector<MailboxEntry> service_mailbox(const TestServiceProcess& service, const std::string& device) {
  JsonWriter w;
  w.begin_object().member("deviceId", device).end_object();
  const JsonValue answer = parsed(post_admin(service, "/admin/mailbox", w.take()));
  std::vector<MailboxEntry> entries;
  // The pointer refers into `answer`, which is therefore a named variable that lasts through the
  // loop.
  const JsonArray* events = member(answer, "events").as_array();
  if (events == nullptr) throw std::runtime_error("admin answer holds no events");
  for (const auto& event : *events) {
    MailboxEntry entry;
    JsonObjectReader r(event);
    r.required_string("id", entry.id);
    r.required_string("kind", entry.kind);
    r.required_string("fromDeviceId", entry.from_device_id);
    r.required_bool("acknowledged", entry.acknowledged);
    r.required_string("ciphertext", entry.ciphertext);
    // The reads above are not checked one by one; this single check decides for the whole entry.
    if (!r.finish()) throw std::runtime_error("admin mailbox entry is malformed");
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::string run_service_command(const std::string& command, const std::filesystem::path& data) {
  const auto result = run_program({built_program("src/testservice/vqx-testservice"), {command, "--data", data.string()}, "", {}});
  // Exit status 0 is not enough: the output must also end in a line feed. The empty() test comes
  // first because back() on an empty string is undefined.
  if (result.exit_status != 0 || result.out.empty() || result.out.back() != '\n') {
    throw std::runtime_error("vqx-testservice " + command + " failed: " + result.err);
  }
  return result.out.substr(0, result.out.size() - 1);
}

}  // namespace vqx::test
