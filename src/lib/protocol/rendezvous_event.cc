/*
 * Reads and writes rendezvous events and the list of them that a poll returns. The ciphertext,
 * credential and presence parse and write themselves, and an event is accepted only when its parts
 * all parse. Nothing here decrypts a message or verifies a credential, so a parsed event is still
 * only a claim.
 */
#include "protocol/rendezvous_event.h"

#include "text/json_object_reader.h"
#include "text/json_writer.h"

namespace vqx {

std::optional<RendezvousEvent> RendezvousEvent::from_json(const JsonValue& document) {
  RendezvousEvent e;
  JsonObjectReader r(document);
  r.required_string("id", e.id);
  r.required_string("fromDeviceId", e.from_device_id);
  r.required_string("toDeviceId", e.to_device_id);
  r.required_string("createdAt", e.created_at);
  r.required_string("expiresAt", e.expires_at);
  const JsonValue* ciphertext = r.member("ciphertext", true);
  auto parsed_ciphertext = ciphertext ? RendezvousCiphertext::from_json(*ciphertext) : std::nullopt;
  if (parsed_ciphertext) e.ciphertext = std::move(*parsed_ciphertext);
  else r.fail();
  const JsonValue* credential = r.member("senderCredential", true);
  auto parsed_credential = credential ? SignedEnvelope::from_json(*credential) : std::nullopt;
  if (parsed_credential) e.sender_credential = std::move(*parsed_credential);
  else r.fail();
  // Required, but null when the sender has announced nothing.
  const JsonValue* presence = r.member("senderPresence", true);
  // A missing member is a null pointer, while a JSON null is a value that says so itself. Both
  // skip this block, but the missing one still fails in finish() because the member was asked for
  // as required.
  if (presence != nullptr && !presence->is_null()) {
    e.sender_presence = Presence::from_json(*presence);
    if (!e.sender_presence) r.fail();
  }
  if (!r.finish()) return std::nullopt;
  return e;
}

void RendezvousEvent::write_json(JsonWriter& w) const {
  w.begin_object()
      .member("id", id)
      .member("fromDeviceId", from_device_id)
      .member("toDeviceId", to_device_id)
      .member("createdAt", created_at)
      .member("expiresAt", expires_at);
  w.key("ciphertext");
  ciphertext.write_json(w);
  w.key("senderCredential");
  sender_credential.write_json(w);
  w.key("senderPresence");
  // The key is written even without a presence, because from_json requires the member.
  if (sender_presence) sender_presence->write_json(w);
  else w.null();
  w.end_object();
}

std::optional<RendezvousPollResponse> RendezvousPollResponse::from_json(const JsonValue& document) {
  RendezvousPollResponse response;
  JsonObjectReader r(document);
  const JsonValue* events = r.member("events", true);
  const JsonArray* items = events ? events->as_array() : nullptr;
  if (items == nullptr) r.fail();
  else {
    for (const JsonValue& item : *items) {
      auto event = RendezvousEvent::from_json(item);
      // One bad event discards the whole response, including the events already read. An empty
      // array is fine and gives a response without events.
      if (!event) return std::nullopt;
      response.events.push_back(std::move(*event));
    }
  }
  if (!r.finish()) return std::nullopt;
  return response;
}

std::string RendezvousPollResponse::to_json() const {
  JsonWriter w;
  w.begin_object().key("events").begin_array();
  for (const auto& event : events) event.write_json(w);
  w.end_array().end_object();
  return w.take();
}

}  // namespace vqx
