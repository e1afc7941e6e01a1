#include "fleet/fleet_channel.h"

#include <algorithm>

#include "client/rendezvous.h"
#include "protocol/rendezvous_ciphertext.h"
#include "protocol/rendezvous_event.h"
#include "protocol/signed_envelope.h"
#include "settings/managed_policy.h"
#include "text/secret_json.h"
#include "text/utf8.h"

namespace vqx {
namespace {

// Both limits count the prefix, so 20 to 64 bytes follow "evt_".
constexpr std::string_view kEventIdPrefix = "evt_";
constexpr std::size_t kEventIdMin = 24;
constexpr std::size_t kEventIdMax = 68;

// The sender's credential, verified under the trust pin and naming a current
// target of this agent's own tenant and repository.
Result<DeviceCredential> authorized_sender(const RendezvousEvent& event, const TrustPin& pin,
                                           const AgentConfig& config, UtcTime now) {
  // The credential arrives inside the event it is meant to vouch for, so its envelope is verified
  // before any of its fields are used.
  VQX_TRY(DeviceCredential sender, verify_envelope<DeviceCredential>(event.sender_credential, pin));
  const auto expires_at = parse_rfc3339(sender.expires_at);
  if (!expires_at) return AgentError::protocol(kFleetSenderExpiryInvalid);
  // Without the id comparison, an event could name one device as its sender while carrying the
  // valid credential of another.
  if (sender.device_id != event.from_device_id ||
      !is_current_target(sender, config.tenant_id, config.repository_id, *expires_at, now)) {
    return AgentError::protocol(kFleetSenderNotAuthorized);
  }
  return sender;
}

// A sender that the trust pin vouches for but that is not a current target
// of this repository: its events can never pass, however often they come.
bool sender_never_authorized(const RendezvousEvent& event, const TrustPin& pin, const AgentConfig& config,
                             UtcTime now) {
  // Verifies again because the error from authorized_sender does not tell which check failed. A
  // credential that does not verify, a different device id or an unreadable expiry gives false,
  // which leaves the event queued; only a verified credential that fails the target check gives
  // true.
  auto sender = verify_envelope<DeviceCredential>(event.sender_credential, pin);
  if (sender.has_error() || sender.value().device_id != event.from_device_id) return false;
  const auto expires_at = parse_rfc3339(sender.value().expires_at);
  return expires_at && !is_current_target(sender.value(), config.tenant_id, config.repository_id, *expires_at, now);
}

// A command whose time is up can never pass either.
bool command_expired(const FleetCommand& command, UtcTime now) {
  const auto issued = parse_rfc3339(command.issued_at);
  const auto expires = parse_rfc3339(command.expires_at);
  // Either time is enough on its own, and one that cannot be parsed counts as not expired. A
  // command expiring exactly now is over, while one issued exactly the maximum age ago is not.
  return (expires && *expires <= now) || (issued && *issued < plus_seconds(now, -kFleetCommandMaxAgeSeconds));
}

// Removes an event that can never become valid, so dead events cannot fill
// the poll's window and hide later commands; the refusal is still reported.
Result<std::optional<ControlEvent>> refuse_for_good(ControlClient& client, const AgentConfig& config,
                                                    SecretStore& store, const RendezvousEvent& event,
                                                    AgentError refusal) {
  // If the acknowledgement fails, its error is returned in place of the refusal. Once it succeeds
  // the function still returns a failed result, which lets the poll carry on with the next event.
  VQX_RETURN_IF_ERROR(client.ack_rendezvous(config.device_id, store, event.id));
  return refusal;
}

// A command rule broken now that the clock may still mend: an issue time
// too far ahead of this agent's clock.
bool may_become_valid(const FleetCommand& command, UtcTime now) {
  const auto issued = parse_rfc3339(command.issued_at);
  return issued && *issued > plus_seconds(now, kFleetCommandMaxLeadSeconds);
}

constexpr std::size_t kRefusedActionMax = 64;

// The string member `name` of a decoded object; nothing when absent or not a string.
std::optional<std::string> string_member(const JsonValue& document, std::string_view name) {
  const JsonObject* members = document.as_object();
  if (members == nullptr) return std::nullopt;
  for (const auto& [key, value] : *members) {
    // The first member with the name decides: if it is not a string, the search ends with nothing.
    if (key == name) return value.as_string() != nullptr ? std::optional<std::string>(*value.as_string()) : std::nullopt;
  }
  return std::nullopt;
}

// A command that can never be executed: answered as failed when its id and
// action can be read, otherwise acknowledged here and reported.
Result<std::optional<ControlEvent>> refuse_command(ControlClient& client, const AgentConfig& config, SecretStore& store,
                                                   const RendezvousEvent& event, const DeviceCredential& sender,
                                                   const JsonValue& document, AgentError refusal) {
  auto command_id = string_member(document, "commandId");
  auto action = string_member(document, "action");
  // An answer has to name the command and its action, so both are checked before one is promised.
  // The action may be one this agent does not know, hence a bare length limit of 64 bytes instead
  // of a list of names.
  if (!command_id || !command_id->starts_with(kFleetCommandIdPrefix) || command_id->size() < kFleetCommandIdMin ||
      command_id->size() > kFleetCommandIdMax || !action || action->empty() || action->size() > kRefusedActionMax) {
    return refuse_for_good(client, config, store, event, std::move(refusal));
  }
  // Only the id and action of the command are filled in; its other fields must not be relied on.
  // The event is not acknowledged here: its id and sender travel along so that send_fleet_result
  // can answer and then acknowledge it.
  PendingFleetCommand pending;
  pending.command.command_id = std::move(*command_id);
  pending.command.action = std::move(*action);
  pending.event_id = event.id;
  pending.sender = sender;
  return std::optional<ControlEvent>(ControlEvent::refused(std::move(pending), std::move(refusal)));
}

// The schema a control message names; nothing when it names none.
std::optional<std::string_view> message_schema(const JsonValue& document) {
  // The returned view points into the document, which has to outlive it.
  const JsonObject* members = document.as_object();
  if (members == nullptr) return std::nullopt;
  for (const auto& [name, value] : *members) {
    if (name == "schema") {
      if (value.as_string() == nullptr) return std::nullopt;
      return std::string_view(*value.as_string());
    }
  }
  return std::nullopt;
}

Result<ControlEvent> apply_managed_policy(ControlClient& client, const AgentConfig& config, SecretStore& store,
                                          const std::filesystem::path& path, const RendezvousEvent& event,
                                          const JsonValue& document, UtcTime now) {
  const auto policy = ManagedPolicy::from_json(document);
  if (!policy) return AgentError::protocol(kManagedPolicyMalformed);
  VQX_RETURN_IF_ERROR(policy->validate());
  const auto issued_at = parse_rfc3339(policy->issued_at);
  if (!issued_at) return AgentError::protocol(kManagedPolicyIssueTimeInvalid);
  // Both limits are inclusive. With now at 12:00:00, issue times from 11:50:00 (600 seconds back)
  // to 12:01:00 (60 seconds ahead) are accepted.
  if (policy->repository_id != config.repository_id ||
      *issued_at < plus_seconds(now, -kManagedPolicyMaxAgeSeconds) ||
      *issued_at > plus_seconds(now, kManagedPolicyMaxLeadSeconds)) {
    return AgentError::protocol(kManagedPolicyExceedsAuthority);
  }
  // Saving comes before acknowledging. If the save fails the event stays queued for another poll;
  // if only the acknowledgement fails, the policy may be saved again, but it is not lost.
  VQX_RETURN_IF_ERROR(save_managed_policy(path, *policy));
  VQX_RETURN_IF_ERROR(client.ack_rendezvous(config.device_id, store, event.id));
  return ControlEvent::policy_applied();
}

// A message of an authorized target that is not JSON: read again with its
// invalid UTF-8 replaced, a command is refused by its id and a policy is
// acknowledged, since it never decodes, and reported; no JSON at all is
// acknowledged and reported too.
Result<std::optional<ControlEvent>> refuse_undecodable(ControlClient& client, const AgentConfig& config,
                                                       SecretStore& store, const RendezvousEvent& event,
                                                       const DeviceCredential& sender, const SecretBytes& plaintext) {
  const AgentError refusal = AgentError::protocol(kFleetMessageMalformed);
  std::string replaced = lossy_utf8(plaintext.view());
  SecretJsonDocument document{
      parse_secret_json({reinterpret_cast<const std::uint8_t*>(replaced.data()), replaced.size()})};
  // The repaired text is a second copy of the decrypted message, so it is wiped as soon as it has
  // been parsed.
  wipe_string(replaced);
  const auto schema = document.value ? message_schema(*document.value) : std::nullopt;
  // An empty optional never equals a schema name, so the document is dereferenced here only when
  // it parsed and named the command schema.
  if (schema == kFleetCommandSchema) {
    return refuse_command(client, config, store, event, sender, *document.value, refusal);
  }
  // Another kind of message once decoded: left for whoever reads it, as ever.
  if (document.value && schema != kManagedPolicySchema) return std::optional<ControlEvent>();
  return refuse_for_good(client, config, store, event, refusal);
}

// Every check of one event. Nothing when the event is not a control message.
Result<std::optional<ControlEvent>> handle_event(ControlClient& client, const AgentConfig& config, SecretStore& store,
                                                 const std::filesystem::path& policy_path,
                                                 const RendezvousEvent& event, UtcTime now) {
  // Compared before any decryption. A mismatch is reported without acknowledging the event.
  if (event.to_device_id != config.device_id) return AgentError::protocol(kFleetRecipientBindingInvalid);
  auto authorized = authorized_sender(event, client.trust_pin(), config, now);
  if (authorized.has_error()) {
    // Separates a sender that is permanently refused from a failure that leaves the event queued.
    // Both checks receive the same time, so an expiry passing between them cannot make them
    // disagree.
    if (sender_never_authorized(event, client.trust_pin(), config, now)) {
      return refuse_for_good(client, config, store, event, std::move(authorized).error());
    }
    return std::move(authorized).error();
  }
  DeviceCredential sender = std::move(authorized).value();
  // The encryption secret is fetched only after the sender is authorized, so events from other
  // senders are turned away before it is read.
  VQX_TRY(const SecretBytes secret, store.encryption_secret());
  if (secret.size() != kX25519KeySize) return AgentError::identity(kEncryptionIdentityLength);
  VQX_TRY(const SecretBytes plaintext,
          decrypt_rendezvous(secret.span(), event.from_device_id, event.to_device_id, event.ciphertext));

  SecretJsonDocument document{parse_secret_json(plaintext.span())};
  if (!document.value) return refuse_undecodable(client, config, store, event, sender, plaintext);
  const auto schema = message_schema(*document.value);
  if (schema == kFleetCommandSchema) {
    auto command = FleetCommand::from_json(*document.value);
    if (!command) {
      return refuse_command(client, config, store, event, sender, *document.value,
                            AgentError::protocol(kFleetCommandMalformed));
    }
    auto checked = command->validate(config.repository_id, now);
    if (checked.has_error()) {
      // The order decides between three outcomes. An expired command is removed without an answer,
      // even if its issue time also lies ahead; one issued too far in the future stays queued; any
      // other broken rule goes back to the caller to be answered as failed.
      if (command_expired(*command, now)) return refuse_for_good(client, config, store, event, checked.error());
      if (may_become_valid(*command, now)) return checked.error();
      return refuse_command(client, config, store, event, sender, *document.value, checked.error());
    }
    // Still unacknowledged at this point, so if the agent stops before answering, the mailbox can
    // present the command again.
    return std::optional<ControlEvent>(
        ControlEvent::pending(PendingFleetCommand{std::move(*command), event.id, std::move(sender)}));
  }
  if (schema == kManagedPolicySchema) {
    VQX_TRY(ControlEvent applied,
            apply_managed_policy(client, config, store, policy_path, event, *document.value, now));
    return std::optional<ControlEvent>(std::move(applied));
  }
  // A successful result holding an empty optional, which the poll tells apart from both an error
  // and an event to return.
  return std::optional<ControlEvent>();  // another kind of message: left for whoever reads it
}

// Explicit ranges are used because std::isalnum depends on the locale and is undefined for
// negative char values.
bool is_event_id_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

}  // namespace

bool valid_fleet_event_id(std::string_view event_id) {
  return event_id.size() >= kEventIdMin && event_id.size() <= kEventIdMax && event_id.starts_with(kEventIdPrefix) &&
         std::all_of(event_id.begin(), event_id.end(), is_event_id_byte);
}

Result<ControlEvent> poll_control_message(ControlClient& client, const AgentConfig& config, SecretStore& store,
                                          const std::filesystem::path& managed_policy_path,
                                          std::uint8_t wait_seconds, Clock& clock) {
  // Checked before the request, so an overlong wait never reaches the service.
  if (wait_seconds > kRendezvousWaitMaxSeconds) return AgentError::protocol(kRendezvousWaitTooLong);
  VQX_TRY(const RendezvousPollResponse response, client.poll_rendezvous(config.device_id, store, wait_seconds));

  std::optional<AgentError> first_error;
  // Stops at the first event that yields something and leaves the later ones for another poll. For
  // a failing event, a message of another schema and then a command, the command is returned and
  // the earlier error is dropped. For two failing events and nothing else, the error of the first
  // is returned.
  for (const RendezvousEvent& event : response.events) {
    auto handled = handle_event(client, config, store, managed_policy_path, event, clock.wall_now());
    if (handled.has_error()) {
      if (!first_error) first_error = std::move(handled).error();
      continue;
    }
    if (handled.value()) return std::move(*handled.value());
  }
  if (first_error) return std::move(*first_error);
  return ControlEvent::nothing();
}

Result<void> send_fleet_result(ControlClient& client, const AgentConfig& config, SecretStore& store,
                               const PendingFleetCommand& pending, const FleetResult& result, Clock& clock) {
  // Checked before sending, because the acknowledgement below would otherwise remove this command
  // on the strength of another command's result.
  if (result.command_id != pending.command.command_id || result.action != pending.command.action) {
    return AgentError::protocol(kFleetResultMismatch);
  }
  // A failed send returns here and keeps the event queued. If the send succeeds and the
  // acknowledgement fails, the command can be presented again although its result has gone out, so
  // callers must expect a repeat.
  VQX_RETURN_IF_ERROR(send_fleet_result_to(client, config, store, pending.sender, result, clock));
  return ack_fleet_event(client, config.device_id, store, pending.event_id);
}

Result<void> send_fleet_result_to(ControlClient& client, const AgentConfig& config, SecretStore& store,
                                  const DeviceCredential& target, const FleetResult& result, Clock& clock) {
  // The target is checked against the current time, since its credential may have expired while
  // the command ran or the agent was restarting.
  const auto expires_at = parse_rfc3339(target.expires_at);
  if (!expires_at) return AgentError::protocol(kFleetTargetExpiryInvalid);
  if (target.device_id != result.target_device_id ||
      !is_current_target(target, config.tenant_id, config.repository_id, *expires_at, clock.wall_now())) {
    return AgentError::protocol(kFleetResultTargetNotAuthorized);
  }
  // Only the success of the decoding matters here; encrypt_rendezvous below is given the encoded
  // key. A malformed key is thus reported before the result is serialized.
  VQX_RETURN_IF_ERROR(decode_x25519_public(target.encryption_public_key));
  VQX_RETURN_IF_ERROR(result.validate(config.repository_id, target.device_id));
  // The result must name this device as its author, since the message is sent under
  // config.device_id.
  if (result.agent_device_id != config.device_id) return AgentError::protocol(kFleetResultMismatch);

  const std::string text = result.to_json();
  // Text copied into the result could carry invalid bytes, so this is caught before encryption,
  // while the failure can still be reported locally.
  if (!is_valid_utf8(text)) return AgentError::encoding(kFleetResultSerializeFailed);
  VQX_TRY(const RendezvousCiphertext ciphertext,
          encrypt_rendezvous(target.encryption_public_key, config.device_id, target.device_id,
                             {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}));
  return client.send_rendezvous(config.device_id, store, target.device_id, ciphertext, kFleetResultPrepareFailed);
}

Result<void> ack_fleet_event(ControlClient& client, std::string_view device_id, SecretStore& store,
                             std::string_view event_id) {
  // send_fleet_result passes through this check too, so a pending command with a malformed event
  // id has its result sent but ends in this error.
  if (!valid_fleet_event_id(event_id)) return AgentError::protocol(kFleetAckInvalid);
  return client.ack_rendezvous(device_id, store, event_id);
}

}  // namespace vqx
