/*
 * Takes the repository secret out of a rendezvous event or refuses the event.
 * open_repository_key_offer works in a fixed order, and the first failure ends it: recipient,
 * sender, decryption, kind of message, contents of the offer. The sender is judged before
 * decryption, so the agent's encryption secret is used only once the sender's credential has been
 * accepted. The offer's own JSON conversions keep the secret's text in SecretBytes.
 */
#include "protocol/repository_key_offer.h"

#include "protocol/device_credential.h"
#include "protocol/signed_envelope.h"
#include "text/base64url.h"
#include "text/json_object_reader.h"
#include "text/secret_json.h"

namespace vqx {
namespace {

constexpr std::size_t kRepositorySecretSize = 32;

Result<DeviceCredential> authorized_sender(const RendezvousEvent& event, const TrustPin& pin,
                                           const RendezvousRecipient& own, UtcTime now) {
  // The envelope is verified before any field of the credential is used.
  VQX_TRY(DeviceCredential sender, verify_envelope<DeviceCredential>(event.sender_credential, pin));
  const auto expires_at = parse_rfc3339(sender.expires_at);
  if (!expires_at) return AgentError::protocol(kSenderExpiryInvalid);
  // The device id ties the credential to this event; without the comparison, one target's valid
  // credential could accompany an event that names another sender.
  if (sender.device_id != event.from_device_id ||
      !is_current_target(sender, own.tenant_id, own.repository_id, *expires_at, now)) {
    return AgentError::protocol(kSenderNotAuthorized);
  }
  return sender;
}

// Plaintext that is a JSON object naming another schema is another kind of
// message; anything that is not a JSON object at all is a broken offer.
Result<bool> is_key_offer(const JsonValue& document) {
  const JsonObject* members = document.as_object();
  if (members == nullptr) return AgentError::protocol(kOfferMalformed);
  for (const auto& [name, value] : *members) {
    // The first member with this name decides. A schema that is not a string counts as another
    // kind of message, not as a broken offer.
    if (name == "schema") return value.as_string() != nullptr && *value.as_string() == kRepositoryKeyOfferSchema;
  }
  return false;
}

Result<SecretBytes> checked_secret(const RepositoryKeyOffer& offer, std::string_view repository_id, UtcTime now) {
  const auto issued_at = parse_rfc3339(offer.issued_at);
  if (!issued_at) return AgentError::protocol(kOfferIssueTimeInvalid);
  // Both ends of the window are inclusive: at 12:00:00 an offer issued from 11:50:00 to 12:01:00
  // passes. The lead leaves room for a sender whose clock runs slightly ahead.
  if (offer.schema != kRepositoryKeyOfferSchema || offer.repository_id != repository_id ||
      *issued_at < plus_seconds(now, -kOfferMaxAgeSeconds) || *issued_at > plus_seconds(now, kOfferMaxLeadSeconds)) {
    return AgentError::protocol(kOfferExceedsAuthority);
  }
  auto secret = base64url_decode_secret(offer.repository_secret.view());
  if (!secret) return AgentError::protocol(kRepositoryKeyMalformed);
  if (secret->size() != kRepositorySecretSize) return AgentError::protocol(kRepositoryKeyLength);
  return std::move(*secret);
}

}  // namespace

std::optional<RepositoryKeyOffer> RepositoryKeyOffer::from_json(const JsonValue& document) {
  RepositoryKeyOffer offer;
  JsonObjectReader r(document);
  r.required_string("schema", offer.schema);
  r.required_string("repositoryId", offer.repository_id);
  required_secret_string(r, "repositorySecret", offer.repository_secret);
  r.required_string("issuedAt", offer.issued_at);
  if (!r.finish()) return std::nullopt;
  return offer;
}

SecretBytes RepositoryKeyOffer::to_json() const {
  SecretBytes text;
  // Sized up front so the text is written once, never regrown.
  text.reserve(6 * (schema.size() + repository_id.size() + repository_secret.size() + issued_at.size()) + 96);
  text.append(std::string_view("{\"schema\":"));
  append_json_string(text, schema);
  text.append(std::string_view(",\"repositoryId\":"));
  append_json_string(text, repository_id);
  text.append(std::string_view(",\"repositorySecret\":"));
  append_json_string(text, repository_secret.view());
  text.append(std::string_view(",\"issuedAt\":"));
  append_json_string(text, issued_at);
  text.append(std::string_view("}"));
  return text;
}

Result<std::optional<SecretBytes>> open_repository_key_offer(const RendezvousEvent& event, const TrustPin& pin,
                                                             const RendezvousRecipient& own,
                                                             std::span<const std::uint8_t> encryption_secret,
                                                             UtcTime now) {
  if (event.to_device_id != own.device_id) return AgentError::protocol(kRecipientBindingInvalid);
  // Only success matters here; the returned credential is not needed further.
  VQX_RETURN_IF_ERROR(authorized_sender(event, pin, own, now));
  // Both ids have been checked by now, one against this device and one against the credential, and
  // decryption binds the ciphertext to the same pair.
  VQX_TRY(const SecretBytes plaintext,
          decrypt_rendezvous(encryption_secret, event.from_device_id, event.to_device_id, event.ciphertext));

  SecretJsonDocument document{parse_secret_json(plaintext.span())};
  if (!document.value) return AgentError::protocol(kOfferMalformed);
  VQX_TRY(const bool key_offer, is_key_offer(*document.value));
  if (!key_offer) return std::optional<SecretBytes>();
  // The schema already names a key offer, so a failure from here on is an error and no longer
  // another kind of message.
  auto offer = RepositoryKeyOffer::from_json(*document.value);
  if (!offer) return AgentError::protocol(kOfferMalformed);
  VQX_TRY(SecretBytes secret, checked_secret(*offer, own.repository_id, now));
  return std::optional<SecretBytes>(std::move(secret));
}

}  // namespace vqx
