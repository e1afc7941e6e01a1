/*
 * Answers two signed POST routes of the test service from state shared through the context. An
 * announcement is checked, stamped with the server's clock and stored under the signer's id, and a
 * later listing reads it back for devices that are not simulated. The listing builds each
 * credential from the device record, lets the "peers" fault alter it, and only then wraps it in an
 * envelope made with the service identity.
 */
#include "testservice/peers_presence.h"

#include <httplib.h>

#include "os/clock.h"
#include "os/utc_time.h"
#include "protocol/target_peer.h"
#include "testservice/admin.h"
#include "testservice/credentials.h"
#include "testservice/responder.h"
#include "testservice/simulated_target.h"
#include "text/base64url.h"
#include "text/json_object_reader.h"
#include "text/json_writer.h"

namespace vqx::testservice {
namespace {

constexpr std::size_t kCapabilitiesMax = 32;
constexpr std::size_t kCapabilityMaxBytes = 128;
constexpr std::size_t kEndpointsMax = 8;
constexpr std::size_t kEndpointMaxBytes = 256;

// Accepts bytes 0x21 to 0x7e, so a space is refused. A byte of 0x80 or more fails either way: it
// is negative where char is signed and above 0x7e where it is not. Empty text passes, which is why
// words_acceptable tests for it separately.
bool printable_ascii(std::string_view text) {
  for (const char c : text) {
    if (c < 0x21 || c > 0x7e) return false;
  }
  return true;
}

// An empty list passes, so a caller that needs at least one word must check that itself, as
// presence does for capabilities but not for endpoints.
bool words_acceptable(const std::vector<std::string>& words, std::size_t max_count, std::size_t max_bytes) {
  if (words.size() > max_count) return false;
  for (const auto& word : words) {
    if (word.empty() || word.size() > max_bytes || !printable_ascii(word)) return false;
  }
  return true;
}

// Applies the "peers" fault to one listed credential.
void bend(DeviceCredential& credential, std::string_view fault) {
  const std::int64_t now = system_clock().wall_now().seconds;
  if (fault == "foreign-tenant") credential.tenant_id = random_identifier("ten_");
  if (fault == "other-repository") credential.repository_id = random_identifier("repo_");
  // One second before now, so the credential has already expired when the listing is sent.
  if (fault == "expired-credential") credential.expires_at = format_rfc3339({now - 1, 0});
  if (fault == "bad-encryption-key") credential.encryption_public_key = base64url_encode(std::vector<std::uint8_t>(31, 7));
}

// An agent of the same repository that the caller should never be shown as a target.
Peer stray_agent_peer(const ServiceContext& context, const DeviceRecord& caller) {
  DeviceRecord agent = new_device_record(context.state, kRoleAgent, "macos", caller.signing_public_key,
                                         caller.encryption_public_key);
  return Peer{credential_envelope(context.identity, credential_of(agent)), std::nullopt};
}

void peers(const ServiceContext& context, const httplib::Request& request, httplib::Response& response) {
  const auto device_id = verify_signed_request(context, request, response);
  if (!device_id) return;
  // The comparison is byte for byte, so even "{ }" gets a 400.
  if (request.body != "{}") return send_error(response, 400, "the peers request is invalid");
  const auto caller = context.state.device(*device_id);
  if (!caller) return send_error(response, 401, "the device is unknown");

  const std::string fault = context.faults.get("peers").value_or("");
  PeersResponse listing;
  for (const auto& device : context.state.devices(caller->tenant_id, caller->repository_id)) {
    if (device.id == caller->id || device.role == caller->role) continue;
    DeviceCredential credential = credential_of(device);
    // Must come before the envelope is made: the envelope then covers the altered values, and the
    // caller has to notice the bad field itself.
    bend(credential, fault);
    std::optional<Presence> presence =
        device.simulated ? simulated_presence(device, context.faults) : context.state.presence(device.id);
    listing.peers.push_back(Peer{credential_envelope(context.identity, credential), std::move(presence)});
  }
  // Added after the loop, so the ordinary peers stay in the listing unchanged beside the stray
  // one.
  if (fault == "agent-peer") listing.peers.push_back(stray_agent_peer(context, *caller));
  send_json(context.faults, response, listing.to_json());
}

void presence(const ServiceContext& context, const httplib::Request& request, httplib::Response& response) {
  const auto device_id = verify_signed_request(context, request, response);
  if (!device_id) return;
  const auto document = parse_json(request.body);
  std::vector<std::string> capabilities;
  std::vector<std::string> endpoints;
  bool shaped = false;
  if (document) {
    JsonObjectReader r(*document);
    r.required_string_array("capabilities", capabilities);
    r.required_string_array("endpoints", endpoints);
    shaped = r.finish();
  }
  // The parsed lists are written out again and must equal the body exactly, which leaves one
  // accepted spelling. A body with "endpoints" before "capabilities" parses but fails here.
  JsonWriter canonical;
  canonical.begin_object().member("capabilities", capabilities).member("endpoints", endpoints).end_object();
  if (!shaped || canonical.text() != request.body || capabilities.empty() ||
      !words_acceptable(capabilities, kCapabilitiesMax, kCapabilityMaxBytes) ||
      !words_acceptable(endpoints, kEndpointsMax, kEndpointMaxBytes)) {
    return send_error(response, 400, "the presence announcement is invalid");
  }
  // One clock reading serves both stamps, so the expiry is exactly kAnnouncedPresenceSeconds after
  // the announcement.
  const std::int64_t now = system_clock().wall_now().seconds;
  const Presence announced{*device_id, std::move(capabilities), std::move(endpoints), format_rfc3339({now, 0}),
                           format_rfc3339({now + kAnnouncedPresenceSeconds, 0})};
  context.state.put_presence(announced);
  send_json(context.faults, response, announced.to_json());
}

}  // namespace

// Both handlers hold the context by reference, so it must outlive the server.
void add_peers_presence_routes(httplib::Server& api, const ServiceContext& context) {
  api.Post("/v1/peers", [&context](const httplib::Request& request, httplib::Response& response) {
    peers(context, request, response);
  });
  api.Post("/v1/presence", [&context](const httplib::Request& request, httplib::Response& response) {
    presence(context, request, response);
  });
}

}  // namespace vqx::testservice
