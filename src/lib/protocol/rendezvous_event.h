// RendezvousEvent: one message waiting in a device's rendezvous mailbox, as
// the service hands it out: the ciphertext, the sender's signed credential and
// the sender's presence. The service stores and forwards; it cannot read.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "protocol/presence.h"
#include "protocol/rendezvous_ciphertext.h"
#include "protocol/signed_envelope.h"
#include "text/json_value.h"

namespace vqx {

struct RendezvousEvent {
  std::string id;
  std::string from_device_id;
  std::string to_device_id;
  std::string created_at;
  std::string expires_at;
  RendezvousCiphertext ciphertext;
  SignedEnvelope sender_credential;
  std::optional<Presence> sender_presence;  // null on the wire when absent

  static std::optional<RendezvousEvent> from_json(const JsonValue& document);
  void write_json(JsonWriter& writer) const;

  friend bool operator==(const RendezvousEvent&, const RendezvousEvent&) = default;
};

struct RendezvousPollResponse {
  std::vector<RendezvousEvent> events;

  static std::optional<RendezvousPollResponse> from_json(const JsonValue& document);
  std::string to_json() const;
};

}  // namespace vqx
