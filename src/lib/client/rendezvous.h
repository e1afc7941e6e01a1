// The rendezvous mailbox as the client uses it: bounds and fixed texts of
// polling, acknowledging and sending, and of repository-key acceptance. The
// operations are members of ControlClient (rendezvous.cc).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "error/result.h"

namespace vqx {

inline constexpr std::uint32_t kRendezvousWaitMaxSeconds = 25;

inline constexpr std::string_view kRendezvousWaitTooLong = "VQX rendezvous wait exceeds the safe bound";
// A wait in seconds always serializes; the text stays for the contract's sake.
inline constexpr std::string_view kRendezvousPollPrepareFailed = "VQX could not prepare rendezvous polling";
inline constexpr std::string_view kEncryptionIdentityLength = "The VQX encryption identity has an invalid length";
inline constexpr std::string_view kEncryptionIdentityMismatch =
    "The VQX encryption identity does not match this enrollment";
inline constexpr std::string_view kKeyDeliveryAckPrepareFailed = "VQX could not acknowledge repository-key delivery";
inline constexpr std::string_view kFleetAckPrepareFailed = "VQX could not acknowledge fleet control";

// {"eventIds":[id]}; Encoding `message` when the id cannot be written as JSON text.
Result<std::string> rendezvous_ack_body(std::string_view event_id, std::string_view message);

}  // namespace vqx
