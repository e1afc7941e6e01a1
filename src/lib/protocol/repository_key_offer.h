// RepositoryKeyOffer: the plaintext in which an authorized target hands the
// repository secret to an agent over the rendezvous, and the checks an agent
// makes before it believes one: the event is addressed to it, the sender's
// credential verifies under the trust pin and names a current target of the
// agent's own tenant and repository, the ciphertext opens, and the offer is
// for the agent's repository and fresh. The secret's text lives only in wiped
// memory.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "error/result.h"
#include "os/utc_time.h"
#include "protocol/rendezvous_event.h"
#include "protocol/trust_pin.h"
#include "secrets/secret_bytes.h"
#include "text/json_value.h"

namespace vqx {

inline constexpr std::string_view kRepositoryKeyOfferSchema = "vqx.repository-key-offer.v1";
inline constexpr std::int64_t kOfferMaxAgeSeconds = 600;
inline constexpr std::int64_t kOfferMaxLeadSeconds = 60;

inline constexpr std::string_view kRecipientBindingInvalid = "VQX rendezvous event has an invalid recipient binding";
inline constexpr std::string_view kSenderExpiryInvalid = "An VQX sender credential has an invalid expiry";
inline constexpr std::string_view kSenderNotAuthorized = "VQX repository-key sender is not an authorized target";
inline constexpr std::string_view kOfferMalformed = "VQX repository-key offer is malformed";
inline constexpr std::string_view kOfferIssueTimeInvalid = "VQX repository-key offer has an invalid issue time";
inline constexpr std::string_view kOfferExceedsAuthority = "VQX repository-key offer exceeds repository authority";
inline constexpr std::string_view kRepositoryKeyMalformed = "VQX repository key is malformed";
inline constexpr std::string_view kRepositoryKeyLength = "VQX repository key has an invalid length";

struct RepositoryKeyOffer {
  std::string schema;
  std::string repository_id;
  SecretBytes repository_secret;  // base64url text of 32 bytes
  std::string issued_at;

  static std::optional<RepositoryKeyOffer> from_json(const JsonValue& document);
  // Compact JSON in declared order, in wiped memory.
  SecretBytes to_json() const;
};

// The receiving device as the checks see it: its own enrollment.
struct RendezvousRecipient {
  std::string_view device_id;
  std::string_view tenant_id;
  std::string_view repository_id;
};

// The 32-byte repository secret carried by `event`, after every check above.
// Nothing (and no error) when the event is an authentic message of an
// authorized target that is not a key offer: it belongs to the fleet channel.
Result<std::optional<SecretBytes>> open_repository_key_offer(const RendezvousEvent& event, const TrustPin& pin,
                                                             const RendezvousRecipient& own,
                                                             std::span<const std::uint8_t> encryption_secret,
                                                             UtcTime now);

}  // namespace vqx
