// ControlClient's rendezvous operations: polling the mailbox, accepting the
// repository key, acknowledging and sending events.
#include "client/rendezvous.h"

#include "client/control_client.h"
#include "client/response_admission.h"
#include "os/utc_time.h"
#include "protocol/repository_key_offer.h"
#include "text/json_writer.h"
#include "text/utf8.h"

namespace vqx {
namespace {

constexpr std::string_view kPollPath = "/v1/rendezvous/poll";
constexpr std::string_view kAckPath = "/v1/rendezvous/ack";
constexpr std::string_view kOfferPath = "/v1/rendezvous/offer";

SigningSeedReader seed_reader(SecretStore& store) {
  return [&store] { return store.signing_seed(); };
}

// The device's own encryption secret, checked against the public key its
// enrollment recorded: a secret that does not match cannot open anything
// meant for this device.
Result<SecretBytes> enrolled_encryption_secret(const DeviceIdentity& device, SecretStore& store) {
  VQX_TRY(SecretBytes secret, store.encryption_secret());
  if (secret.size() != kX25519KeySize) return AgentError::identity(kEncryptionIdentityLength);
  const auto public_key = x25519_public_key_text(secret.span());
  if (public_key.has_error() || public_key.value() != device.encryption_public_key) {
    return AgentError::identity(kEncryptionIdentityMismatch);
  }
  return secret;
}

}  // namespace

Result<std::string> rendezvous_ack_body(std::string_view event_id, std::string_view message) {
  if (!is_valid_utf8(event_id)) return AgentError::encoding(message);
  JsonWriter w;
  w.begin_object().key("eventIds").begin_array().string(event_id).end_array().end_object();
  return w.take();
}

Result<RendezvousPollResponse> ControlClient::poll_rendezvous(std::string_view device_id, SecretStore& store,
                                                              std::uint32_t wait_seconds) {
  if (wait_seconds > kRendezvousWaitMaxSeconds) return AgentError::protocol(kRendezvousWaitTooLong);
  JsonWriter w;
  w.begin_object().member("waitSeconds", wait_seconds).end_object();
  VQX_TRY(const JsonValue document,
          signed_json(ServiceOrigin::Connect, kPollPath, w.text(), device_id, seed_reader(store)));
  auto response = RendezvousPollResponse::from_json(document);
  if (!response) return AgentError::protocol(kResponseInvalid);
  return std::move(*response);
}

// Every event is looked at in the order the service lists it. An event that
// fails its checks (a stale offer left from a night of sleep, a tampered
// ciphertext, a sender without authority) cannot keep a later valid offer from
// being accepted; its error is reported only when no offer was accepted.
// Messages that are not key offers are left in the mailbox for the fleet
// channel. At most one secret is stored per poll.
Result<bool> ControlClient::accept_repository_key(const DeviceIdentity& device, SecretStore& store,
                                                  std::uint32_t wait_seconds) {
  VQX_TRY(const RendezvousPollResponse response,
          poll_rendezvous(device.device_id, store, wait_seconds));
  VQX_TRY(const SecretBytes own_secret, enrolled_encryption_secret(device, store));
  if (response.events.empty()) return false;

  const RendezvousRecipient own{device.device_id, device.tenant_id, device.repository_id};
  std::optional<AgentError> first_error;
  const auto remember = [&first_error](AgentError error) {
    if (!first_error) first_error = std::move(error);
  };
  for (const RendezvousEvent& event : response.events) {
    auto opened = open_repository_key_offer(event, pin_, own, own_secret.span(), clock_->wall_now());
    if (opened.has_error()) {
      remember(std::move(opened).error());
      continue;
    }
    if (!opened.value()) continue;  // another kind of message: not ours to take
    const SecretBytes secret = std::move(*opened.value());
    const auto stored = store.put_repository_secret(secret.span());
    if (stored.has_error()) {
      remember(stored.error());
      continue;
    }
    // The secret is stored; a failed acknowledgement is reported, and the
    // service delivers the same offer again, which then stores as identical.
    VQX_TRY(const std::string body, rendezvous_ack_body(event.id, kKeyDeliveryAckPrepareFailed));
    VQX_RETURN_IF_ERROR(signed_json(ServiceOrigin::Connect, kAckPath, body, device.device_id, seed_reader(store)));
    return true;
  }
  if (first_error) return std::move(*first_error);
  return false;
}

Result<void> ControlClient::ack_rendezvous(std::string_view device_id, SecretStore& store, std::string_view event_id) {
  VQX_TRY(const std::string body, rendezvous_ack_body(event_id, kFleetAckPrepareFailed));
  VQX_RETURN_IF_ERROR(signed_json(ServiceOrigin::Connect, kAckPath, body, device_id, seed_reader(store)));
  return ok();
}

Result<void> ControlClient::send_rendezvous(std::string_view device_id, SecretStore& store,
                                           std::string_view to_device_id, const RendezvousCiphertext& ciphertext,
                                           std::string_view encoding_message) {
  if (!is_valid_utf8(to_device_id)) return AgentError::encoding(encoding_message);
  JsonWriter w;
  w.begin_object().key("ciphertext");
  ciphertext.write_json(w);
  w.member("toDeviceId", to_device_id).end_object();
  VQX_RETURN_IF_ERROR(signed_json(ServiceOrigin::Connect, kOfferPath, w.text(), device_id, seed_reader(store)));
  return ok();
}

}  // namespace vqx
