/*
 * Converts a presence announcement between JSON and its record, and looks up capability words in
 * it.
 */
#include "protocol/presence.h"

#include <algorithm>

#include "text/json_object_reader.h"
#include "text/json_writer.h"

namespace vqx {

std::optional<Presence> Presence::from_json(const JsonValue& document) {
  Presence p;
  JsonObjectReader r(document);
  r.required_string("deviceId", p.device_id);
  r.required_string_array("capabilities", p.capabilities);
  r.required_string_array("endpoints", p.endpoints);
  r.required_string("updatedAt", p.updated_at);
  r.required_string("expiresAt", p.expires_at);
  // One verdict on all five reads, so a partly filled record is not returned.
  if (!r.finish()) return std::nullopt;
  return p;
}

// Writes one object into the caller's writer, so a presence can also be nested in a larger
// document; to_json() wraps this.
void Presence::write_json(JsonWriter& w) const {
  w.begin_object()
      .member("deviceId", device_id)
      .member("capabilities", capabilities)
      .member("endpoints", endpoints)
      .member("updatedAt", updated_at)
      .member("expiresAt", expires_at)
      .end_object();
}

std::string Presence::to_json() const {
  JsonWriter w;
  write_json(w);
  return w.take();
}

// Matches the whole word exactly, case included: "vqx-src" does not find "vqx-src-2-3".
bool Presence::has_capability(std::string_view word) const {
  return std::find(capabilities.begin(), capabilities.end(), word) != capabilities.end();
}

}  // namespace vqx
