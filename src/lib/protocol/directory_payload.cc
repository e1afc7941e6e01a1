#include "protocol/directory_payload.h"

#include <algorithm>

#include "protocol/compatibility_payload.h"
#include "text/json_object_reader.h"

namespace vqx {

std::optional<DirectoryPayload> DirectoryPayload::from_json(const JsonValue& document) {
  DirectoryPayload p;
  JsonObjectReader r(document);
  r.required_string("schema", p.schema);
  r.required_string_array("protocolVersions", p.protocol_versions);
  r.required_string("issuedAt", p.issued_at);
  r.required_string("expiresAt", p.expires_at);
  r.required_string("website", p.website);
  r.required_string("api", p.api);
  r.required_string("rendezvous", p.rendezvous);
  r.required_string("serviceKeyId", p.service_key_id);
  r.required_string("servicePublicKey", p.service_public_key);
  r.required_bool("enrollment", p.enrollment);
  r.required_bool("rendezvousQueue", p.rendezvous_queue);
  r.required_bool("relay", p.relay);
  r.required_bool("updatePublication", p.update_publication);
  if (!r.finish()) return std::nullopt;
  return p;
}

// The result is a view into the caller's text and must not outlive it. Text made only of slashes
// becomes empty.
std::string_view trim_trailing_slashes(std::string_view origin) {
  while (!origin.empty() && origin.back() == '/') origin.remove_suffix(1);
  return origin;
}

Result<void> validate_directory(const DirectoryPayload& payload, const TrustPin& pin, std::string_view api_origin,
                                std::string_view connect_origin, UtcTime now) {
  // Unreadable times get their own errors; every later failure shares one.
  const auto issued_at = parse_rfc3339(payload.issued_at);
  if (!issued_at) return AgentError::protocol(kDirectoryIssueTimeInvalid);
  const auto expires_at = parse_rfc3339(payload.expires_at);
  if (!expires_at) return AgentError::protocol(kDirectoryExpiryInvalid);

  const auto& versions = payload.protocol_versions;
  // Origins are compared without trailing slashes, so "host/" equals "host", but otherwise byte
  // for byte. Both key id and public key must equal the pin. Enrollment and the queue must be on
  // and update publication off; `relay` and `website` are not judged, so a directory with the
  // relay off still passes.
  const bool valid =
      payload.schema == kDirectorySchema && std::find(versions.begin(), versions.end(), kControlProtocol) != versions.end() &&
      trim_trailing_slashes(payload.api) == trim_trailing_slashes(api_origin) &&
      trim_trailing_slashes(payload.rendezvous) == trim_trailing_slashes(connect_origin) &&
      payload.service_key_id == pin.key_id && payload.service_public_key == pin.public_key &&
      signed_window_holds(*issued_at, *expires_at, now) && payload.enrollment && payload.rendezvous_queue &&
      !payload.update_publication;
  if (!valid) return AgentError::protocol(kDirectoryViolatesContract);
  return ok();
}

}  // namespace vqx
