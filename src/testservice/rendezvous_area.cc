/*
 * Passes sealed messages between the devices of a repository through a stored mailbox. An offer is
 * checked, stored as an event for its recipient and announced to waiting polls; a poll holds the
 * request until events are pending or its time runs out; an acknowledgement tells the state which
 * events the device is done with. Every handler first verifies the signed request, and the device
 * id from that check, not one in the body, decides whose mailbox is used. The state and the
 * mailbox signal, both reached through the context, are what the handlers share. Message contents
 * are never decrypted here.
 */
#include "testservice/rendezvous_area.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>

#include "os/clock.h"
#include "os/utc_time.h"
#include "protocol/rendezvous_event.h"
#include "testservice/admin.h"
#include "testservice/credentials.h"
#include "testservice/responder.h"
#include "testservice/simulated_target.h"
#include "text/base64url.h"
#include "text/json_object_reader.h"
#include "text/json_writer.h"

namespace vqx::testservice {
namespace {

constexpr std::size_t kAckIdsMax = 64;
// The longest a poll sleeps between two looks at the queue, and so roughly the most an event
// queued by another process is delayed.
constexpr auto kMailboxLookPeriod = std::chrono::milliseconds(50);

// Accepts only the exact bytes the writer would produce: the value is read, written again and
// compared with the body, so {"waitSeconds":5} passes while added spaces or further members are
// refused. Zero is valid and asks for a single look without waiting.
std::optional<unsigned> parse_wait(const std::string& body) {
  const auto document = parse_json(body);
  if (!document) return std::nullopt;
  std::uint64_t wait = 0;
  JsonObjectReader r(*document);
  r.required_unsigned("waitSeconds", wait);
  if (!r.finish() || wait > kPollWaitMaxSeconds) return std::nullopt;
  JsonWriter canonical;
  canonical.begin_object().member("waitSeconds", wait).end_object();
  if (canonical.text() != body) return std::nullopt;
  return static_cast<unsigned>(wait);
}

// Takes 1 to 64 ids, under the same byte-for-byte rule as parse_wait.
std::optional<std::vector<std::string>> parse_ack(const std::string& body) {
  const auto document = parse_json(body);
  if (!document) return std::nullopt;
  std::vector<std::string> ids;
  JsonObjectReader r(*document);
  r.required_string_array("eventIds", ids);
  if (!r.finish() || ids.empty() || ids.size() > kAckIdsMax) return std::nullopt;
  JsonWriter canonical;
  canonical.begin_object().member("eventIds", ids).end_object();
  if (canonical.text() != body) return std::nullopt;
  return ids;
}

struct OfferRequest {
  RendezvousCiphertext ciphertext;
  std::string to_device_id;
};

// Checks form and sizes only, since the service does not open the message. The sealed text is
// counted as 16 bytes longer than its plaintext, so 16 decoded bytes are refused as holding
// nothing and 17 are the least accepted.
bool ciphertext_acceptable(const RendezvousCiphertext& c) {
  const auto ephemeral = base64url_decode(c.ephemeral_public_key);
  const auto nonce = base64url_decode(c.nonce);
  const auto sealed = base64url_decode(c.ciphertext);
  return c.schema == kRendezvousCiphertextSchema && c.algorithm == kRendezvousAlgorithm && ephemeral &&
         ephemeral->size() == 32 && nonce && nonce->size() == kRendezvousNonceSize && sealed && sealed->size() > 16 &&
         sealed->size() <= kRendezvousPlaintextMax + 16;
}

std::optional<OfferRequest> parse_offer(const std::string& body) {
  const auto document = parse_json(body);
  if (!document) return std::nullopt;
  OfferRequest offer;
  JsonObjectReader r(*document);
  const JsonValue* ciphertext = r.member("ciphertext", true);
  auto parsed = ciphertext ? RendezvousCiphertext::from_json(*ciphertext) : std::nullopt;
  // A missing or malformed ciphertext is marked on the reader, so the one finish() test below
  // covers it together with toDeviceId.
  if (parsed) offer.ciphertext = std::move(*parsed);
  else r.fail();
  r.required_string("toDeviceId", offer.to_device_id);
  if (!r.finish() || !ciphertext_acceptable(offer.ciphertext)) return std::nullopt;
  // The comparison also fixes the order of members: ciphertext must come before toDeviceId, and
  // the ciphertext's own members must be in the order write_json gives them.
  JsonWriter canonical;
  canonical.begin_object().key("ciphertext");
  offer.ciphertext.write_json(canonical);
  canonical.member("toDeviceId", offer.to_device_id).end_object();
  if (canonical.text() != body) return std::nullopt;
  return offer;
}

// The sender's credential as served with its events, bent by the "sender-credential" fault.
SignedEnvelope sender_credential(const ServiceContext& context, const DeviceRecord& sender) {
  // The credential is bent before its envelope is made, so the envelope is sound and the recipient
  // has to notice the wrong content itself.
  DeviceCredential credential = credential_of(sender);
  const auto fault = context.faults.get("sender-credential");
  const std::int64_t now = system_clock().wall_now().seconds;
  if (fault == "foreign-tenant") credential.tenant_id = random_identifier("ten_");
  if (fault == "other-repository") credential.repository_id = random_identifier("repo_");
  if (fault == "agent-role") credential.role = std::string(kRoleAgent);
  if (fault == "other-device") credential.device_id = random_identifier("dev_");
  // Puts the expiry one second in the past and the issue time one lifetime back, so the window is
  // one second shorter than a full lifetime and plainly over.
  if (fault == "expired") {
    credential.issued_at = format_rfc3339({now - kCredentialLifetimeSeconds, 0});
    credential.expires_at = format_rfc3339({now - 1, 0});
  }
  return credential_envelope(context.identity, credential);
}

// A simulated device's presence is worked out on demand, with the faults applied; other devices
// have what the state holds, which may be nothing.
std::optional<Presence> presence_of(const ServiceContext& context, const DeviceRecord& device) {
  if (device.simulated) return simulated_presence(device, context.faults);
  return context.state.presence(device.id);
}

// Credential and presence are looked up for each event at delivery, so they show the sender as it
// is at the poll, not when the message was queued.
std::string render_events(const ServiceContext& context, const std::vector<EventRecord>& events) {
  RendezvousPollResponse response;
  const bool misaddressed = context.faults.is("event", "wrong-recipient");
  for (const auto& record : events) {
    const auto sender = context.state.device(record.from_device_id);
    const auto document = parse_json(record.ciphertext_json);
    auto ciphertext = document ? RendezvousCiphertext::from_json(*document) : std::nullopt;
    // An event whose sender is unknown or whose stored ciphertext cannot be parsed is left out of
    // the answer without an error; the others still go out.
    if (!sender || !ciphertext) continue;
    RendezvousEvent event;
    event.id = record.id;
    event.from_device_id = record.from_device_id;
    // Only the recipient shown in the answer is altered. The id stays true, so the event can still
    // be acknowledged.
    event.to_device_id = misaddressed ? random_identifier("dev_") : record.to_device_id;
    event.created_at = record.created_at;
    event.expires_at = record.expires_at;
    event.ciphertext = std::move(*ciphertext);
    event.sender_credential = sender_credential(context, *sender);
    event.sender_presence = presence_of(context, *sender);
    response.events.push_back(std::move(event));
  }
  return response.to_json();
}

// The fault can shorten the hold but not lengthen it: a wait of 5 seconds with a cap of 300 gives
// 300 ms, and with a cap of 9000 stays at 5000 ms.
std::chrono::milliseconds hold_for(const ServiceContext& context, unsigned wait_seconds) {
  std::chrono::milliseconds hold = std::chrono::seconds(wait_seconds);
  if (const auto cap = context.faults.number("rendezvous-wait-ms")) {
    hold = std::min(hold, std::chrono::milliseconds(*cap));
  }
  return hold;
}

void poll(const ServiceContext& context, const httplib::Request& request, httplib::Response& response) {
  const auto device_id = verify_signed_request(context, request, response);
  // verify_signed_request has filled in the response when it returns nothing, so the handlers just
  // leave.
  if (!device_id) return;
  const auto wait = parse_wait(request.body);
  if (!wait) return send_error(response, 400, "the poll request is invalid");
  const auto device = context.state.device(*device_id);
  if (!device) return send_error(response, 401, "the device is unknown");
  // Done before the first look at the queue, so that offers queued by it can go out in this same
  // answer.
  if (device->role == kRoleAgent) refresh_key_offers(context.state, context.faults, *device);

  // Events queued by this process wake the wait at once; those queued by
  // another process on the same data are found by the periodic look.
  const auto deadline = std::chrono::steady_clock::now() + hold_for(context, *wait);
  // The first look comes before any waiting: pending events are answered at once, and a wait of 0
  // never enters the loop.
  auto events = context.state.pending_events(*device_id, kPollEventLimit);
  while (events.empty() && std::chrono::steady_clock::now() < deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Sleeps for the shorter of the time left and the look period, so the last sleep does not run
    // past the deadline. A false return ends the hold early, with an empty list of events.
    if (!context.mailbox.wait_for(std::min(left, std::chrono::milliseconds(kMailboxLookPeriod)))) break;
    events = context.state.pending_events(*device_id, kPollEventLimit);
  }
  send_json(context.faults, response, render_events(context, events));
}

// The fault is tried after the signature and the body have been checked but before the state is
// touched, so invalid requests get their usual errors even while it is set.
void acknowledge(const ServiceContext& context, const httplib::Request& request, httplib::Response& response) {
  const auto device_id = verify_signed_request(context, request, response);
  if (!device_id) return;
  const auto ids = parse_ack(request.body);
  if (!ids) return send_error(response, 400, "the acknowledgement is invalid");
  // A lost acknowledgement: an answer the agent cannot read, and the events
  // stay queued, to be presented again.
  if (context.faults.is("rendezvous-ack", "unreadable")) {
    response.set_content("acknowledged?", "application/json");
    return;
  }
  if (!context.state.acknowledge(*device_id, *ids)) return send_error(response, 404, "no such event for this device");
  JsonWriter w;
  // The count is that of the ids in the request.
  w.begin_object().member("acknowledged", static_cast<std::uint64_t>(ids->size())).end_object();
  send_json(context.faults, response, w.take());
}

void offer(const ServiceContext& context, const httplib::Request& request, httplib::Response& response) {
  const auto device_id = verify_signed_request(context, request, response);
  if (!device_id) return;
  const auto parsed = parse_offer(request.body);
  if (!parsed) return send_error(response, 400, "the rendezvous message is invalid");
  const auto sender = context.state.device(*device_id);
  const auto recipient = context.state.device(parsed->to_device_id);
  // Messages cross between the agents and the targets of one repository only.
  if (!sender || !recipient || recipient->id == sender->id || recipient->tenant_id != sender->tenant_id ||
      recipient->repository_id != sender->repository_id || recipient->role == sender->role) {
    // An unknown recipient, the sender itself, a device of another tenant or repository and one of
    // the same role all get this one answer, so the sender cannot tell which applied.
    return send_error(response, 404, "no such recipient for this device");
  }
  // One clock reading serves all three times, so created_seconds and created_at name the same
  // second and the expiry lies exactly kEventLifetimeSeconds later.
  const std::int64_t now = system_clock().wall_now().seconds;
  EventRecord event;
  event.kind = "message";
  event.from_device_id = sender->id;
  event.to_device_id = recipient->id;
  event.created_seconds = now;
  event.created_at = format_rfc3339({now, 0});
  event.expires_at = format_rfc3339({now + kEventLifetimeSeconds, 0});
  // Kept as JSON text, which render_events parses again at delivery.
  event.ciphertext_json = parsed->ciphertext.to_json();
  const std::string id = context.state.enqueue(std::move(event));
  // Must follow the enqueue: a poll woken earlier could find the queue still empty and go back to
  // sleep until its next look.
  context.mailbox.notify();
  JsonWriter w;
  w.begin_object().member("id", id).end_object();
  send_json(context.faults, response, w.take());
}

}  // namespace

// The handlers hold the context by reference, so it must outlive the server. A held poll keeps its
// httplib worker thread for the whole hold, which matters when many devices poll at once.
void add_rendezvous_routes(httplib::Server& connect, const ServiceContext& context) {
  connect.Post("/v1/rendezvous/poll", [&context](const httplib::Request& request, httplib::Response& response) {
    poll(context, request, response);
  });
  connect.Post("/v1/rendezvous/ack", [&context](const httplib::Request& request, httplib::Response& response) {
    acknowledge(context, request, response);
  });
  connect.Post("/v1/rendezvous/offer", [&context](const httplib::Request& request, httplib::Response& response) {
    offer(context, request, response);
  });
}

}  // namespace vqx::testservice
